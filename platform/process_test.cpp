/*
 * Starts real children through run_process and compares how each ended, which arguments reached it
 * and which streams it shared. The children are /bin/sh and /bin/true, so these cases need a POSIX
 * system. The Windows quoting is checked as plain text, with no child started. Files that a test
 * needs or a child writes lie in that test's own TempDir.
 */
#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/testing/run_program.hpp"

namespace {

using kit::ProcessResult;
using Ending = ProcessResult::Ending;

// One run and the whole result expected of it. A field that does not apply to the ending is
// expected at its default, 0 or empty, so a stray value fails the case too.
struct EndingCase {
    std::string name;
    std::string program;  // "@noexec" = a non-executable file made by the test
    std::vector<std::string> args;
    Ending ending;
    int exit_status;
    int signal;
    std::string reason;
    std::string description;
};

TEST(RunProcess, ReportsHowTheChildEnded) {
    kit::testing::TempDir dir;
    const std::string noexec = dir.file("not-executable");
    kit::testing::write_text(noexec, "#!/bin/sh\nexit 0\n");
    // The text is a valid script, so the missing execute bit alone must stop it.
    ASSERT_EQ(chmod(noexec.c_str(), 0644), 0);

    // The shell's $$ is its own process id, so the killed case ends the shell itself by SIGTERM,
    // number 15. The bare name is taken relative to the current directory, so that case holds only
    // while no file called sh lies there.
    const std::vector<EndingCase> cases = {
        {"success", "/bin/true", {}, Ending::Exited, 0, 0, "", "exit status 0"},
        {"nonzero exit", "/bin/sh", {"-c", "exit 7"}, Ending::Exited, 7, 0, "", "exit status 7"},
        {"exit 127 is a run, not a start failure",
         "/bin/sh",
         {"-c", "exit 127"},
         Ending::Exited,
         127,
         0,
         "",
         "exit status 127"},
        {"killed", "/bin/sh", {"-c", "kill -TERM $$"}, Ending::Killed, 0, 15, "", "killed by signal 15 (Terminated)"},
        {"missing program",
         dir.file("no-such-program"),
         {},
         Ending::NotStarted,
         0,
         0,
         "No such file or directory",
         "could not be started: No such file or directory"},
        {"bare name is not looked up in PATH",
         "sh",
         {},
         Ending::NotStarted,
         0,
         0,
         "No such file or directory",
         "could not be started: No such file or directory"},
        {"not executable",
         noexec,
         {},
         Ending::NotStarted,
         0,
         0,
         "Permission denied",
         "could not be started: Permission denied"},
        {"a directory",
         dir.path(),
         {},
         Ending::NotStarted,
         0,
         0,
         "Permission denied",
         "could not be started: Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ProcessResult result = kit::run_process(c.program, c.args);
        EXPECT_EQ(result.ending, c.ending);
        EXPECT_EQ(result.exit_status, c.exit_status);
        EXPECT_EQ(result.signal, c.signal);
        EXPECT_EQ(result.reason, c.reason);
        EXPECT_EQ(kit::describe(result), c.description);
        // An exit status of 0 is not enough: the killed and unstarted cases have 0 as well.
        EXPECT_EQ(result.succeeded(), c.ending == Ending::Exited && c.exit_status == 0);
    }
}

TEST(RunProcess, PassesEveryArgumentUnchangedWithoutAShell) {
    kit::testing::TempDir dir;
    const std::string record = dir.file("argv");
    const std::vector<std::string> tricky = {"a b", "c;d", "'q'", "\"dq\"", "$HOME", "", "*", "x\\y", "> out"};
    // After the script, sh takes the next argument as $0, here the record file, and the rest as $1
    // onwards, which the for loop walks. The brackets make an empty argument show as [].
    std::vector<std::string> args = {"-c", "for a; do printf '[%s]' \"$a\"; done > \"$0\"", record};
    args.insert(args.end(), tricky.begin(), tricky.end());

    ProcessResult result = kit::run_process("/bin/sh", args);
    ASSERT_TRUE(result.succeeded()) << kit::describe(result);
    EXPECT_EQ(kit::testing::read_text(record), R"([a b][c;d]['q']["dq"][$HOME][][*][x\y][> out])");
    EXPECT_FALSE(kit::testing::exists(dir.file("out")));
}

// The command line that Windows children receive: each argument must come
// back unchanged from the C runtime's split (and CommandLineToArgvW's).
TEST(WindowsCommandLine, QuotesEachArgumentSoThatItSplitsBack) {
    struct Case {
        std::string name;
        std::vector<std::string> args;
        std::string line;
    };
    const std::string program = R"(C:\tc\objcopy.exe)";
    // In a\"b the backslash before the quote becomes two and the quote gets one of its own, three
    // in a row. A single backslash before the closing quote would escape it, and the argument
    // would run on into the next.
    const std::vector<Case> cases = {
        {"plain arguments stay bare", {"--output-target", "binary"}, R"(--output-target binary)"},
        {"an empty argument", {""}, R"("")"},
        {"spaces and tabs", {"a b", "c\td"}, "\"a b\" \"c\td\""},
        {"quotes", {R"(say "hi")"}, R"("say \"hi\"")"},
        {"backslashes before a quote are doubled, and one more", {R"(a\"b)"}, R"("a\\\"b")"},
        {"a trailing backslash in a quoted argument is doubled", {R"(C:\my dir\)"}, R"("C:\my dir\\")"},
        {"backslashes elsewhere stay single", {R"(C:\dir\app.elf)", R"(a\\b c)"}, R"(C:\dir\app.elf "a\\b c")"},
        {"a trailing backslash without spaces needs no quotes", {R"(dir\)"}, R"(dir\)"},
        {"non-ASCII passes as it is", {"\u00e9t\u00e9 \u6f22", "\u00fc"}, "\"\u00e9t\u00e9 \u6f22\" \u00fc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kit::windows_command_line(program, c.args), program + " " + c.line);
    }
    EXPECT_EQ(kit::windows_command_line(R"(C:\tool chain\objcopy.exe)", {"x"}), R"("C:\tool chain\objcopy.exe" x)");
    EXPECT_EQ(kit::windows_command_line(program, {}), program);
}

// Points one of this process's standard descriptors at a file for the life of
// the object.
class Redirect {
public:
    // The duplicate in saved_ is taken before dup2 replaces fd; the destructor needs it to put the
    // old stream back.
    Redirect(int fd, const std::string& path, int flags) : fd_(fd), saved_(dup(fd)) {
        int file = open(path.c_str(), flags, 0644);
        dup2(file, fd);
        close(file);
    }
    ~Redirect() {
        dup2(saved_, fd_);
        close(saved_);
    }

private:
    int fd_;
    int saved_;
};

TEST(RunProcess, SharesStandardStreamsAndKeepsOutputInOrder) {
    kit::testing::TempDir dir;
    kit::testing::write_text(dir.file("in"), "from standard input\n");
    // Text already buffered here would otherwise land in the out file at the next flush.
    std::fflush(stdout);
    std::fflush(stderr);
    ProcessResult result;
    {
        Redirect in(0, dir.file("in"), O_RDONLY);
        Redirect out(1, dir.file("out"), O_WRONLY | O_CREAT | O_TRUNC);
        Redirect err(2, dir.file("err"), O_WRONLY | O_CREAT | O_TRUNC);
        // Standard output is a file now, so this stays in the stdio buffer
        // unless the process layer flushes it before the child writes.
        std::fputs("parent before\n", stdout);
        result = kit::run_process("/bin/sh", {"-c", "cat; echo child out; echo child err >&2"});
        std::fputs("parent after\n", stdout);
        // Must come before the block ends, or the buffered line would go to the restored standard
        // output.
        std::fflush(stdout);
    }
    ASSERT_TRUE(result.succeeded()) << kit::describe(result);
    // Parent and child share one open file and its offset, so later text follows earlier text
    // instead of overwriting it. Without the flush in run_process, the parent's first line would
    // come after the child's.
    EXPECT_EQ(kit::testing::read_text(dir.file("out")),
              "parent before\nfrom standard input\nchild out\nparent after\n");
    EXPECT_EQ(kit::testing::read_text(dir.file("err")), "child err\n");
}

}  // namespace

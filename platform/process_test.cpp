#include "platform/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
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

namespace {

using namespace std::chrono_literals;

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

}  // namespace

// The input arrives through a pipe, which a child may open as /dev/stdin;
// the output comes back byte for byte.
TEST(RunProcessPiped, FeedsAPipeAndCollectsTheOutput) {
    const std::vector<uint8_t> input = bytes_of(std::string("digest\0\xff", 8));
    const kit::PipedResult copied =
        kit::run_process_piped("/bin/sh", {"-c", "test -p /dev/stdin && cat /dev/stdin; exit 3"}, input, 64, 10s);
    EXPECT_EQ(copied.process.ending, Ending::Exited);
    EXPECT_EQ(copied.process.exit_status, 3);
    EXPECT_EQ(copied.output, input);
    EXPECT_FALSE(copied.output_cut);
    EXPECT_FALSE(copied.timed_out);

    // Found in PATH; no limit given, a child that takes its time finishes.
    const kit::PipedResult late = kit::run_process_piped("sh", {"-c", "sleep 0.2; echo late"}, {}, 64, 0ms);
    EXPECT_TRUE(late.process.succeeded()) << kit::describe(late.process);
    EXPECT_EQ(late.output, bytes_of("late\n"));
}

// A child that ends without reading a large input fails the write, which
// neither ends this process by SIGPIPE nor waits; SIGPIPE's action is as it
// was afterwards.
TEST(RunProcessPiped, AChildThatReadsNothingFailsTheWriteOnly) {
    const std::vector<uint8_t> input(1 << 20, 'x');
    const kit::PipedResult unread = kit::run_process_piped("/bin/sh", {"-c", "exec 0<&-; echo gone"}, input, 64, 10s);
    EXPECT_TRUE(unread.process.succeeded()) << kit::describe(unread.process);
    EXPECT_EQ(unread.output, bytes_of("gone\n"));
    struct sigaction pipe_action {};
    ASSERT_EQ(sigaction(SIGPIPE, nullptr, &pipe_action), 0);
    EXPECT_EQ(pipe_action.sa_handler, SIG_DFL);
}

// Children that would hold the run forever end it within their time, and
// their process group (what they started) is ended with them: one that never
// exits, one that shrugs off SIGTERM (SIGKILL follows), one that closes its
// output and sleeps, one that floods its output ignoring SIGPIPE, and one
// that exits leaving a background child holding its output (what it printed
// stands).
TEST(RunProcessPiped, ChildrenThatWouldHangAreEndedWithTheirGroup) {
    kit::testing::TempDir dir;
    struct Case {
        std::string name;
        std::string script;  // records the pids to look at in "main" and "child"
        Ending ending;
        int exit_status;
        int signal;
        bool timed_out;
        bool output_cut;
        std::string output;
    };
    const std::vector<Case> cases = {
        {"never exits", "echo $$ > main; sleep 1000 & echo $! > child; wait", Ending::Killed, 0, 15, true, false, ""},
        {"ignores SIGTERM", "trap '' TERM; echo $$ > main; sleep 1000 & echo $! > child; while :; do wait; done",
         Ending::Killed, 0, 9, true, false, ""},
        {"closes its output and sleeps", "exec >&-; echo $$ > main; sleep 1000 & echo $! > child; wait", Ending::Killed,
         0, 15, true, false, ""},
        {"floods ignoring SIGPIPE",
         "trap '' PIPE; echo $$ > main; sleep 1000 & echo $! > child; while :; do echo yyyyyyyy 2>/dev/null; done",
         Ending::Killed, 0, 15, false, true, ""},
        {"leaves a background child holding its output", "echo $$ > main; sleep 1000 & echo $! > child; echo signed",
         Ending::Exited, 0, 0, false, false, "signed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string script = "cd '" + dir.path() + "' && rm -f main child; " + c.script;
        const kit::PipedResult run = kit::run_process_piped("/bin/sh", {"-c", script}, {}, 4096, 1s);
        EXPECT_EQ(run.process.ending, c.ending) << kit::describe(run.process);
        EXPECT_EQ(run.process.exit_status, c.exit_status);
        EXPECT_EQ(run.process.signal, c.signal);
        EXPECT_EQ(run.timed_out, c.timed_out);
        EXPECT_EQ(run.output_cut, c.output_cut);
        if (!c.output_cut) {
            EXPECT_EQ(run.output, bytes_of(c.output));
        }
        EXPECT_TRUE(kit::testing::process_ended(dir.file("main")));
        EXPECT_TRUE(kit::testing::process_ended(dir.file("child")));
    }
}

// The Windows parts of the platform, run under wine: UTF-8 paths through the
// wide-character calls, whole-or-untouched outputs with MoveFileExW, binary
// streams, and children started with a quoted command line, shared handles
// or pipes.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <windows.h>

#include "platform/clock.hpp"
#include "platform/environment.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"
#include "platform/system_windows.hpp"
#include "platform/terminal.hpp"

namespace {

namespace fs = std::filesystem;

// A fresh folder whose name holds a space and non-ASCII letters, removed at
// the end.
class WindowsPlatform : public ::testing::Test {
protected:
    // The folder is named after the running test, so tests of this fixture do not meet in one
    // folder. What an earlier run left under the same name is removed before the folder is made,
    // because several tests compare the complete list of entries and a leftover file would break
    // them.
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = kit::utf8_of(fs::temp_directory_path()) + "\\kit t\u00e9st \u6f22 " + info->name();
        fs::remove_all(kit::path_from_utf8(dir_));
        fs::create_directories(kit::path_from_utf8(dir_));
    }
    // The cleanup passes an error code to its calls so that a file that cannot be changed or
    // removed does not by itself fail a test. Write permission is given back first, since Windows
    // refuses to delete a read-only file and one of the tests leaves such a file behind.
    void TearDown() override {
        std::error_code ignored;
        for (const auto& entry : fs::recursive_directory_iterator(kit::path_from_utf8(dir_), ignored))
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
        fs::remove_all(kit::path_from_utf8(dir_), ignored);
    }
    std::string file(const std::string& name) const { return dir_ + "\\" + name; }
    // The names directly inside the folder, subfolders included but not their contents. Directory
    // iteration has no promised order, so the names are sorted by their bytes; expected lists must
    // be written in that order.
    std::vector<std::string> entries() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(kit::path_from_utf8(dir_)))
            names.push_back(kit::utf8_of(entry.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }
    // Gives the message of the kit::Error that the action throws, or an empty text when it throws
    // nothing. Comparing with an expected message therefore also fails when the action wrongly
    // succeeds. An exception of another type is not caught here and fails the test through gtest.
    std::string error_of(const std::function<void()>& action) {
        try {
            action();
        } catch (const kit::Error& error) {
            return error.what();
        }
        return "";
    }

    // UTF-8 text without a separator at its end; file() puts one in. The expected error messages
    // are built from this same text, so a path must come back in them exactly as it was passed.
    std::string dir_;
};

// The literal is written in two pieces because a hex escape takes in all hex digits that follow
// it: joined, the 'a' of "after" would become part of \x1a.
TEST_F(WindowsPlatform, NonAsciiPathsAreWrittenAndReadBackWithTheirBytes) {
    // Bytes that a text-mode stream would change: CR LF, a lone LF, ^Z.
    const std::string bytes =
        "line\r\nnext\n\x1a"
        "after\x00end" +
        std::string(1, '\xff');
    const std::string path = file("\u00fcber \u00e9t\u00e9.bin");
    kit::write_file(path, bytes);
    EXPECT_EQ(entries(), std::vector<std::string>{"\u00fcber \u00e9t\u00e9.bin"});
    const auto read = kit::read_file(path);
    EXPECT_EQ(std::string(read.begin(), read.end()), bytes);

    // The same file read through a C stream must give what read_file gave. The stream is closed by
    // the test itself, and before TearDown, as Windows may refuse to delete a file that is still
    // open.
    std::FILE* stream = kit::open_stream(path, "rb");
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(kit::read_stream(stream, path), read);
    std::fclose(stream);
}

// The start of a file on a disk, and neither a folder nor a device.
TEST_F(WindowsPlatform, TheStartOfRegularFilesOnly) {
    const std::string path = file("d\u00fcmp.bin");
    kit::write_file(path, std::string("0123456789"));
    const auto start = [](const std::string& name, size_t limit) {
        const auto bytes = kit::read_regular_file_start(name, limit);
        return std::string(bytes.begin(), bytes.end());
    };
    // The limit is an upper bound, not a demand: 4 gives the first four of the ten bytes, and 20
    // gives all ten without an error.
    EXPECT_EQ(start(path, 4), "0123");
    EXPECT_EQ(start(path, 20), "0123456789");
    EXPECT_EQ(error_of([&] { kit::read_regular_file_start("NUL", 8); }), "cannot read 'NUL': not a regular file");
    EXPECT_EQ(error_of([&] { kit::read_regular_file_start(dir_, 8); }), "cannot read '" + dir_ + "': Is a directory");
}

TEST_F(WindowsPlatform, AWholeFileOutputReplacesTheTargetAndLeavesNoTemporaryFile) {
    const std::string path = file("app.bin");
    // The first content is longer than the second on purpose. If the new bytes were merely laid
    // over the old ones, 995 of the 1000 letters would still follow "short".
    kit::write_file(path, std::string(1000, 'a'));
    kit::write_file(path, std::string("short"));
    const auto read = kit::read_file(path);
    EXPECT_EQ(std::string(read.begin(), read.end()), "short");
    // A name the program chose itself replaces the entry the same way.
    kit::write_file(file("sign.bin"), std::string("sig"), kit::Links::Replace);
    EXPECT_EQ(entries(), (std::vector<std::string>{"app.bin", "sign.bin"}));
}

TEST_F(WindowsPlatform, FailuresNameThePathAndTheReasonAndLeaveTheTargetAsItWas) {
    const std::string locked = file("read-only.bin");
    kit::write_file(locked, std::string("old"));
    // Windows has no separate write bits for owner, group and others; taking them away sets the
    // file's read-only attribute, which is what the refused write below meets.
    fs::permissions(kit::path_from_utf8(locked),
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(error_of([&] { kit::write_file(locked, std::string("new")); }),
              "cannot create '" + locked + "': Permission denied");
    // The refusal must come before the target is touched: the old content is still there, neither
    // emptied nor partly replaced.
    const auto kept = kit::read_file(locked);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "old");

    fs::create_directories(kit::path_from_utf8(file("folder")));
    EXPECT_EQ(error_of([&] { kit::write_file(file("folder"), std::string("x")); }),
              "cannot create '" + file("folder") + "': Is a directory");
    EXPECT_EQ(error_of([&] { kit::read_file(file("folder")); }),
              "cannot read '" + file("folder") + "': Is a directory");
    EXPECT_EQ(error_of([&] { kit::read_file(file("missing")); }),
              "cannot open '" + file("missing") + "': No such file or directory");
    EXPECT_EQ(error_of([&] { kit::write_file(file("missing\\out.bin"), std::string("x")); }),
              "cannot create '" + file("missing\\out.bin") + "': No such file or directory");
    // Checked after all the failed writes: none left a temporary file behind, and the write to
    // "missing\out.bin" did not create the folder "missing" on its way.
    EXPECT_EQ(entries(), (std::vector<std::string>{"folder", "read-only.bin"}));
}

TEST_F(WindowsPlatform, ANewFileIsCreatedOnlyUnderANewName) {
    const std::string key = file("cl\u00e9 \u6f22.pem");
    // The NUL is added as a std::string of one character because adding a char pointer to a string
    // stops at the first NUL. The content is thus 13 bytes long, and the span below takes its
    // length from size(), so the final NUL is part of what must come back.
    const std::string secret = "line\r\nnext\n\x1a" + std::string(1, '\0');
    kit::create_new_file(key, std::span(reinterpret_cast<const uint8_t*>(secret.data()), secret.size()), 0600);
    const auto written = kit::read_file(key);
    EXPECT_EQ(std::string(written.begin(), written.end()), secret);

    const std::vector<uint8_t> other = {'n', 'e', 'w'};
    // The second call has different content, so the comparison below would show it if the existing
    // file had been emptied or overwritten before the failure.
    EXPECT_EQ(error_of([&] { kit::create_new_file(key, other, 0600); }), "cannot create '" + key + "': File exists");
    const auto kept = kit::read_file(key);
    EXPECT_EQ(std::string(kept.begin(), kept.end()), secret);
    EXPECT_EQ(error_of([&] { kit::create_new_file(file("missing\\k.pem"), other, 0600); }),
              "cannot create '" + file("missing\\k.pem") + "': No such file or directory");
    EXPECT_EQ(entries(), std::vector<std::string>{"cl\u00e9 \u6f22.pem"});
}

TEST_F(WindowsPlatform, DevicesAreWrittenDirectly) {
    kit::write_file("NUL", std::string("discarded"));
    EXPECT_EQ(entries(), std::vector<std::string>{});
}

TEST_F(WindowsPlatform, FieldsAreReadAndWrittenInPlace) {
    const std::string path = file("\u00e9.img");
    kit::write_file(path, std::string("0123456789"));
    {
        kit::FileHandle handle(path, true);
        EXPECT_EQ(handle.size(), 10u);
        const uint8_t field[] = {'a', 'b'};
        // Two bytes at offset 4 replace '4' and '5' and leave the size at 10. Reading three bytes
        // from offset 3 then gives the untouched '3' followed by the new "ab".
        handle.write_at(4, field, 2);
        uint8_t back[3] = {};
        handle.read_at(3, back, 3);
        EXPECT_EQ(std::string(back, back + 3), "3ab");
        // Offset 9 holds the last byte, so a read of two needs one byte past the end. It must
        // throw instead of handing back a short read.
        EXPECT_EQ(error_of([&] { handle.read_at(9, back, 2); }),
                  "cannot read '" + path + "': the file shrank while it was read");
        handle.close();
    }
    const auto read = kit::read_file(path);
    EXPECT_EQ(std::string(read.begin(), read.end()), "0123ab6789");
}

// An image file changed in place: a few bytes in one sector written into
// the file itself, which no one else may write meanwhile; a file with a
// second hard link, a read-only file and a device are left to the ordinary
// reads and writes, and a span across a sector boundary is declined.
TEST_F(WindowsPlatform, AFileIsChangedInPlaceWithinOneSector) {
    const std::string path = file("\u00e9 image.bin");
    kit::write_file(path, std::string(1000, 'o'));
    const auto bytes = [](const char* text) { return std::vector<uint8_t>(text, text + std::strlen(text)); };
    {
        std::optional<kit::InPlaceFile> image = kit::InPlaceFile::open(path);
        ASSERT_TRUE(image);
        EXPECT_EQ(image->input().size(), 1000u);
        // This second open shares reading, writing and deleting, so its own sharing mode cannot be
        // what makes it fail. The refusal has to come from the handle that the InPlaceFile holds.
        // Should it succeed after all, the handle is closed so that it does not disturb the steps
        // that follow.
        HANDLE other = CreateFileW(kit::path_from_utf8(path).wstring().c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_EQ(other, INVALID_HANDLE_VALUE);
        if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
        // The arguments are the offset, the bytes now there and the bytes to put in their place.
        // Offsets 508 to 511 are the last four of the first 512-byte sector, so this span just
        // fits.
        EXPECT_TRUE(image->write_in_sector(508, bytes("oooo"), bytes("abcd")));
    }
    const auto changed = kit::read_file(path);
    EXPECT_EQ(std::string(changed.begin(), changed.end()), std::string(508, 'o') + "abcd" + std::string(488, 'o'));
    {
        // The file can be opened again because the first InPlaceFile ended with its block; its
        // handle let no other writer in until then.
        std::optional<kit::InPlaceFile> image = kit::InPlaceFile::open(path);
        ASSERT_TRUE(image);
        // Offsets 510 to 513 cross the boundary at 512. The expected old bytes are right, "cd"
        // from the write before and then "oo", so the sector boundary is the one thing left to
        // decline.
        EXPECT_FALSE(image->write_in_sector(510, bytes("cdoo"), bytes("wxyz")));
        EXPECT_EQ(kit::read_file(path), changed);
    }
    // Closed after declining: the file can be replaced whole.
    kit::write_file(path, std::string("whole"));

    const std::string linked = file("linked.bin");
    kit::write_file(linked, std::string("two names"));
    ASSERT_TRUE(CreateHardLinkW(kit::path_from_utf8(file("second.bin")).wstring().c_str(),
                                kit::path_from_utf8(linked).wstring().c_str(), nullptr));
    const std::string locked = file("locked.bin");
    kit::write_file(locked, std::string("locked"));
    ASSERT_TRUE(SetFileAttributesW(kit::path_from_utf8(locked).wstring().c_str(), FILE_ATTRIBUTE_READONLY));
    // Beside the linked file, the read-only file and the device, a missing file and a folder also
    // give an empty optional, not an exception.
    for (const std::string& name : {linked, locked, std::string("NUL"), file("missing.bin"), dir_}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(kit::InPlaceFile::open(name));
    }
    SetFileAttributesW(kit::path_from_utf8(locked).wstring().c_str(), FILE_ATTRIBUTE_NORMAL);
}

// ECHO_ARGS_EXE writes the arguments it gets, each ending in a NUL byte.
TEST_F(WindowsPlatform, ChildrenGetEveryArgumentUnchanged) {
    // These are arguments that go wrong when a command line is put together carelessly. An empty
    // one vanishes unless quoted; a backslash at the end of a quoted argument would escape the
    // closing quote; backslashes before a quote need doubling. The percent sign and "^&|<>" mean
    // something to the command interpreter, and "*?" could be expanded as a file pattern.
    const std::vector<std::string> args = {"",        "a b",      "tab\there",  R"(say "hi")",          R"(C:\my dir\)",
                                           R"(dir\)", R"(a\\"b)", "\\",         "\u00e9t\u00e9 \u6f22", "100%",
                                           "^&|<>",   "*?",       "--x=\"y z\""};
    const std::string record = file("args \u00e9.txt");
    std::vector<std::string> call = {record};
    call.insert(call.end(), args.begin(), args.end());
    const kit::ProcessResult result = kit::run_process(ECHO_ARGS_EXE, call);
    ASSERT_EQ(result.ending, kit::ProcessResult::Ending::Exited) << kit::describe(result);
    // The child's exit status is the number of arguments after the record's path, here 13. An
    // argument lost or split in two shows up in this number.
    EXPECT_EQ(result.exit_status, static_cast<int>(args.size()));
    const auto bytes = kit::read_file(record);
    std::string expected;
    // The NUL after each argument keeps the borders visible: the empty argument becomes a lone
    // NUL, and "a b" differs from "a" followed by "b".
    for (const auto& arg : args) expected += arg + '\0';
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
}

TEST_F(WindowsPlatform, ChildrenThatCannotStartAndExitCodesAreReported) {
    kit::ProcessResult missing = kit::run_process(file("no-such.exe"), {});
    EXPECT_EQ(kit::describe(missing), "could not be started: No such file or directory");
    kit::write_file(file("not-a-program.exe"), std::string("text"));
    kit::ProcessResult text = kit::run_process(file("not-a-program.exe"), {});
    EXPECT_EQ(text.ending, kit::ProcessResult::Ending::NotStarted);

    // A code without a C library counterpart is shown as the code.
    EXPECT_EQ(kit::system_error_reason(ERROR_NOT_ENOUGH_QUOTA), "Windows error 1816");
    EXPECT_EQ(kit::system_error_reason(ERROR_FILE_NOT_FOUND), "No such file or directory");

    kit::ProcessResult no_record = kit::run_process(ECHO_ARGS_EXE, {});
    EXPECT_EQ(kit::describe(no_record), "exit status 2");
    // This result is filled in by hand; no child crashes here. 0xC0000005 is the Windows status
    // for an access violation and becomes negative as an int, so describe has to show it as
    // unsigned hex, while small codes such as 2 stay decimal.
    kit::ProcessResult crashed;
    crashed.ending = kit::ProcessResult::Ending::Exited;
    crashed.exit_status = static_cast<int>(0xC0000005u);
    EXPECT_EQ(kit::describe(crashed), "exit status 0xC0000005");
}

// The time a piped child is given in these tests.
constexpr std::chrono::milliseconds TIME{10000};

// PIPE_CHILD_EXE copies its input, exits with a given status, writes
// without end, or sleeps for ever.
TEST_F(WindowsPlatform, PipedChildrenGetTheirInputAndGiveTheirOutputByteForByte) {
    std::vector<uint8_t> input;
    for (int i = 0; i < 256; ++i) input.push_back(static_cast<uint8_t>(i));  // CR LF and ^Z among them
    const kit::PipedResult copied = kit::run_process_piped(PIPE_CHILD_EXE, {"copy"}, input, 1024, TIME);
    EXPECT_TRUE(copied.process.succeeded()) << kit::describe(copied.process);
    EXPECT_EQ(copied.output, input);
    EXPECT_FALSE(copied.output_cut);

    // The child ends without using its input. That must not count as a failure of the run: what is
    // reported is the child's own status.
    const kit::PipedResult unread = kit::run_process_piped(PIPE_CHILD_EXE, {"exit", "7"}, input, 1024, TIME);
    EXPECT_EQ(kit::describe(unread.process), "exit status 7");
    EXPECT_TRUE(unread.output.empty());

    // Cut off at the limit and ended, as SIGPIPE ends a POSIX child.
    const kit::PipedResult endless = kit::run_process_piped(PIPE_CHILD_EXE, {"endless"}, input, 65536, TIME);
    EXPECT_TRUE(endless.output_cut);
    EXPECT_LE(endless.output.size(), 65536u);
    EXPECT_EQ(kit::describe(endless.process), "exit status 0xC000014B");

    // Out of time: ended with ERROR_TIMEOUT's code.
    const kit::PipedResult sleeping =
        kit::run_process_piped(PIPE_CHILD_EXE, {"sleep"}, input, 16, std::chrono::milliseconds(1000));
    EXPECT_TRUE(sleeping.timed_out);
    EXPECT_EQ(kit::describe(sleeping.process), "exit status 0x000005B4");
}

// A bare name is looked for in PATH alone, ".exe" added; the current folder
// is not searched, and a batch file is never run.
TEST_F(WindowsPlatform, PipedChildrenAreFoundInPathAndNeverRunInACommandInterpreter) {
    // The program's path may be written with forward slashes, so the folder is turned into the
    // system's form before it goes into PATH. The name used for the search is the stem, without
    // ".exe".
    const std::string folder = kit::utf8_of(kit::path_from_utf8(PIPE_CHILD_EXE).parent_path().make_preferred());
    const std::optional<std::string> path = kit::environment_variable("PATH");
    const std::wstring saved = kit::path_from_utf8(path.value_or("")).wstring();
    const std::string name = kit::utf8_of(kit::path_from_utf8(PIPE_CHILD_EXE).stem());
    // The first folder in this PATH does not exist, so the search has to go on to the second entry
    // to find the program.
    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", kit::path_from_utf8(file("none") + ";" + folder).c_str()));
    const kit::PipedResult found = kit::run_process_piped(name, {"exit", "3"}, {}, 16, TIME);
    EXPECT_EQ(kit::describe(found.process), "exit status 3");

    ASSERT_TRUE(SetEnvironmentVariableW(L"PATH", kit::path_from_utf8(file("none")).c_str()));
    const fs::path here = fs::current_path();
    // The current folder now holds the program while PATH does not lead to it. CreateProcessW,
    // left to search by itself, would look in the current folder, so a start here would show that
    // the lookup was left to it.
    fs::current_path(kit::path_from_utf8(folder));
    const kit::PipedResult notInPath = kit::run_process_piped(name, {"exit", "3"}, {}, 16, TIME);
    fs::current_path(here);
    // The current folder and PATH belong to the whole process, so both are put back before the
    // result is checked. A null value deletes the variable, which restores the case where PATH was
    // not set at all.
    SetEnvironmentVariableW(L"PATH", path ? saved.c_str() : nullptr);
    EXPECT_EQ(kit::describe(notInPath.process), "could not be started: No such file or directory");

    const kit::PipedResult missing = kit::run_process_piped(file("no-such.exe"), {}, {}, 16, TIME);
    EXPECT_EQ(kit::describe(missing.process), "could not be started: No such file or directory");
    // The file exists and would exit with 0 if it were run, so the message can only come from a
    // refusal. The upper-case extension shows that its case does not matter.
    kit::write_file(file("sign.CMD"), std::string("@exit /b 0\r\n"));
    const kit::PipedResult batch = kit::run_process_piped(file("sign.CMD"), {}, {}, 16, TIME);
    EXPECT_EQ(kit::describe(batch.process),
              "could not be started: a batch file (.bat, .cmd) runs only in the command interpreter, which is not "
              "started");
}

// In the last check, tm_year counts from 1900, so 70 stands for 1970. Day 200 is far enough from
// both ends of the year that no time zone offset moves it into another one.
TEST(WindowsSystem, PathsSeparatorsNamesAndTime) {
    EXPECT_EQ(kit::PATH_SEPARATOR, '\\');
    EXPECT_TRUE(kit::is_path_separator('/'));
    EXPECT_TRUE(kit::file_name_contains("ARM-NONE-EABI-OBJCOPY.EXE", "objcopy"));
    EXPECT_FALSE(kit::file_name_contains("objdump.exe", "objcopy"));
    EXPECT_EQ(kit::utf8_of(kit::path_from_utf8("C:\\t\u00e9st\\\u6f22.bin").filename()), "\u6f22.bin");
    // Under the test runner the standard streams are pipes, not a console.
    EXPECT_EQ(kit::terminal_columns(), 0);
    // Day 200 of 1970 is in 1970 in every time zone.
    EXPECT_EQ(kit::local_time(86400 * 200).tm_year, 70);
}

// Values come as UTF-8 from the process's environment; an empty value is set.
TEST(WindowsSystem, EnvironmentVariables) {
    // The values are set with the Windows call in the process's own environment, which is where
    // environment_variable has to find them, non-ASCII characters included.
    ASSERT_TRUE(SetEnvironmentVariableW(L"KIT_TEST_VALUE", L"\u00e9t\u00e9 \u6f22"));
    ASSERT_TRUE(SetEnvironmentVariableW(L"KIT_TEST_EMPTY", L""));
    ASSERT_TRUE(SetEnvironmentVariableW(L"KIT_TEST_LONG", std::wstring(300, L'x').c_str()));
    EXPECT_EQ(kit::environment_variable("KIT_TEST_VALUE"), "\u00e9t\u00e9 \u6f22");
    EXPECT_EQ(kit::environment_variable("KIT_TEST_EMPTY"), "");
    EXPECT_EQ(kit::environment_variable("KIT_TEST_LONG"), std::string(300, 'x'));
    // A variable that is not set gives nullopt, unlike the empty text above.
    // GetEnvironmentVariableW returns 0 in both cases, and only the last error tells them apart.
    EXPECT_EQ(kit::environment_variable("KIT_TEST_NOT_SET"), std::nullopt);
    // A null value deletes the variable, so that later tests and the children they start do not
    // inherit it.
    SetEnvironmentVariableW(L"KIT_TEST_VALUE", nullptr);
    SetEnvironmentVariableW(L"KIT_TEST_EMPTY", nullptr);
    SetEnvironmentVariableW(L"KIT_TEST_LONG", nullptr);
}

}  // namespace

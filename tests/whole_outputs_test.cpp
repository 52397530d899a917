// Every program's whole-file outputs are complete or untouched: a write that
// fails part-way (here under a file-size limit) leaves the previous output
// byte for byte and no temporary file; a link named as the output is written
// through and stays a link; a FIFO or /dev/stdout as the output still works;
// a run ended by SIGINT, SIGTERM or SIGHUP in the middle of a write leaves
// no temporary file and dies by that signal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <csignal>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/testing/run_program.hpp"

namespace {

namespace fs = std::filesystem;
using kit::testing::read_bytes;
using kit::testing::RunResult;
using kit::testing::TempDir;

const std::string EXAMPLES = KIT_EXAMPLES_DIR;

// A working directory holding the bundled example inputs.
class WholeOutputs : public ::testing::Test {
protected:
    void SetUp() override {
        if (kit::testing::windows_programs())
            GTEST_SKIP() << "file-size limits, links, /dev/stdout and FIFOs are POSIX features; the Windows writes "
                            "are tested in platform_windows_tests";
        const std::pair<std::string, std::string> inputs[] = {
            {"sumstamp/firmware.elf", "firmware.elf"},  {"sumstamp/user_record.txt", "user_record.txt"},
            {"tracedump/example_dump.bin", "dump.bin"}, {"imagewright/app.hex", "app.hex"},
            {"imagewright/stack.hex", "stack.hex"},     {"imagewright/boundary_iar.txt", "boundary_iar.txt"},
        };
        for (const auto& [from, to] : inputs) fs::copy_file(EXAMPLES + "/" + from, dir_.file(to));
    }

    RunResult run(const std::string& program, const std::vector<std::string>& args) {
        return kit::testing::run(kit::testing::program_path(program), args, {dir_.path(), "", 60});
    }

    // Runs the program under a file-size limit of `blocks` KiB, with SIGXFSZ
    // ignored so that a write past the limit fails with EFBIG.
    RunResult run_limited(const std::string& program, const std::vector<std::string>& args, int blocks) {
        std::vector<std::string> shell = {"-c",
                                          "trap '' XFSZ; ulimit -f " + std::to_string(blocks) + R"(; exec "$0" "$@")",
                                          kit::testing::program_path(program)};
        shell.insert(shell.end(), args.begin(), args.end());
        return kit::testing::run("/bin/sh", shell, {dir_.path(), "", 60});
    }

    TempDir dir_;
};

// The names in `dir`, sorted.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

struct Output {
    std::string name;
    std::string program;
    std::vector<std::string> args;
    std::string output;  // relative to the working directory
};

const std::vector<std::string> TYPE_1 = {"iar", ".", "1", "-hex1", "app.hex", "-hex2", "stack.hex", "-o", "app"};

TEST_F(WholeOutputs, AnInterruptedWriteLeavesThePreviousOutput) {
    struct Case {
        Output output;
        int blocks;       // the file-size limit, in KiB, below the output's size
        std::string err;  // "@" stands for the working directory
    };
    const Case cases[] = {
        {{"patched ELF", "sumstamp", {"patch-image", "--elf", "firmware.elf", "-o", "out.elf", "--quiet"}, "out.elf"},
         4,
         "cannot write 'out.elf': File too large\n"},
        {{"user record",
          "sumstamp",
          {"generate-user-record", "--user-record-file", "user_record.txt", "-o", "record.bin", "--quiet"},
          "record.bin"},
         0,
         "cannot write 'record.bin': File too large\n"},
        {{"JSON", "tracedump", {"parse", "--mem_dump", "dump.bin", "--out_json", "dump.json"}, "dump.json"},
         1,
         "tracedump: error: cannot write 'dump.json': File too large\n"},
        {{"OAD image", "imagewright", TYPE_1, "app.bin"}, 1, "cannot write './app.bin': File too large\n"},
        {{"stack range file",
          "imagewright",
          {"iar", ".", "3", "-hex1", "app.hex", "-hex2", "stack.hex", "-bdf", "boundary_iar.txt", "-o", "combined"},
          "stack.bin"},
         4,
         "cannot write '@/stack.bin': File too large\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output.name);
        const RunResult good = run(c.output.program, c.output.args);
        ASSERT_EQ(good.status, 0) << good.err;
        const auto previous = read_bytes(dir_.file(c.output.output));
        ASSERT_GT(previous.size(), size_t(c.blocks) * 1024);
        const auto names = names_in(dir_.path());

        const RunResult cut = run_limited(c.output.program, c.output.args, c.blocks);
        EXPECT_EQ(cut.status, 1);
        std::string err = c.err;
        if (auto at = err.find('@'); at != std::string::npos) err.replace(at, 1, fs::canonical(dir_.path()).string());
        EXPECT_EQ(cut.err.substr(cut.err.find_last_of('\n', cut.err.size() - 2) + 1), err) << cut.err;
        EXPECT_EQ(read_bytes(dir_.file(c.output.output)), previous);
        EXPECT_EQ(names_in(dir_.path()), names);  // no temporary file left behind
    }
}

// The programs ignore SIGXFSZ themselves: under a file-size limit alone (no
// trap in the shell) a write past it is an ordinary write error.
TEST_F(WholeOutputs, AFileSizeLimitIsAWriteErrorNotADeath) {
    ASSERT_EQ(run("tracedump", {"parse", "--mem_dump", "dump.bin", "--out_json", "dump.json"}).status, 0);
    const auto previous = read_bytes(dir_.file("dump.json"));
    const auto names = names_in(dir_.path());
    const RunResult cut =
        kit::testing::run("/bin/sh",
                          {"-c", R"(ulimit -f 1; exec "$0" "$@")", kit::testing::program_path("tracedump"), "parse",
                           "--mem_dump", "dump.bin", "--out_json", "dump.json"},
                          {dir_.path(), "", 60});
    EXPECT_EQ(cut.signal, 0);
    EXPECT_EQ(cut.status, 1);
    EXPECT_TRUE(cut.err.ends_with("tracedump: error: cannot write 'dump.json': File too large\n")) << cut.err;
    EXPECT_EQ(read_bytes(dir_.file("dump.json")), previous);
    EXPECT_EQ(names_in(dir_.path()), names);
}

// A patch-image run with a 64 MiB output is ended by each signal as soon as
// its temporary file appears (the directory is watched, no fixed delay). On a
// busy machine the watcher may not run before the write is over: such a run
// is started again, a few times at most. A signal that lands after the
// rename finds the output whole, which is as sound as the previous one.
TEST_F(WholeOutputs, ASignalDuringAWriteRemovesTheTemporaryFile) {
    fs::copy_file(dir_.file("firmware.elf"), dir_.file("big.elf"));
    fs::resize_file(dir_.file("big.elf"), size_t{64} << 20);  // zeros after the ELF's own bytes
    const std::string program = kit::testing::program_path("sumstamp");
    ASSERT_EQ(run("sumstamp", {"patch-image", "--elf", "big.elf", "-o", "whole.elf", "--quiet"}).status, 0);
    const auto whole = read_bytes(dir_.file("whole.elf"));
    fs::remove(dir_.file("whole.elf"));
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal_number);
        bool seen = false;
        int status = 0;
        std::vector<std::string> names;
        for (int attempt = 0; attempt < 5 && !seen; ++attempt) {
            kit::testing::write_text(dir_.file("out.elf"), "previous");
            names = names_in(dir_.path());
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (::chdir(dir_.path().c_str()) != 0) ::_exit(126);
                const int null = ::open("/dev/null", O_WRONLY);
                ::dup2(null, 1);
                ::dup2(null, 2);
                ::execl(program.c_str(), program.c_str(), "patch-image", "--elf", "big.elf", "-o", "out.elf", "--quiet",
                        static_cast<char*>(nullptr));
                ::_exit(127);
            }
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (!seen && ::waitpid(child, &status, WNOHANG) == 0 && std::chrono::steady_clock::now() < deadline) {
                for (const auto& name : names_in(dir_.path()))
                    if (name.starts_with(".out.elf.")) seen = true;
            }
            if (seen || std::chrono::steady_clock::now() >= deadline) {
                ::kill(child, seen ? signal_number : SIGKILL);
                ::waitpid(child, &status, 0);
            }
        }
        ASSERT_TRUE(seen) << "every run ended before its temporary file was seen";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
        EXPECT_EQ(names_in(dir_.path()), names);  // no temporary file left behind
        const auto out = read_bytes(dir_.file("out.elf"));
        const std::string text(out.begin(), out.end());
        EXPECT_TRUE(text == "previous" || out == whole) << "out.elf is neither the previous nor the whole output";
    }
}

TEST_F(WholeOutputs, ALinkNamedAsTheOutputIsWrittenThroughAndStays) {
    const Output outputs[] = {
        {"patched ELF", "sumstamp", {"patch-image", "--elf", "firmware.elf", "-o", "out.elf", "--quiet"}, "out.elf"},
        {"JSON", "tracedump", {"parse", "--mem_dump", "dump.bin", "--out_json", "dump.json"}, "dump.json"},
        // The image is replaced through the link, then changed in place
        // through it: every step reaches the same file.
        {"OAD image", "imagewright", TYPE_1, "app.bin"},
    };
    fs::create_directory(dir_.file("real"));
    for (const Output& o : outputs) {
        SCOPED_TRACE(o.name);
        ASSERT_EQ(run(o.program, o.args).status, 0);
        const auto expected = read_bytes(dir_.file(o.output));
        fs::remove(dir_.file(o.output));
        kit::testing::write_text(dir_.file("real/" + o.output), "old");
        fs::create_symlink("real/" + o.output, dir_.file(o.output));

        const RunResult result = run(o.program, o.args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(fs::is_symlink(dir_.file(o.output)));
        EXPECT_EQ(read_bytes(dir_.file("real/" + o.output)), expected);
        EXPECT_EQ(names_in(dir_.file("real")), std::vector<std::string>{o.output});  // and no temporary file
        fs::remove(dir_.file("real/" + o.output));
    }
}

TEST_F(WholeOutputs, StandardOutputAndFifosAreWrittenDirectly) {
    const Output outputs[] = {
        {"patched ELF", "sumstamp", {"patch-image", "--elf", "firmware.elf", "-o", "out.elf", "--quiet"}, "out.elf"},
        {"user record",
         "sumstamp",
         {"generate-user-record", "--user-record-file", "user_record.txt", "-o", "record.bin", "--quiet"},
         "record.bin"},
        {"JSON", "tracedump", {"parse", "--mem_dump", "dump.bin", "--out_json", "dump.json"}, "dump.json"},
    };
    for (const Output& o : outputs) {
        SCOPED_TRACE(o.name);
        ASSERT_EQ(run(o.program, o.args).status, 0);
        const auto expected = read_bytes(dir_.file(o.output));
        std::vector<std::string> args = o.args;
        *std::find(args.begin(), args.end(), o.output) = "/dev/stdout";
        const RunResult result = run(o.program, args);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, std::string(expected.begin(), expected.end()));
    }

    // The merged HEX of a combined build, written into a FIFO that another
    // process reads; the build goes on to the merged image.
    const std::vector<std::string> combined = {
        "iar", ".", "3", "-hex1", "app.hex", "-hex2", "stack.hex", "-bdf", "boundary_iar.txt", "-o", "combined"};
    ASSERT_EQ(run("imagewright", combined).status, 0);
    const auto merged_hex = read_bytes(dir_.file("combined_merged.hex"));
    const auto merged_bin = read_bytes(dir_.file("combined_merged.bin"));
    fs::remove(dir_.file("combined_merged.hex"));
    fs::remove(dir_.file("combined_merged.bin"));
    ASSERT_EQ(::mkfifo(dir_.file("combined_merged.hex").c_str(), 0600), 0);
    std::vector<unsigned char> received;
    std::atomic<bool> read{false};
    std::thread reader([&] {
        received = read_bytes(dir_.file("combined_merged.hex"));
        read = true;
    });
    const RunResult result = run("imagewright", combined);
    // Should the program not have opened the FIFO, the reader is released.
    while (!read) {
        int fd = ::open(dir_.file("combined_merged.hex").c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reader.join();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(received, merged_hex);
    EXPECT_EQ(read_bytes(dir_.file("combined_merged.bin")), merged_bin);
    EXPECT_EQ(fs::status(dir_.file("combined_merged.hex")).type(), fs::file_type::fifo);
}

}  // namespace

// No program writes over one of its own inputs or outputs: an output named
// as an input, or reaching it through a symbolic or a hard link, is refused
// before anything is written, with a message naming both, and the input is
// left byte for byte. The programs' own in-place writes still work.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/testing/run_program.hpp"

namespace {

namespace fs = std::filesystem;
using kit::testing::read_bytes;
using kit::testing::RunResult;
using kit::testing::TempDir;

const std::string EXAMPLES = KIT_EXAMPLES_DIR;

struct Row {
    const char* name;
    std::string program;
    std::vector<std::string> args;  // "@" stands for the output's name
    std::string input;              // the file the output must not overwrite
    std::string output;             // the output's file name; "@" as in args
    std::string suffix;             // what the program adds to the name in args
    int status;
    std::string err;  // "@" stands for the output as the program names it, "%" for the working directory
};

class DistinctFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (kit::testing::windows_programs()) GTEST_SKIP() << "links are tested on POSIX systems";
        const std::pair<std::string, std::string> inputs[] = {
            {"sumstamp/user_record.txt", "user_record.txt"}, {"sumstamp/firmware.elf", "firmware.elf"},
            {"tracedump/example_dump.bin", "dump.bin"},      {"imagewright/app.hex", "in.bin"},
            {"imagewright/stack.hex", "stack.hex"},          {"ccfgcut/ccfg_example.elf", "app.out"},
        };
        for (const auto& [from, to] : inputs) fs::copy_file(EXAMPLES + "/" + from, dir_.file(to));
        kit::testing::write_text(dir_.file("k.pem"), "key");
        kit::testing::write_text(dir_.file("img.bin"), "image");
        fs::create_directory(dir_.file("tc"));
    }

    RunResult run(const std::string& program, const std::vector<std::string>& args) {
        return kit::testing::run(kit::testing::program_path(program), args, {dir_.path(), "", 60});
    }

    TempDir dir_;
};

std::string replaced(std::string text, char mark, const std::string& by) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + by.size()))
        text.replace(at, 1, by);
    return text;
}

TEST_F(DistinctFiles, AnOutputThatIsAnInputIsRefused) {
    const Row rows[] = {
        {"imagewright image over -hex1",
         "imagewright",
         {"iar", ".", "1", "-hex1", "in.bin", "-hex2", "stack.hex", "-o", "@"},
         "in.bin",
         "@",
         ".bin",
         1,
         "'./@' (the image) is the same file as './in.bin' (-hex1); nothing was written\n"},
        {"oadtool pubkey over its key",
         "oadtool",
         {"pubkey", "k.pem", "--format", "raw", "-o", "@"},
         "k.pem",
         "@",
         "",
         2,
         "oadtool: error: '@' (--output) is the same file as 'k.pem' (KEYFILE); nothing was written\n"},
        // A token's URI reads its module and its PIN file, which are inputs
        // too; the check comes before any module is loaded.
        {"oadtool pubkey over a token's PIN file",
         "oadtool",
         {"pubkey", "pkcs11:token=t;object=k?pin-source=file:k.pem", "-o", "@"},
         "k.pem",
         "@",
         "",
         2,
         "oadtool: error: '@' (--output) is the same file as 'k.pem' (KEYFILE's pin-source); nothing was written\n"},
        {"imagewright image over a token's module",
         "imagewright",
         {"iar", ".", "1", "-hex1", "in.bin", "-hex2", "stack.hex", "-k", "pkcs11:token=t;object=k?module-path=img.bin",
          "-o", "@"},
         "img.bin",
         "@",
         ".bin",
         1,
         "'./@' (the image) is the same file as 'img.bin' (-k's module-path); nothing was written\n"},
        {"oadtool prepare message over the image",
         "oadtool",
         {"prepare", "img.bin", "--key", "k.pem", "--message-out", "@"},
         "img.bin",
         "@",
         "",
         2,
         "oadtool: error: '@' (--message-out) is the same file as 'img.bin' (IMAGE); nothing was written\n"},
        {"oadtool prepare digest over the key",
         "oadtool",
         {"prepare", "img.bin", "--key", "k.pem", "--digest-out", "@"},
         "k.pem",
         "@",
         "",
         2,
         "oadtool: error: '@' (--digest-out) is the same file as 'k.pem' (--key); nothing was written\n"},
        {"tracedump JSON over the dump",
         "tracedump",
         {"parse", "--mem_dump", "dump.bin", "--out_json", "@"},
         "dump.bin",
         "@",
         "",
         1,
         "tracedump: error: '@' (--out_json) is the same file as 'dump.bin' (--mem_dump); nothing was written\n"},
        {"sumstamp user record over its text",
         "sumstamp",
         {"generate-user-record", "--user-record-file", "user_record.txt", "-o", "@", "--quiet"},
         "user_record.txt",
         "@",
         "",
         1,
         "'@' (--output) is the same file as 'user_record.txt' (--user-record-file); nothing was written\n"},
        // ccfgcut's outputs are named after the input, never as it: only a
        // link can make them one.
        {"ccfgcut app binary over the input",
         "ccfgcut",
         {"--tc", "tc", "--input", "app.out"},
         "app.out",
         "app_noccfg.bin",
         "",
         1,
         "'%/app_noccfg.bin' (app binary) is the same file as 'app.out' (--input); nothing was written\n"},
    };
    for (const Row& row : rows) {
        const auto before = read_bytes(dir_.file(row.input));
        // The output as the same spelling, a symbolic link and a hard link.
        for (const std::string way : {"same", "symlink", "hardlink"}) {
            SCOPED_TRACE(std::string(row.name) + ", " + way);
            std::string name = row.output;  // the name in args ("@") or the fixed output name
            std::string file;               // the output file the program writes
            if (way == "same") {
                if (row.output != "@") continue;
                file = row.input;
                name = row.input.substr(0, row.input.size() - row.suffix.size());
            } else {
                const std::string base = way == "symlink" ? "link" : "hard";
                file = row.output == "@" ? base + row.suffix : row.output;
                if (row.output == "@") name = base;
                if (way == "symlink")
                    fs::create_symlink(row.input, dir_.file(file));
                else
                    fs::create_hard_link(dir_.file(row.input), dir_.file(file));
            }
            std::vector<std::string> args;
            for (const auto& arg : row.args) args.push_back(arg == "@" ? name : arg);
            const RunResult result = run(row.program, args);
            EXPECT_EQ(result.status, row.status);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(result.err, replaced(replaced(row.err, '@', file), '%', fs::canonical(dir_.path()).string()));
            EXPECT_EQ(read_bytes(dir_.file(row.input)), before);
            if (way == "symlink") {
                EXPECT_TRUE(fs::is_symlink(dir_.file(file)));
            }
            if (way != "same") fs::remove(dir_.file(file));
        }
    }
}

// The in-place writes that are the programs' job stay allowed:
// patch-image may write the patched ELF over its input.
TEST_F(DistinctFiles, PatchImageMayReplaceItsInput) {
    ASSERT_EQ(run("sumstamp", {"patch-image", "--elf", "firmware.elf", "-o", "patched.elf", "--quiet"}).status, 0);
    const RunResult result = run("sumstamp", {"patch-image", "--elf", "firmware.elf", "-o", "firmware.elf", "--quiet"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_bytes(dir_.file("firmware.elf")), read_bytes(dir_.file("patched.elf")));
}

// A token holding a right-to-left override is shown escaped, so that it
// cannot reorder the rest of the line.
TEST_F(DistinctFiles, ABidirectionalControlFromAFileIsShownEscaped) {
    kit::testing::write_text(dir_.file("rtl.txt"),
                             "00 0\xe2\x80\xae"
                             "1\n");
    const RunResult result =
        run("sumstamp", {"generate-user-record", "--user-record-file", "rtl.txt", "-o", "r.bin", "--quiet"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("0\\xe2\\x80\\xae1"), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find("\xe2\x80\xae"), std::string::npos) << result.err;
}

}  // namespace

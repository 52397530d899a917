// ccfgcut end to end: the built program, a toolchain root made in the test,
// and the real arm-none-eabi-objcopy (or a fake one that records its calls).
// Against the Windows program under wine the real objcopy is a Windows build
// of the same binutils (KIT_WINE_OBJCOPY); the paths that ccfgcut makes and
// joins itself show in their Windows form there.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

#include "elfimage/testing/elf_edit.hpp"
#include "platform/fileio.hpp"
#include "platform/process.hpp"
#include "platform/testing/run_program.hpp"

namespace {

namespace fs = std::filesystem;
using kit::testing::read_bytes;
using kit::testing::read_text;
using kit::testing::write_text;

const std::string REAL_OBJCOPY = "/usr/bin/arm-none-eabi-objcopy";

bool wine() { return kit::testing::windows_programs(); }

// The name of the toolchain's objcopy in the bin directory.
std::string objcopy_name() { return wine() ? "arm-none-eabi-objcopy.exe" : "arm-none-eabi-objcopy"; }

// `dir` joined with `name` as ccfgcut joins them.
std::string joined(const std::string& dir, const std::string& name) {
    return dir + kit::testing::joining_separator() + name;
}

// A path as Python's repr shows it in the search results: backslashes doubled.
std::string repr(std::string path) {
    for (size_t at = path.find('\\'); at != std::string::npos; at = path.find('\\', at + 2)) path.insert(at, 1, '\\');
    return path;
}

// Replaces every "{KEY}" in `text`.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
    for (const auto& [key, value] : values) {
        const std::string marker = "{" + key + "}";
        for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + value.size()))
            text.replace(at, marker.size(), value);
    }
    return text;
}

class Ccfgcut : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = fs::canonical(dir_.path()).string() + "/work";
        tc_ = fs::canonical(dir_.path()).string() + "/tool chain";
        fs::create_directories(work_);
        fs::create_directories(tc_ + "/bin");
    }

    kit::testing::RunResult ccfgcut(const std::vector<std::string>& args) {
        return kit::testing::run(kit::testing::program_path("ccfgcut"), args, {work_, "", 60});
    }

    // Puts the example ELF at `relative` under the working directory.
    void place_example(const std::string& relative) {
        fs::path target = fs::path(work_) / relative;
        fs::create_directories(target.parent_path());
        fs::copy_file(CCFGCUT_EXAMPLE_ELF, target, fs::copy_options::overwrite_existing);
    }

    using Image = std::vector<uint8_t>;
    static Image example_bytes() {
        auto bytes = read_bytes(CCFGCUT_EXAMPLE_ELF);
        return {bytes.begin(), bytes.end()};
    }
    void write_image(const std::string& relative, const Image& image) {
        kit::testing::write_bytes(work_ + "/" + relative, {image.begin(), image.end()});
    }

    // The real objcopy under the toolchain root: Debian's, or under wine the
    // Windows build of the same binutils.
    void link_real_objcopy() {
        if (!wine()) return fs::create_symlink(REAL_OBJCOPY, objcopy());
        const char* windows_objcopy = std::getenv("KIT_WINE_OBJCOPY");
        if (!windows_objcopy || !*windows_objcopy) GTEST_SKIP() << "KIT_WINE_OBJCOPY names no Windows objcopy";
        fs::create_symlink(windows_objcopy, objcopy());
    }

    // The shell-script stand-in cannot be started by a Windows program.
    void require_posix_stand_in() {
        if (wine()) GTEST_SKIP() << "the stand-in objcopy is a shell script, which Windows programs cannot start";
    }

    // A stand-in objcopy: appends its arguments, each in brackets, as one line
    // to `calls`, then does `app_action` on the app run and `ccfg_action` on
    // the CCFG run.
    void install_fake_objcopy(const std::string& app_action, const std::string& ccfg_action) {
        const std::string script = fill(R"(#!/bin/sh
{ for a; do printf '[%s]' "$a"; done; echo; } >> '{CALLS}'
case "$5" in
  --remove-section=.ccfg) {APP} ;;
  *) {CCFG} ;;
esac
)",
                                        {{"CALLS", calls()}, {"APP", app_action}, {"CCFG", ccfg_action}});
        write_text(tc_ + "/bin/arm-none-eabi-objcopy", script);
        ASSERT_EQ(chmod((tc_ + "/bin/arm-none-eabi-objcopy").c_str(), 0755), 0);
    }

    std::string calls() const { return dir_.path() + "/calls"; }
    std::string objcopy() const { return tc_ + "/bin/" + objcopy_name(); }

    kit::testing::TempDir dir_;
    std::string work_;
    std::string tc_;
};

TEST_F(Ccfgcut, CommandLine) {
    const std::string usage = "usage: ccfgcut [-h] [-v] [--verbose] --tc TOOLCHAIN_ROOT --input INPUT_IMAGE\n";
    const std::string help = usage + R"(
Split an ELF format image into two binary images separated only by the CCFG
section. Currently supported toolchains are [VEXAARM, VEXACLANG, GCC]

options:
  -h, --help           show this help message and exit
  -v, --version        show program's version number and exit
  --verbose
  --tc TOOLCHAIN_ROOT  Path to the toolchain root. In most cases, your
                       toolchain can be found in your ZELO installation. (ex)
                       C:\vexa\zelo1100\zelo\tools\compiler\<TOOLCHAIN>
  --input INPUT_IMAGE  Path to the input image that is to be split up
)";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        {{"--help"}, 0, help, ""},
        {{"-h", "--tc", "x"}, 0, help, ""},
        {{"-v"}, 0, "ccfgcut 0.0.1\n", ""},
        {{"--version"}, 0, "ccfgcut 0.0.1\n", ""},
        {{}, 2, "", usage + "ccfgcut: error: the following arguments are required: --tc, --input\n"},
        {{"--tc", "x"}, 2, "", usage + "ccfgcut: error: the following arguments are required: --input\n"},
        {{"--tc", "x", "--input"}, 2, "", usage + "ccfgcut: error: argument --input: expected one argument\n"},
        {{"--tc", "x", "--input", "y", "z"}, 2, "", usage + "ccfgcut: error: unrecognized arguments: z\n"},
        {{"--tc", "x", "--input", "y", "--bogus"}, 2, "", usage + "ccfgcut: error: unrecognized arguments: --bogus\n"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += " " + a;
        SCOPED_TRACE(joined);
        const auto result = ccfgcut(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, c.err);
    }
}

TEST_F(Ccfgcut, SplitsWithTheRealObjcopyAndLogsEveryStep) {
    struct Case {
        std::string input;   // as given on the command line, relative to the working directory
        std::string output;  // the output directory and stem, relative to the working directory
        std::string passed;  // the input as objcopy is given it
    };
    const std::vector<Case> cases = {
        {"build/app.out", "build/app", "build/app.out"},
        {"app", "app", "app"},
        {"app.debug.out", "app.debug", "app.debug.out"},
        {"my build/my app.out", "my build/my app", "my build/my app.out"},
        {"./build/../other//app.elf", "other/app", "./build/../other//app.elf"},
        // Names that objcopy would take for options are passed as paths.
        {"--help", "--help", "./--help"},
        {"-x.elf", "-x", "./-x.elf"},
        // Spaces, a quote, a semicolon and non-ASCII letters stay one argument.
        // (GNU objcopy for Windows reads its arguments in the ANSI code page:
        // letters outside it, such as CJK ones, would not reach its file name.)
        {"it's; a build/\u00e9t\u00e9 \u00fc.out", "it's; a build/\u00e9t\u00e9 \u00fc",
         "it's; a build/\u00e9t\u00e9 \u00fc.out"},
    };
    link_real_objcopy();
    if (IsSkipped()) return;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        place_example(c.input);
        const std::string app = kit::testing::shown_absolute(work_ + "/" + c.output + "_noccfg.bin");
        const std::string ccfg = kit::testing::shown_absolute(work_ + "/" + c.output + "_onlyccfg.bin");

        const auto result = ccfgcut({"--tc", tc_, "--input=" + c.input, "--verbose"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, fill(R"([CCFGCUT]: Output CCFG filename = {CCFG}
[CCFGCUT]: Output app(noCCFG) filename = {APP}
[CCFGCUT]: Toolchain binary directory = {BIN}
[CCFGCUT]: Toolchain specific objcopy tool search string = {SEARCH}
[CCFGCUT]: Objcopy search results = ['{FOUND}']
[CCFGCUT]: Objcopy binary filename = {OBJCOPY}
[CCFGCUT]: Split app command = '{OBJCOPY} {INPUT} --output-target binary {APP} --remove-section=.ccfg'
[CCFGCUT]: Split CCFG command = '{OBJCOPY} {INPUT} --output-target binary {CCFG} --only-section=.ccfg'
)",
                                   {{"BIN", joined(tc_, "bin")},
                                    {"SEARCH", joined(joined(tc_, "bin"), "*objcopy*")},
                                    {"FOUND", repr(joined(joined(tc_, "bin"), objcopy_name()))},
                                    {"OBJCOPY", joined(joined(tc_, "bin"), objcopy_name())},
                                    {"INPUT", c.passed},
                                    {"APP", app},
                                    {"CCFG", ccfg}}));

        // The outputs are what objcopy itself gives for the same options.
        const std::string reference = dir_.path() + "/reference.bin";
        const auto app_ref =
            kit::run_process(REAL_OBJCOPY, {CCFGCUT_EXAMPLE_ELF, "-O", "binary", "--remove-section=.ccfg", reference});
        ASSERT_TRUE(app_ref.succeeded());
        EXPECT_EQ(read_bytes(work_ + "/" + c.output + "_noccfg.bin"), read_bytes(reference));
        const auto ccfg_ref =
            kit::run_process(REAL_OBJCOPY, {CCFGCUT_EXAMPLE_ELF, "-O", "binary", "--only-section=.ccfg", reference});
        ASSERT_TRUE(ccfg_ref.succeeded());
        EXPECT_EQ(read_bytes(work_ + "/" + c.output + "_onlyccfg.bin"), read_bytes(reference));

        // And they are the split the example was built for: 32 bytes of
        // vectors and code, and the 88-byte configuration block.
        EXPECT_EQ(read_bytes(work_ + "/" + c.output + "_noccfg.bin").size(), 32u);
        const auto block = read_bytes(work_ + "/" + c.output + "_onlyccfg.bin");
        ASSERT_EQ(block.size(), 88u);
        EXPECT_EQ(std::vector<unsigned char>(block.begin(), block.begin() + 4),
                  (std::vector<unsigned char>{0x00, 0x00, 0x80, 0x01}));
    }
}

TEST_F(Ccfgcut, PrintsNothingOfItsOwnWithoutVerbose) {
    link_real_objcopy();
    if (IsSkipped()) return;
    place_example("app.out");
    // A toolchain root with a trailing slash, and one relative to the working
    // directory (objcopy is then started by a relative path); abbreviated
    // option names.
    for (const std::string& root : {tc_ + "/", std::string("../tool chain")}) {
        SCOPED_TRACE(root);
        fs::remove(work_ + "/app_noccfg.bin");
        fs::remove(work_ + "/app_onlyccfg.bin");
        const auto result = ccfgcut({"--inp", "app.out", "--t", root});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_bytes(work_ + "/app_onlyccfg.bin").size(), 88u);
        EXPECT_EQ(read_bytes(work_ + "/app_noccfg.bin").size(), 32u);
    }
}

TEST_F(Ccfgcut, PassesExactArgumentsAndRunsBothEvenWhenOneFails) {
    struct Case {
        std::string name;
        std::string app_action;
        std::string ccfg_action;
        int status;
        std::string err;
    };
    const std::vector<Case> cases = {
        {"both succeed", "exit 0", "exit 0", 0, ""},
        {"app run fails, CCFG run still follows", "echo 'fake: app went wrong' >&2; exit 3", "exit 0", 1,
         "fake: app went wrong\nSplit app command failed: exit status 3\n"},
        {"CCFG run fails", "exit 0", "exit 1", 1, "Split CCFG command failed: exit status 1\n"},
        {"app run killed by a signal", "kill -KILL $$", "exit 0", 1,
         "Split app command failed: killed by signal 9 (Killed)\n"},
        {"both fail", "exit 2", "kill -TERM $$", 1,
         "Split app command failed: exit status 2\nSplit CCFG command failed: killed by signal 15 (Terminated)\n"},
    };
    require_posix_stand_in();
    if (IsSkipped()) return;
    // Spaces, a quote and a semicolon stay inside their one argument.
    const std::string input = "it's; a build/my app.out";
    place_example(input);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(calls());
        install_fake_objcopy(c.app_action, c.ccfg_action);

        const auto result = ccfgcut({"--tc", tc_, "--input", input});
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        EXPECT_EQ(
            read_text(calls()),
            fill(R"([{INPUT}][--output-target][binary][{WORK}/it's; a build/my app_noccfg.bin][--remove-section=.ccfg]
[{INPUT}][--output-target][binary][{WORK}/it's; a build/my app_onlyccfg.bin][--only-section=.ccfg]
)",
                 {{"INPUT", input}, {"WORK", work_}}));
    }
}

// A real objcopy that fails (its output path is a directory) is reported
// after its own message, and the other run still writes its output.
TEST_F(Ccfgcut, ReportsAFailedRunOfTheRealObjcopy) {
    link_real_objcopy();
    if (IsSkipped()) return;
    place_example("app.out");
    fs::create_directory(work_ + "/app_noccfg.bin");
    const auto result = ccfgcut({"--tc", tc_, "--input", "app.out"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    const std::string last_line = "Split app command failed: exit status 1\n";
    ASSERT_GT(result.err.size(), last_line.size()) << result.err;  // objcopy's own message comes first
    EXPECT_EQ(result.err.substr(result.err.size() - last_line.size()), last_line) << result.err;
    EXPECT_EQ(read_bytes(work_ + "/app_onlyccfg.bin").size(), 88u);
}

TEST_F(Ccfgcut, ReportsAnObjcopyThatCannotBeStarted) {
    place_example("app.out");
    write_text(objcopy(), "#!/bin/sh\nexit 0\n");
    ASSERT_EQ(chmod(objcopy().c_str(), 0644), 0);

    // Linux refuses a file without execute permission; Windows, which has no
    // such permission, refuses a file that is not a program.
    const auto result = ccfgcut({"--tc", tc_, "--input", "app.out"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, fill(R"(Split app command failed: '{OBJCOPY}' could not be started: {REASON}
Split CCFG command failed: '{OBJCOPY}' could not be started: {REASON}
)",
                               {{"OBJCOPY", joined(joined(tc_, "bin"), objcopy_name())},
                                {"REASON", wine() ? "Exec format error" : "Permission denied"}}));
    EXPECT_FALSE(kit::testing::exists(work_ + "/app_noccfg.bin"));
    EXPECT_FALSE(kit::testing::exists(work_ + "/app_onlyccfg.bin"));
}

// objcopy would write an empty CCFG binary for an image without .ccfg and
// report success; such inputs are refused before anything is logged, searched
// or run.
TEST_F(Ccfgcut, RefusesAnInputWithoutACcfgSection) {
    install_fake_objcopy("exit 0", "exit 0");
    const Image example = example_bytes();
    write_image("no_ccfg.out", elfimage::testing::with_section_renamed(example, ".ccfg", ".ccfx"));
    write_text(work_ + "/notes.out", "not an image\n");
    fs::create_directory(work_ + "/image.out");
    write_image("huge.out", {});
    ASSERT_EQ(truncate((work_ + "/huge.out").c_str(), static_cast<off_t>(kit::MAX_INPUT_BYTES) + 1), 0);
    struct Case {
        std::string input;
        std::string err;
    } cases[] = {
        {"no_ccfg.out", "'no_ccfg.out' has no .ccfg section\n"},
        {"notes.out", "'notes.out': not an ELF file\n"},
        {"image.out", "cannot read 'image.out': Is a directory\n"},
        {"huge.out", "cannot read 'huge.out': it holds more than 256 MiB\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto result = ccfgcut({"--verbose", "--tc", tc_, "--input", c.input});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
    EXPECT_FALSE(kit::testing::exists(calls()));  // objcopy never ran
    for (const std::string stem : {"no_ccfg", "notes", "image", "huge"}) {
        EXPECT_FALSE(kit::testing::exists(work_ + "/" + stem + "_noccfg.bin")) << stem;
        EXPECT_FALSE(kit::testing::exists(work_ + "/" + stem + "_onlyccfg.bin")) << stem;
    }
}

// More than 65,279 sections are counted in section 0 (extended numbering);
// the .ccfg section is found there too, and objcopy splits the image as usual.
TEST_F(Ccfgcut, FindsTheCcfgSectionUnderExtendedSectionNumbering) {
    link_real_objcopy();
    if (IsSkipped()) return;
    write_image("app.out", elfimage::testing::with_extended_numbering(example_bytes()));
    const auto result = ccfgcut({"--tc", tc_, "--input", "app.out"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(read_bytes(work_ + "/app_onlyccfg.bin").size(), 88u);
    EXPECT_EQ(read_bytes(work_ + "/app_noccfg.bin").size(), 32u);
}

TEST_F(Ccfgcut, AVerboseLogThatCannotBeWrittenStopsBeforeObjcopyRuns) {
    if (wine()) GTEST_SKIP() << "/dev/full is a Linux device";
    link_real_objcopy();
    place_example("app.out");
    const std::string shell = "exec \"$0\" --verbose --tc \"$1\" --input app.out > /dev/full";
    const auto result =
        kit::testing::run("/bin/sh", {"-c", shell, kit::testing::program_path("ccfgcut"), tc_}, {work_, "", 60});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "ccfgcut: error: cannot write to standard output\n");
    EXPECT_FALSE(kit::testing::exists(work_ + "/app_noccfg.bin"));
    EXPECT_FALSE(kit::testing::exists(work_ + "/app_onlyccfg.bin"));
}

TEST_F(Ccfgcut, FailsBeforeWritingWhenTheInputOrObjcopyIsMissing) {
    place_example("app.out");
    const std::string head = fill(R"([CCFGCUT]: Output CCFG filename = {CCFG}
[CCFGCUT]: Output app(noCCFG) filename = {APP}
[CCFGCUT]: Toolchain binary directory = {BIN}
[CCFGCUT]: Toolchain specific objcopy tool search string = {SEARCH}
)",
                                  {{"CCFG", kit::testing::shown_absolute(work_ + "/app_onlyccfg.bin")},
                                   {"APP", kit::testing::shown_absolute(work_ + "/app_noccfg.bin")},
                                   {"BIN", joined(tc_, "bin")},
                                   {"SEARCH", joined(joined(tc_, "bin"), "*objcopy*")}});
    const std::string not_found =
        "toolchain specific objcopy binary could not be found with '" + joined(joined(tc_, "bin"), "*objcopy*") + "'\n";

    // No input: nothing logged even with --verbose.
    auto result = ccfgcut({"--verbose", "--tc", tc_, "--input", "build/missing.out"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "'build/missing.out' does not exist\n");

    // A dangling link is nothing at the path either.
    fs::create_symlink("gone.out", work_ + "/dangling.out");
    result = ccfgcut({"--tc", tc_, "--input", "dangling.out"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "'dangling.out' does not exist\n");

    // An empty bin directory.
    result = ccfgcut({"--verbose", "--tc", tc_, "--input", "app.out"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, head + "[CCFGCUT]: Objcopy search results = []\n");
    EXPECT_EQ(result.err, not_found);

    // Two matches fail like none, and the log lists both in listing order.
    // Windows compares file names without regard to case.
    write_text(objcopy(), "");
    write_text(tc_ + (wine() ? "/bin/ARM-NONE-EABI-OBJCOPY.SH" : "/bin/arm-none-eabi-objcopy.sh"), "");
    std::vector<std::string> listed;
    for (const auto& entry : fs::directory_iterator(tc_ + "/bin"))
        listed.push_back(repr(joined(joined(tc_, "bin"), entry.path().filename().string())));
    ASSERT_EQ(listed.size(), 2u);
    result = ccfgcut({"--verbose", "--tc", tc_, "--input", "app.out"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, head + "[CCFGCUT]: Objcopy search results = ['" + listed[0] + "', '" + listed[1] + "']\n");
    EXPECT_EQ(result.err, not_found);

    // No bin directory at all.
    const std::string no_bin = dir_.path() + "/empty root";
    fs::create_directory(no_bin);
    result = ccfgcut({"--tc", no_bin, "--input", "app.out"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "toolchain specific objcopy binary could not be found with '" +
                              joined(joined(no_bin, "bin"), "*objcopy*") + "'\n");

    // Nothing written: only the input and the dangling link are there.
    EXPECT_EQ(std::distance(fs::directory_iterator(work_), fs::directory_iterator()), 2);
}

}  // namespace

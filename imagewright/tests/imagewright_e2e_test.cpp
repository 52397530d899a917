// imagewright through its real command line: exit status, standard output and
// error, and the bytes of every file a run leaves.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>

#include "keysource/testing/signing_keys.hpp"
#include "memmap/intelhex.hpp"
#include "memmap/srecord.hpp"
#include "oadimage/headerReport.hpp"
#include "oadimage/testing/image_parts.hpp"
#include "platform/crc32.hpp"
#include "platform/testing/run_program.hpp"

namespace {

namespace fs = std::filesystem;
using namespace oad::testing;
using kit::testing::exists;
using kit::testing::read_bytes;
using kit::testing::read_text;
using kit::testing::TempDir;
using kit::testing::write_bytes;
using kit::testing::write_text;
using HexRun = kit::memmap::Run;

// Runs the built program as a child process, so a test sees what a shell user would: the exit
// status, both output streams and the files left behind. `cwd` matters wherever paths are
// relative, because -hex1 and -o count from ProjDir while the range file of a combined build
// follows -hex2 from the working directory.
kit::testing::RunResult imagewright(const std::vector<std::string>& args, const std::string& cwd = "") {
    kit::testing::RunOptions options;
    options.cwd = cwd;
    return kit::testing::run(kit::testing::program_path("imagewright"), args, options);
}

// What the build does to a linked image, computed here independently: lengths,
// type and CRC. `segOffset` is the image segment's offset.
Bytes finished(Bytes image, uint32_t start, uint32_t end, std::optional<uint8_t> type, size_t segOffset) {
    // The range is inclusive, hence the + 1, and growth is filled with 0xFF. APP has 0x3FE bytes
    // and the range 0 to 0x3FF needs 0x400, so two 0xFF bytes are added.
    image.resize(end - start + 1, 0xFF);
    put(image, 36, end, 4);
    put(image, 24, image.size(), 4);
    // The image segment's length runs from the segment's own start to the end of the image: for
    // APP that is 1024 - 68 = 956.
    put(image, segOffset + 4, image.size() - segOffset, 4);
    // Two bytes are written, so setting the type also clears the image number in the byte after
    // it: APP's imgNo 5 becomes 0. Without a type both bytes stay as linked, which is what a stack
    // image needs.
    if (type) put(image, 18, *type, 2);
    // The CRC comes last because it covers everything from byte 12 on, including the fields just
    // set. Its own place at byte 8 lies outside that range.
    put(image, 8, kit::crc32(std::span<const uint8_t>(image).subspan(12)), 4);
    return image;
}

// An application image at 0: boundary and contiguous segments, imgEndAddr
// 0x3FD (1022 bytes, grown to 1024), and HEX data past its end.
const Bytes APP = [] {
    // The 44-byte header and the 24-byte boundary segment put the image segment at offset 68, the
    // `segOffset` that the tests pass for this image.
    Bytes image = concat({header({.imgEndAddr = 0x3FD, .imgType = 1, .imgNo = 5}), boundarySeg(), imageSeg(0)});
    // Addresses 0 to 0x3FD are 0x3FE bytes; the filler makes up what the header and segments
    // leave, so the data ends exactly at imgEndAddr.
    Bytes body = filler(0x3FE - image.size(), 0x10);
    return concat({image, body});
}();
// The four bytes at 0x500 lie past the image's grown end, 0x3FF, and must not show up in the
// output.
const std::string APP_HEX = hexText({{0, APP}, {0x500, {1, 2, 3, 4}}});

// A stack image at 0x38000 of 0x100 bytes, imgType 2, imgNo 3.
const Bytes STACK = [] {
    // With no boundary segment the image segment follows the header directly, at offset 44. The
    // end, 0x38000 + 0x100 - 1 = 0x380FF, already closes a multiple of 4, so this image does not
    // grow.
    Bytes image = concat({header({.imgEndAddr = 0x380FF, .imgType = 2, .imgNo = 3}), imageSeg(0x38000)});
    return concat({image, filler(0x100 - image.size(), 0x40)});
}();
const std::string STACK_HEX = hexText({{0x38000, STACK}});

// The first line has the right shape but another key, so the lookup has to pass over it to reach
// 0x38000.
const std::string IAR_BD = "--config_def __ICF_EDITOR__=1\n--config_def TAVRO_STACK0_START=0x38000\n";

// A temporary directory with the three usual inputs. Each test or table row makes its own, so an
// output file found in it can only come from that row's run.
struct Project {
    TempDir dir;
    std::string path(const std::string& name) const { return dir.file(name); }
    Project() {
        write_text(path("app.hex"), APP_HEX);
        write_text(path("stack.hex"), STACK_HEX);
        write_text(path("bd.txt"), IAR_BD);
    }
};

TEST(ImagewrightBuild, SingleImages) {
    struct Case {
        const char* what;
        std::vector<std::string> args;  // after ProjType ProjDir
        Bytes expected;
    };
    // Type 1 demands -hex2 but does not read it: the last row names a file "x" that does not exist
    // and still succeeds. The expected bytes come from finished(), whose last argument is 68 for
    // APP and 44 for STACK because just APP has a boundary segment.
    const std::vector<Case> cases = {
        {"persistent app, range grown to a multiple of 4",
         {"0", "-hex1", "app.hex", "-o", "out"},
         finished(APP, 0, 0x3FF, 0, 68)},
        {"application: type 1 and imgNo 0; a key file is not read for an image without security",
         {"1", "-hex1", "app.hex", "-hex2", "stack.hex", "-k", "no-such.pem", "-o", "out"},
         finished(APP, 0, 0x3FF, 1, 68)},
        {"merged", {"7", "--HexPath1", "app.hex", "--output", "out"}, finished(APP, 0, 0x3FF, 7, 68)},
        {"stack keeps its type and number; the boundary file must still hold the key",
         {"2", "-hex1", "stack.hex", "-bdf", "BD", "-o", "out"},
         finished(STACK, 0x38000, 0x380FF, std::nullopt, 44)},
        {"abbreviated long options",
         {"1", "--HexPath1=app.hex", "--HexPath2=x", "--out", "out"},
         finished(APP, 0, 0x3FF, 1, 68)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Project project;
        std::vector<std::string> args = {"iar", project.dir.path()};
        // The table is built before the row's directory exists, so "BD" holds the place of the
        // boundary file's path until here.
        for (const auto& arg : c.args) args.push_back(arg == "BD" ? project.path("bd.txt") : arg);
        auto result = imagewright(args);
        EXPECT_EQ(result.status, 0);
        // Without --verbose a successful run prints nothing on either stream.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(read_bytes(project.path("out.bin")), c.expected);
    }
}

TEST(ImagewrightBuild, PathsJoinTheProjectDirectory) {
    Project project;
    TempDir elsewhere;
    // Relative -hex1 and -o count from ProjDir, not from the working directory;
    // an absolute -o stands by itself.
    auto result = imagewright({"iar", project.dir.path(), "0", "-hex1", "app.hex", "-o", "out"}, elsewhere.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_TRUE(exists(project.path("out.bin")));
    result = imagewright({"iar", project.dir.path(), "0", "-hex1", "app.hex", "-o", elsewhere.file("abs")});
    EXPECT_EQ(result.status, 0) << result.err;
    // The name given with -o gets ".bin" appended, also when it is absolute; ProjDir must not be
    // put in front of it.
    EXPECT_EQ(read_bytes(elsewhere.file("abs.bin")), finished(APP, 0, 0x3FF, 0, 68));

    // Spaces and non-ASCII letters in every path.
    const std::string dir = project.path("my fw \u00e9t\u00e9 \u6f22");
    // The directory, the HEX file and the output name each hold blanks and non-ASCII letters. A
    // path split at a blank, or changed in encoding between the command line and the file system,
    // would make this run fail or write under another name.
    std::filesystem::create_directory(dir);
    write_text(dir + "/\u00e4pp file.hex", APP_HEX);
    result = imagewright({"iar", dir, "0", "-hex1", "\u00e4pp file.hex", "-o", "out \u00fc"}, elsewhere.path());
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(read_bytes(dir + "/out \u00fc.bin"), finished(APP, 0, 0x3FF, 0, 68));
}

TEST(ImagewrightBuild, VerboseReportsTheWrittenImage) {
    Project project;
    auto result = imagewright({"iar", project.dir.path(), "1", "-hex1", "app.hex", "-hex2", "-o", "out"});
    EXPECT_EQ(result.status, 1);  // a bare -hex2 counts as not given
    // The same command with a value after -hex2 passes the check, although no file "s" exists. It
    // also shows that -verbose is accepted with a single dash.
    result = imagewright({"iar", project.dir.path(), "1", "-verbose", "-hex1", "app.hex", "-hex2", "s", "-o", "out"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // The expected report is decoded from the file on disk, so the printed one has to describe the
    // finished image, with its new length, type and CRC, and not the image as linked.
    EXPECT_EQ(result.out, oad::decodeHeaderReport(read_bytes(project.path("out.bin")), project.path("out.bin")).text);
    EXPECT_NE(result.out.find("OAD IMG HDR"), std::string::npos);
}

// A report that cannot be written is a failure, whether it fits the output
// buffer (one boundary segment) or is written past it (many).
TEST(ImagewrightBuild, VerboseReportToAFullOutputFails) {
    if (kit::testing::windows_programs()) GTEST_SKIP() << "/dev/full is a Linux device";
    for (size_t boundaries : {size_t{1}, size_t{2000}}) {
        SCOPED_TRACE(boundaries);
        Bytes image = header({});
        for (size_t i = 0; i < boundaries; ++i) image = concat({image, boundarySeg()});
        image = concat({image, imageSeg(0), filler(20, 1)});
        // The image starts at 0, so its last address is its size less one. The end has to be set
        // here because it depends on how many boundary segments were added.
        put(image, 36, image.size() - 1, 4);
        Project project;
        write_text(project.path("many.hex"), hexText({{0, image}}));
        // The shell is there for the redirection alone. The program's path is passed after the
        // script and so becomes $0, and exec puts the program in the shell's place, so status and
        // standard error are the program's own. /dev/full can be opened, but writes to it fail for
        // lack of space.
        const std::string shell = "exec \"$0\" iar . 0 -hex1 many.hex -o many --verbose > /dev/full";
        auto result = kit::testing::run("/bin/sh", {"-c", shell, kit::testing::program_path("imagewright")},
                                        {project.dir.path(), "", 60});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "imagewright: error: cannot write to standard output\n");
    }
}

TEST(ImagewrightCommandLine, ChecksAndMessages) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    // The rows fix the order of the checks: the type first, then -hex2, then -bdf, then -hex1, as
    // far as the type needs them. For type 3 each row supplies one more option than the row before
    // and gets the next message. A run with several options missing reports the first one alone,
    // so reordering the checks changes the messages expected here.
    const std::vector<Case> cases = {
        {"version alone", {"--version"}, 0, "imagewright 2.1.2\n", ""},
        {"short version", {"-v"}, 0, "imagewright 2.1.2\n", ""},
        {"type 4 is refused", {"iar", "P", "4", "-hex1", "app.hex", "-o", "out"}, 1, "", "Invalid binary file type!\n"},
        {"type 6 is refused", {"iar", "P", "6", "-o", "out"}, 1, "", "Invalid binary file type!\n"},
        {"type 0 needs -hex1", {"iar", "P", "0", "-o", "out"}, 1, "", "Missing input or output file\n"},
        {"type 1 needs -hex2 first",
         {"iar", "P", "1", "-o", "out"},
         1,
         "",
         "Second hex file path and file name required!\n"},
        {"a bare -hex2 is not given",
         {"iar", "P", "1", "-hex1", "app.hex", "-hex2", "-o", "out"},
         1,
         "",
         "Second hex file path and file name required!\n"},
        {"type 1 then needs -hex1",
         {"iar", "P", "1", "-hex2", "s.hex", "-o", "out"},
         1,
         "",
         "Missing input or output file\n"},
        {"type 2 needs -bdf first",
         {"iar", "P", "2", "-o", "out"},
         1,
         "",
         "Boundary file path and file name required!\n"},
        {"type 3 needs -hex2 first",
         {"iar", "P", "3", "-bdf", "BD", "-o", "out"},
         1,
         "",
         "Second hex file path and file name required!\n"},
        {"type 3 then needs -bdf",
         {"iar", "P", "3", "-hex2", "stack.hex", "-o", "out"},
         1,
         "",
         "Boundary file path and file name required!\n"},
        {"type 3 then needs -hex1",
         {"iar", "P", "3", "-hex2", "stack.hex", "-bdf", "BD", "-o", "out"},
         1,
         "",
         "Missing input or output file\n"},
        {"boundary key missing, even for type 1",
         {"iar", "P", "1", "-hex1", "app.hex", "-hex2", "s.hex", "-bdf", "NOKEY", "-o", "out"},
         1,
         "",
         "Unable to find string TAVRO_STACK0_START in nokey.txt\n"},
        {"zelo boundary key missing",
         {"zelo", "P", "2", "-hex1", "stack.hex", "-bdf", "BD", "-o", "out"},
         1,
         "",
         "Unable to find string --define=TAVRO_STACK0_START in bd.txt\n"},
        {"zelo prefix after blanks gives a value that is not hexadecimal",
         {"zelo", "P", "2", "-hex1", "stack.hex", "-bdf", "ZELO_INDENTED", "-o", "out"},
         1,
         "",
         "Boundary value 'T=0x38000' in zelo.txt is not a hexadecimal number\n"},
        {"iar value not hexadecimal",
         {"iar", "P", "2", "-hex1", "stack.hex", "-bdf", "BAD", "-o", "out"},
         1,
         "",
         "Boundary value '0x38G00' in bad.txt is not a hexadecimal number\n"},
        {"a value holding terminal controls is shown escaped",
         {"zelo", "P", "2", "-hex1", "stack.hex", "-bdf", "HOSTILE", "-o", "out"},
         1,
         "",
         "Boundary value '\\x1b]0;owned\\x07\\x1b[2J\\xc2\\x9b' in hostile.txt is not a hexadecimal number\n"},
        {"iar value wider than 32 bits",
         {"iar", "P", "2", "-hex1", "stack.hex", "-bdf", "WIDE", "-o", "out"},
         1,
         "",
         "Boundary value '0x100000000' in wide.txt is out of range\n"},
        {"unreadable boundary file",
         {"iar", "P", "2", "-hex1", "stack.hex", "-bdf", "MISSING", "-o", "out"},
         1,
         "",
         "cannot open 'MISSING_PATH': No such file or directory\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Project project;
        // The key does occur in this file, but on a line of three tokens, which the iar form
        // skips, so the lookup must still fail.
        write_text(project.path("nokey.txt"), "-DOTHER=0x1\n\n-D TAVRO_STACK0_START=0x1 extra\n");
        write_text(project.path("zelo.txt"), "  --define=TAVRO_STACK0_START=0x38000\n");
        write_text(project.path("bad.txt"), "-D TAVRO_STACK0_START=0x38G00\n");
        // This value needs 33 bits. It is a proper hexadecimal number, so it gets the "out of
        // range" message and not the one for a malformed value.
        write_text(project.path("wide.txt"), "-D TAVRO_STACK0_START=0x100000000\n");
        // Printed raw, these bytes would set a terminal's title and clear its screen; C2 9B is the
        // UTF-8 form of the control character U+009B. The expected message shows each control byte
        // as \x and two digits, while the printable characters between them stay readable.
        write_text(project.path("hostile.txt"), "--define=TAVRO_STACK0_START=\x1b]0;owned\x07\x1b[2J\xc2\x9b\n");
        // Words in a row's arguments that stand for paths in this row's directory. An argument not
        // listed here, such as "app.hex", is passed on unchanged.
        const std::map<std::string, std::string> names = {{"P", project.dir.path()},
                                                          {"BD", project.path("bd.txt")},
                                                          {"NOKEY", project.path("nokey.txt")},
                                                          {"ZELO_INDENTED", project.path("zelo.txt")},
                                                          {"BAD", project.path("bad.txt")},
                                                          {"WIDE", project.path("wide.txt")},
                                                          {"HOSTILE", project.path("hostile.txt")},
                                                          {"MISSING", project.path("missing.txt")}};
        std::vector<std::string> args;
        for (const auto& arg : c.args) args.push_back(names.count(arg) ? names.at(arg) : arg);
        std::string err = c.err;
        // Twelve is the length of "MISSING_PATH". The message for a file that cannot be opened
        // names the path as it was given, which is not known until the directory exists.
        if (auto at = err.find("MISSING_PATH"); at != std::string::npos)
            err.replace(at, 12, project.path("missing.txt"));
        auto result = imagewright(args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, c.out);
        EXPECT_EQ(result.err, err);
        EXPECT_FALSE(exists(project.path("out.bin")));  // checks end the run before anything is written
    }
}

TEST(ImagewrightCommandLine, UsageErrors) {
    // Status 2 marks a command line that cannot be parsed, status 1 one that parses but fails a
    // check or the build. "P" is passed literally here, since parsing fails before the directory
    // matters. "--Hex" fits both --HexPath1 and --HexPath2, whereas "--out" elsewhere has one
    // match and is accepted.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"iar", "P", "x", "-o", "out"},  // BinaryType not an integer
             {"iar", "P", "1"},               // -o missing
             {"iar", "P"},
             {"iar", "P", "1", "--Hex", "a.hex", "-o", "out"},  // ambiguous prefix
         }) {
        auto result = imagewright(args);
        EXPECT_EQ(result.status, 2);
        EXPECT_EQ(result.out, "");
        // Searching backwards from position 0 can match at the very start only, so the usage text
        // must come first. The next check wants the error on a line of its own after it.
        EXPECT_EQ(result.err.rfind("usage: imagewright ", 0), 0u) << result.err;
        EXPECT_NE(result.err.find("\nimagewright: error: "), std::string::npos) << result.err;
    }
    auto help = imagewright({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("OAD Hex to Binary Converter version"), std::string::npos);
    EXPECT_NE(help.out.find("Required named arguments"), std::string::npos);
}

// Bad input: one line on standard error, exit 1, no crash. `left` is the
// output file the run leaves (empty: none).
TEST(ImagewrightBuild, BadInputIsAClearError) {
    // The bad segment follows the 44-byte header, hence offset 0x2c in the message. A walk that
    // steps from segment to segment by their lengths could not get past a length of 0, so it must
    // stop with an error.
    const Bytes zeroLen = concat({header({.imgEndAddr = 0x3F}), segment(4, 0, 8), imageSeg(0), filler(8, 0)});
    const Bytes noImageSeg = concat({header({.imgEndAddr = 0x3F}), boundarySeg(), filler(8, 0)});
    // Twenty bytes end before offset 0x18 (24), where the header keeps the image length, so
    // reading that field already fails.
    const Bytes shortImage = filler(20, 0);
    // The end address 0x10 lies below the start 0x20. Computing end - start + 1 in unsigned
    // arithmetic would wrap to a huge length, so the order has to be checked first.
    const Bytes inverted = concat({header({.imgEndAddr = 0x10}), imageSeg(0x20), filler(8, 0)});
    std::string badSum = hexText({{0, APP}});
    char& digit = badSum[badSum.find('\n') - 1];  // last checksum digit of line 1
    // Swapping in 0 or 1 always changes the digit and keeps it a hex digit, so the checksum is the
    // one thing wrong with the record.
    digit = digit == '0' ? '1' : '0';
    // A record appended as line 65 gives address 0x200, which line 33 gave
    // already, another value.
    std::string conflicting = hexText({{0, APP}});
    const uint8_t linked = APP[0x200];
    // The complement differs from the linked byte in every bit, so the two records are sure to
    // disagree.
    const uint8_t other = static_cast<uint8_t>(~linked);
    conflicting.insert(conflicting.rfind(":00000001FF"), hexText({{0x200, {other}}}).substr(0, 14));
    char conflict[96];
    std::snprintf(conflict, sizeof conflict, "'HEX': address 0x200 is given 0x%02X on line 33 and 0x%02X on line 65\n",
                  linked, other);
    struct Case {
        const char* what;
        std::string hex;
        std::string err;  // APP_HEX_PATH stands for the HEX file's path
    };
    // Faults in the HEX text are reported under the input's name, faults in the image built from
    // it under the output's, although no output is left. Data at 0x0 and 0xFFFFFFF0 would need a
    // buffer of almost 4 GiB to fill the gap, hence the limit on the span. In the row past
    // 0xFFFFFFFF the first record sets the upper address half to 0xFFFF, so the second byte at
    // 0xFFFF has no address left.
    const std::vector<Case> cases = {
        {"zero payloadLen", hexText({{0, zeroLen}}), "'OUT': segment at offset 0x2c has length 0\n"},
        {"no image segment", hexText({{0, noImageSeg}}),
         "'OUT': no image segment (contiguous or non-contiguous) below len\n"},
        {"image shorter than its header", hexText({{0, shortImage}}),
         "'OUT': cannot read 4 bytes at offset 0x18: the file is 20 bytes long\n"},
        {"end below start", hexText({{0, inverted}}),
         "'OUT': image end address 0x10 lies below its start address 0x20\n"},
        {"bad checksum", badSum, "'HEX': line 1: checksum mismatch\n"},
        {"two records give one address different values", conflicting, conflict},
        {"truncated line", ":1000000001\n:00000001FF\n", "'HEX': line 1: truncated record\n"},
        {"non-hex character", ":02000000AZ0001\n:00000001FF\n", "'HEX': line 1: non-hex character 'Z'\n"},
        {"unknown record type", ":00000007F9\n:00000001FF\n", "'HEX': line 1: unknown record type 07\n"},
        {"empty HEX file", "", "'HEX' holds no data\n"},
        {"HEX with only an end record", ":00000001FF\n", "'HEX' holds no data\n"},
        {"data at both ends of the address space", hexText({{0, APP}, {0xFFFFFFF0, {1}}}),
         "'HEX': address range 0x0 to 0xFFFFFFF0 spans more than 256 MiB\n"},
        {"data running past 0xFFFFFFFF", ":02000004FFFFFC\n:02FFFF000102FD\n:00000001FF\n",
         "'HEX': line 2: data runs past address 0xFFFFFFFF\n"},
        {"image linked near 0xFFFFFFFF: the 24-bit start finds no header",
         hexText({{0xFFFFFF00, concat({header({.imgEndAddr = 0xFFFFFF3F}), imageSeg(0xFFFFFF00), filler(8, 1)})}}),
         "'OUT': no image segment (contiguous or non-contiguous) below len\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Project project;
        write_text(project.path("in.hex"), c.hex);
        auto result = imagewright({"iar", project.dir.path(), "0", "-hex1", "in.hex", "-o", "out"});
        std::string err = c.err;
        // The program joins the project directory and the file names.
        const std::string dir = project.dir.path() + kit::testing::joining_separator();
        // The quotes belong to the five-character token, so other words of a message, such as the
        // "HEX" in a row's title, play no part. A message that holds neither token is compared as
        // it stands.
        for (auto [token, path] : {std::pair{"'OUT'", dir + "out.bin"}, {"'HEX'", dir + "in.hex"}})
            if (auto at = err.find(token); at != std::string::npos) err.replace(at, 5, "'" + path + "'");
        EXPECT_EQ(result.status, 1);
        // Signal 0 with status 1 means the program ended by itself with an error and was not
        // killed by a crash.
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, err);
        // No image file is left behind, half built or not.
        EXPECT_FALSE(exists(project.path("out.bin")));
    }
}

// ---------------------------------------------------------------------------
// Combined builds (type 3)

// Boundary 0x1000. The application image ends at 0x5FE (grown to 0x5FF); the
// application HEX also holds data below the boundary past the image (kept in
// the merged outputs) and at the boundary (dropped). The stack image runs
// from 0x1000 to 0x10FE, so the merged image is 0x10FF bytes: no rounding.
const uint32_t B = 0x1000;
const Bytes CAPP = [] {
    // The image fills 0 to 0x5FE, one byte short of a multiple of 4. Built alone it gains a 0xFF
    // at 0x5FF; in the merged image that address is simply part of the gap.
    Bytes image = concat({header({.imgEndAddr = 0x5FE, .imgType = 1, .imgNo = 2}), boundarySeg(), imageSeg(0)});
    return concat({image, filler(0x5FF - image.size(), 0x21)});
}();
// These bytes sit at 0xF00, between the application's end and the boundary, and so show whether
// data outside the image but below the boundary survives the merge.
const Bytes CAPP_TAIL = filler(16, 0x77);
// `seed` varies the filler, so a test with two stack files can tell from the output which of them
// was read.
Bytes cstack(uint8_t seed) {
    Bytes image = concat({header({.imgEndAddr = 0x10FE, .imgType = 2, .imgNo = 1}), imageSeg(B)});
    return concat({image, filler(0xFF - image.size(), seed)});
}
std::string capp_hex() { return hexText({{0, CAPP}, {0xF00, CAPP_TAIL}, {B, {9, 9, 9, 9}}}); }
// Stray data surrounds the stack image. The two bytes at 0x0FF0 lie below the boundary and reach
// no output; the byte at 0x2000 reaches the range file but not the merged image, which ends at
// 0x10FE.
std::string cstack_hex(uint8_t seed) { return hexText({{0x0FF0, {5, 5}}, {B, cstack(seed)}, {0x2000, {6}}}); }

// The merged image computed from the pieces that survive the merge.
Bytes expectedMerged(const Bytes& stack) {
    // The merged image starts at 0 and ends with the stack, so its length is 0x10FE + 1 = 0x10FF.
    // Gaps such as 0x5FF to 0xEFF keep the 0xFF fill.
    Bytes merged(0x10FF, 0xFF);
    std::copy(CAPP.begin(), CAPP.end(), merged.begin());
    std::copy(CAPP_TAIL.begin(), CAPP_TAIL.end(), merged.begin() + 0xF00);
    std::copy(stack.begin(), stack.end(), merged.begin() + B);
    // The application's header now speaks for the whole merged image: its end and length cover the
    // stack, and its segment length becomes 0x10FF - 68 = 0x10BB. The stack's own header at 0x1000
    // keeps its linked values.
    put(merged, 36, 0x10FE, 4);
    put(merged, 24, 0x10FF, 4);
    put(merged, 68 + 4, 0x10FF - 68, 4);
    put(merged, 18, 3, 2);
    put(merged, 8, kit::crc32(std::span<const uint8_t>(merged).subspan(12)), 4);
    return merged;
}

Bytes expectedRangeFile(const Bytes& stack) {
    // The range file covers the boundary to 0x1EFFFF inclusive, which is 0x1EF000 bytes here,
    // however small the stack image is.
    Bytes range(0x1EFFFF - B + 1, 0xFF);
    std::copy(stack.begin(), stack.end(), range.begin());
    range[0x2000 - B] = 6;  // stack HEX data outside the stack image stays in its range file
    return range;
}

TEST(ImagewrightCombined, WritesFourFiles) {
    Project project;
    write_text(project.path("app.hex"), capp_hex());
    write_text(project.path("stack.hex"), cstack_hex(0x50));
    write_text(project.path("bd.txt"), "-D TAVRO_STACK0_START=0x1000\n");
    // -hex2 relative, run from the project directory: both stack paths agree.
    auto result =
        imagewright({"iar", ".", "3", "-hex1", "app.hex", "-hex2", "stack.hex", "-bdf", "bd.txt", "-o", "combo"},
                    project.dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // This file is named after -hex2, with ".hex" turned into ".bin"; the other three take their
    // names from -o.
    EXPECT_EQ(read_bytes(project.path("stack.bin")), expectedRangeFile(cstack(0x50)));
    // The application's own image carries type 3 as well, although it holds no stack bytes and is
    // rounded up to 0x600 bytes.
    EXPECT_EQ(read_bytes(project.path("combo.bin")), finished(CAPP, 0, 0x5FF, 3, 68));
    // The merged HEX keeps the header fields as linked. The new end, length, type and CRC appear
    // in combo_merged.bin alone.
    const std::string mergedHex = hexText({{0, CAPP}, {0xF00, CAPP_TAIL}, {B, cstack(0x50)}});
    EXPECT_EQ(read_text(project.path("combo_merged.hex")), mergedHex);
    EXPECT_EQ(read_bytes(project.path("combo_merged.bin")), expectedMerged(cstack(0x50)));
}

TEST(ImagewrightCombined, StackPathsForRangeAndMergeDiffer) {
    // A relative -hex2 names the range file's HEX from the working directory
    // and the merge's HEX from ProjDir.
    Project project;
    TempDir cwd;
    write_text(project.path("app.hex"), capp_hex());
    // Seed 0x60 marks the project's stack file and 0x70 the working directory's, so the filler in
    // each output reveals its source.
    write_text(project.path("stack.hex"), cstack_hex(0x60));
    write_text(cwd.file("stack.hex"), cstack_hex(0x70));
    write_text(project.path("bd.txt"), "--define=TAVRO_STACK0_START=0x1000\r\n");
    auto result = imagewright({"zelo", project.dir.path(), "3", "-hex1", "app.hex", "-hex2", "stack.hex", "-bdf",
                               project.path("bd.txt"), "-o", "combo", "--verbose"},
                              cwd.path());
    ASSERT_EQ(result.status, 0) << result.err;
    // The range file is written beside the HEX it was read from, which is why the project
    // directory must have no stack.bin.
    EXPECT_EQ(read_bytes(cwd.file("stack.bin")), expectedRangeFile(cstack(0x70)));
    EXPECT_FALSE(exists(project.path("stack.bin")));
    EXPECT_EQ(read_bytes(project.path("combo_merged.bin")), expectedMerged(cstack(0x60)));
    // The report is that of the application image.
    EXPECT_EQ(result.out,
              oad::decodeHeaderReport(read_bytes(project.path("combo.bin")), project.path("combo.bin")).text);
}

TEST(ImagewrightCombined, StackStartingBelowTheBoundaryWins) {
    // The stack header lies at the boundary but names startAddr 0xFF0: the
    // stack's bytes from 0xFF0 replace the application's, without error.
    Project project;
    Bytes stack = cstack(0x50);
    // Offset 44 is the stack's image segment, and the start address lies 8 bytes into it.
    put(stack, 44 + 8, 0xFF0, 4);
    const Bytes below = filler(16, 0x99);
    // The application's data fills 0xFE0 to 0xFFF, so its upper 16 bytes claim the same addresses
    // as the stack's data from 0xFF0.
    write_text(project.path("app.hex"), hexText({{0, CAPP}, {0xFE0, filler(32, 0x11)}}));
    write_text(project.path("stack.hex"), hexText({{0xFF0, below}, {B, stack}}));
    write_text(project.path("bd.txt"), "-D TAVRO_STACK0_START=0x1000\n");
    auto result =
        imagewright({"iar", ".", "3", "-hex1", "app.hex", "-hex2", "stack.hex", "-bdf", "bd.txt", "-o", "combo"},
                    project.dir.path());
    ASSERT_EQ(result.status, 0) << result.err;
    Bytes tail = filler(32, 0x11);
    // Expected result of the overlap: the first 16 bytes stay the application's and the last 16
    // become the stack's.
    std::copy(below.begin(), below.end(), tail.begin() + 16);
    EXPECT_EQ(read_text(project.path("combo_merged.hex")), hexText({{0, CAPP}, {0xFE0, tail}, {B, stack}}));
    const Bytes merged = read_bytes(project.path("combo_merged.bin"));
    // The lower start does not change the length, which depends on the stack's end. The test stops
    // here on a mismatch, because the slice below would otherwise run outside the data.
    ASSERT_EQ(merged.size(), 0x10FFu);
    EXPECT_EQ(Bytes(merged.begin() + 0xFF0, merged.begin() + 0x1000), below);
}

TEST(ImagewrightCombined, Refusals) {
    struct Case {
        const char* what;
        std::string hex2;
        std::string boundary;
        std::string err;
        std::vector<std::string> left;
    };
    // 0x1F0000 is the first address past the stack range, so a range from there to 0x1EFFFF would
    // have its end below its start.
    const std::vector<Case> cases = {
        {"upper-case suffix", "stack.HEX", "0x1000", "Stack hex not valid\n", {}},
        {"no suffix", "stack", "0x1000", "Stack hex not valid\n", {}},
        {"boundary above the stack range",
         "stack.hex",
         "0x1F0000",
         "Boundary address 0x1F0000 lies above the stack range end 0x1EFFFF\n",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Project project;
        write_text(project.path("app.hex"), capp_hex());
        write_text(project.path("stack.hex"), cstack_hex(0x50));
        // The upper-case file does exist, so that refusal rests on the spelling of the suffix and
        // not on a missing file.
        write_text(project.path("stack.HEX"), cstack_hex(0x50));
        write_text(project.path("bd.txt"), "-D TAVRO_STACK0_START=" + c.boundary + "\n");
        auto result =
            imagewright({"iar", ".", "3", "-hex1", "app.hex", "-hex2", c.hex2, "-bdf", "bd.txt", "-o", "combo"},
                        project.dir.path());
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
        // A combined build has four outputs, and a refused one must leave none of them, so nobody
        // picks up an incomplete set.
        for (const char* name : {"stack.bin", "combo.bin", "combo_merged.hex", "combo_merged.bin"})
            EXPECT_FALSE(exists(project.path(name))) << name;
    }
}

// The stack input may end in ".hex" or in a usual extension of its own form;
// the stack range file replaces that extension with ".bin".
TEST(ImagewrightCombined, StackInputExtensions) {
    const std::string hexText_ = cstack_hex(0x50);
    const std::string srecText = kit::memmap::srecord::to_text(kit::memmap::intelhex::parse(hexText_, "stack"));
    struct Case {
        std::string hex2;
        std::string text;
        std::string rangeFile;  // or empty when refused with "Stack hex not valid"
    };
    const std::vector<Case> cases = {
        {"stack.s37", srecText, "stack.bin"},
        {"stack.srec", srecText, "stack.bin"},
        {"stack.mot", srecText, "stack.bin"},
        {"stack.hex", srecText, "stack.bin"},
        {"st.ack.s19", srecText, "st.ack.bin"},
        {"stack.txt", srecText, ""},
        {"stack.elf", hexText_, ""},
        {"stack.s19.x", srecText, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex2);
        Project project;
        write_text(project.path("app.hex"), capp_hex());
        write_text(project.path(c.hex2), c.text);
        write_text(project.path("bd.txt"), "-D TAVRO_STACK0_START=0x1000\n");
        auto result = imagewright({"iar", ".", "3", "-hex1", "app.hex", "-hex2", c.hex2, "-bdf", "bd.txt", "-o", "c"},
                                  project.dir.path());
        if (c.rangeFile.empty()) {
            EXPECT_EQ(result.status, 1);
            EXPECT_EQ(result.err, "Stack hex not valid\n");
            EXPECT_FALSE(exists(project.path("c.bin")));
            continue;
        }
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(read_bytes(project.path(c.rangeFile)), expectedRangeFile(cstack(0x50)));
        EXPECT_EQ(read_bytes(project.path("c_merged.bin")), expectedMerged(cstack(0x50)));
    }
}

// A relative -hex2 is read from the working directory and from ProjDir;
// when only one of them exists the message names both.
TEST(ImagewrightCombined, StackReadFromTwoPlacesOneMissing) {
    for (const bool inProject : {true, false}) {
        SCOPED_TRACE(inProject ? "only in the project directory" : "only in the working directory");
        Project project;
        TempDir cwd;
        write_text(project.path("app.hex"), capp_hex());
        fs::remove(project.path("stack.hex"));
        write_text(inProject ? project.path("stack.hex") : cwd.file("stack.hex"), cstack_hex(0x50));
        write_text(project.path("bd.txt"), "-D TAVRO_STACK0_START=0x1000\n");
        auto result = imagewright({"iar", project.dir.path(), "3", "-hex1", "app.hex", "-hex2", "stack.hex", "-bdf",
                                   project.path("bd.txt"), "-o", "c"},
                                  cwd.path());
        const std::string merge = project.dir.path() + kit::testing::joining_separator() + "stack.hex";
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err,
                  "-hex2 'stack.hex' is read from two places: 'stack.hex' (the working directory, for the "
                  "stack range file) and '" +
                      merge + "' (the project directory, for the merge); '" +
                      (inProject ? std::string("stack.hex") : merge) +
                      "' does not exist. An absolute -hex2 names one file for both\n");
        EXPECT_FALSE(exists(cwd.file("stack.bin")));
        EXPECT_FALSE(exists(project.path("c.bin")));
    }
}

// The outputs are written at the end, all or nothing: when the last one
// cannot be written, the stack range file, the image, the merged HEX and
// "sign.bin" that came before it are taken back.
TEST(ImagewrightCombined, AFailedWriteLeavesTheFoldersAsTheyWere) {
    Project project;
    for (const char* name : {"app_secure.hex", "stack.hex"})
        fs::copy_file(std::string(KIT_EXAMPLES_DIR) + "/" + name, project.path(name),
                      fs::copy_options::overwrite_existing);
    write_text(project.path("bd.txt"), IAR_BD);
    const auto key = oad::testing::ecKey("P-256");
    write_text(project.path("key.pem"), oad::testing::sec1Pem(key.get()));
    write_text(project.path("sign.bin"), "the signature of an earlier run");
    write_text(project.path("c.bin"), "an earlier image");
    fs::create_directory(project.path("c_merged.bin"));  // cannot be written
    auto result = imagewright({"iar", ".", "3", "-hex1", "app_secure.hex", "-hex2", "stack.hex", "-bdf", "bd.txt", "-k",
                               "key.pem", "-o", "c"},
                              project.dir.path());
    EXPECT_EQ(result.status, 1);
    if (kit::testing::windows_programs())
        EXPECT_NE(result.err.find("c_merged.bin'"), std::string::npos) << result.err;
    else
        EXPECT_EQ(result.err, "cannot create './c_merged.bin': Is a directory\n");
    EXPECT_EQ(read_text(project.path("sign.bin")), "the signature of an earlier run");
    EXPECT_EQ(read_text(project.path("c.bin")), "an earlier image");
    for (const char* name : {"stack.bin", "c_merged.hex"}) EXPECT_FALSE(exists(project.path(name))) << name;
}

TEST(ImagewrightBuild, OutputNamedWithItsExtensionGetsANote) {
    Project project;
    auto result = imagewright({"iar", ".", "0", "-hex1", "app.hex", "-o", "app.bin"}, project.dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "imagewright: note: -o names the output without its extension: the image is '." +
                              kit::testing::joining_separator() + "app.bin.bin'\n");
    EXPECT_TRUE(exists(project.path("app.bin.bin")));
    EXPECT_FALSE(exists(project.path("app.bin")));
}

}  // namespace

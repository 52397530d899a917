// End-to-end tests of the sumstamp command line: the built program run with
// arguments in a temporary working directory; exit status, standard output,
// standard error and the bytes of the files it writes.
#include <gtest/gtest.h>
#include <algorithm>
#include <functional>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "sumstamp/sumstamp.hpp"
#include "elfimage/testing/elf_edit.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/log.hpp"
#include "sumstamp/testing/elf_fixtures.hpp"

namespace sumstamp {
namespace {

using kit::testing::read_bytes;
using kit::testing::RunResult;
using kit::testing::TempDir;
using testing::fixture_path;

// Runs the built program with the test's temporary directory as its working directory. Relative
// names in the arguments therefore resolve there, and so do the default outputs patched.out and
// user_record.bin, which the tests look for through dir.file. Text passed as stdin_text is what
// the program reads when an argument is "-".
RunResult sumstamp_run(const TempDir& dir, const std::vector<std::string>& args, const std::string& stdin_text = "") {
    kit::testing::RunOptions options;
    options.cwd = dir.path();
    options.stdin_text = stdin_text;
    return kit::testing::run(kit::testing::program_path("sumstamp"), args, options);
}

// Reads the fixture from disk at each call and returns a fresh vector. A test can cut or edit its
// copy, and a later call still gives the untouched bytes to compare an output with.
std::vector<unsigned char> fixture() { return read_bytes(fixture_path("crc_regions.elf")); }

// A copy of the ARM fixture in the working directory, executable as the
// linker leaves it.
void put_fixture(const TempDir& dir, const std::string& name = "app.elf") {
    // Tests call this a second time, with another name, when they need unstamped input after
    // app.elf has been overwritten, or to run a reference patch beside the case under test.
    kit::testing::write_bytes(dir.file(name), fixture());
    // The mode is set explicitly because the stamping test expects exactly 0755 on the output
    // file, which is to take it over from this input.
    chmod(dir.file(name).c_str(), 0755);
}

// Compared byte for byte, so a change in wording, wrapping or indentation of the help has to be
// made here too. The same text is expected on standard output for -h and on standard error for a
// run without arguments.
const std::string TOP_HELP = R"(usage: Sumstamp [-h] [--version]
                {patch-image,generate-user-record,verify-image,verify-user-record} ...

Insert CRC into ELF file, or generate binary file for programming user record

positional arguments:
  {patch-image,generate-user-record,verify-image,verify-user-record}
                        One of two use cases: patch-image for modifying an ELF
                        file, generate-user-record to generate user record
                        binary file; verify-image and verify-user-record check
                        what they wrote
    patch-image         Parse ELF file and insert CRC values
    generate-user-record
                        Generate binary file from hex values, padded to 124
                        bytes, plus 4 bytes of CRC added. Output is used for
                        programming CCFG user record
    verify-image        Check the CRC stored after every CRC region of an ELF
                        file
    verify-user-record  Check a user record binary: 128 bytes, the last 4 the
                        CRC of the rest

options:
  -h, --help            show this help message and exit
  --version             show program's version number and exit
)";

// Ends with a newline, so that a test can append either the rest of the help or a "Sumstamp
// patch-image: error: ..." line directly. The help and the usage errors of patch-image both start
// with it.
const std::string PATCH_USAGE = R"(usage: Sumstamp patch-image [-h] [--quiet | --verbose] --elf INPUT_IMAGE
                            [-o OUTPUT_FILE] [-p SYMBOL_PREFIX]
)";

// The counterpart of PATCH_USAGE for generate-user-record: the common beginning of its help and of
// its usage errors.
const std::string RECORD_USAGE = R"(usage: Sumstamp generate-user-record [-h] [--quiet | --verbose]
                                     --user-record-file USER_RECORD_FILE
                                     [-o OUTPUT_FILE]
)";

// Equal to the first two lines of TOP_HELP. It precedes errors reported under the bare program
// name: an option placed before the subcommand, an unknown subcommand, or no subcommand at all.
const std::string TOP_USAGE =
    "usage: Sumstamp [-h] [--version]\n"
    "                {patch-image,generate-user-record,verify-image,verify-user-record} ...\n";

// Used whole in front of a usage error and, in the refusals test, as the expected beginning of the
// verify-image help.
const std::string VERIFY_USAGE = R"(usage: Sumstamp verify-image [-h] [--quiet | --verbose] --elf INPUT_IMAGE
                             [-p SYMBOL_PREFIX] [--json]
)";

// Asking for help or the version is not an error: each case ends with status 0 and its text on
// exactly one of the two streams. Both the short -h and the long --help spelling are covered.
TEST(SumstampCli, HelpAndVersion) {
    TempDir dir;
    struct Case {
        std::vector<std::string> args;
        std::string out, err;
    } cases[] = {
        {{}, "", TOP_HELP},  // no arguments at all: help on standard error
        {{"--version"}, "1.0.0.0\n", ""},
        {{"-h"}, TOP_HELP, ""},
        {{"patch-image", "-h"},
         PATCH_USAGE + R"(
Parse ELF file and insert CRC values

options:
  -h, --help            show this help message and exit
  --quiet               Suppress all output except for fatal errors
  --verbose             Output all available logging
  -o OUTPUT_FILE, --output OUTPUT_FILE
                        Specify output file to write ELF with CRC to
  -p SYMBOL_PREFIX, --symbol-prefix SYMBOL_PREFIX
                        Specify prefix of symbols used to define CRC sections
                        in the ELF file

Required named arguments:
  --elf INPUT_IMAGE
)",
         ""},
        {{"generate-user-record", "--help"},
         RECORD_USAGE + R"(
Generate binary file from hex values, padded to 124 bytes, plus 4 bytes of CRC
added. Output is used for programming CCFG user record

options:
  -h, --help            show this help message and exit
  --quiet               Suppress all output except for fatal errors
  --verbose             Output all available logging
  -o OUTPUT_FILE, --output OUTPUT_FILE
                        Specify output file to write binary with CRC to

Required named arguments:
  --user-record-file USER_RECORD_FILE
                        Text file containing hex data you want inserted binary
                        for generating user record. Needs to contain a one or
                        more hex values separated by whitespace, with or
                        without 0x prefix, with a total length of 124 bytes.
)",
         ""},
    };
    // The joined arguments are attached to each check, since a mismatch in the loop would
    // otherwise not tell which row of the table it belongs to.
    for (const Case& c : cases) {
        RunResult r = sumstamp_run(dir, c.args);
        EXPECT_EQ(r.status, 0) << testing::join(c.args);
        EXPECT_EQ(r.out, c.out) << testing::join(c.args);
        EXPECT_EQ(r.err, c.err) << testing::join(c.args);
    }
}

// Mistakes in the arguments end with status 2, an empty standard output and, on standard error,
// the usage of the parser that noticed the mistake followed by one error line. A failure in the
// work itself is status 1 in the tests further down.
TEST(SumstampCli, UsageErrorsWriteNothing) {
    TempDir dir;
    // The image and the record text exist and are usable, so the rows that name them can fail only
    // for their options: the --quiet and --verbose pair, an option in front of the subcommand, or
    // -p given to generate-user-record.
    put_fixture(dir);
    kit::testing::write_text(dir.file("record.txt"), "01\n");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"patch-image"}, PATCH_USAGE + "Sumstamp patch-image: error: the following arguments are required: --elf\n"},
        {{"generate-user-record"},
         RECORD_USAGE +
             "Sumstamp generate-user-record: error: the following arguments are required: --user-record-file\n"},
        {{"patch-image", "--elf", "app.elf", "--quiet", "--verbose"},
         PATCH_USAGE + "Sumstamp patch-image: error: argument --verbose: not allowed with argument --quiet\n"},
        {{"--verbose", "patch-image", "--elf", "app.elf"},
         TOP_USAGE + "Sumstamp: error: unrecognized arguments: --verbose\n"},
        {{"patch-image", "--elf", "missing.elf"},
         PATCH_USAGE +
             "Sumstamp patch-image: error: argument --elf: can't open 'missing.elf': No such file or directory\n"},
        {{"generate-user-record", "--user-record-file", "record.txt", "-p", "x"},
         RECORD_USAGE + "Sumstamp generate-user-record: error: unrecognized arguments: -p x\n"},
        {{"stamp"},
         TOP_USAGE + "Sumstamp: error: argument use_case: invalid choice: 'stamp' (choose from 'patch-image', "
                     "'generate-user-record', 'verify-image', 'verify-user-record')\n"},
        {{"verify-image"},
         VERIFY_USAGE + "Sumstamp verify-image: error: the following arguments are required: --elf\n"},
        {{"verify-user-record", "--json"},
         "usage: Sumstamp verify-user-record [-h] [--quiet | --verbose] [--json] FILE\n"
         "Sumstamp verify-user-record: error: the following arguments are required: FILE\n"},
    };
    // For patch-image an input that cannot be opened counts as a bad argument, hence status 2 with
    // the usage text. The same absent file given to verify-image is status 3 without usage, as
    // VerifyImageRefusalsAndInputs expects.
    for (const Case& c : cases) {
        RunResult r = sumstamp_run(dir, c.args);
        EXPECT_EQ(r.status, 2) << testing::join(c.args);
        EXPECT_EQ(r.out, "") << testing::join(c.args);
        EXPECT_EQ(r.err, c.err) << testing::join(c.args);
    }
    // Checked once after the loop: these are the names used when -o is absent, and no row passes
    // -o, so a file written by one of the runs above would still be here.
    EXPECT_FALSE(kit::testing::exists(dir.file("patched.out")));
    EXPECT_FALSE(kit::testing::exists(dir.file("user_record.bin")));
}

// The log of stamping the fixture at the default level, without the final "Writing" line, so each
// test can append that line with its own output name. A CRC field starts one past the inclusive
// end: 0x4b gives 0x4c, and the one-byte region 0x7c gives the unaligned 0x7d. The inner region
// comes before the outer one because its field, 0x6c to 0x6f, lies inside 0x50 to 0x77; stamped
// later, it would invalidate the outer CRC.
const std::string PATCH_LOG = R"(INFO:root:Iterating symbols, looking for prefix: __crc_section
INFO:root:Inserting CRC section for variable pair with stem: __crc_section = (0x00000000, 0x0000004b)
INFO:root:Updating CRC32 field @ address 0x0000004c, based on data in the range [0x00000000, 0x0000004b]. Value changes from 0xffffffff to 0x450aa027
INFO:root:Inserting CRC section for variable pair with stem: __crc_section_inner = (0x00000060, 0x0000006b)
INFO:root:Updating CRC32 field @ address 0x0000006c, based on data in the range [0x00000060, 0x0000006b]. Value changes from 0xffffffff to 0x8a3e2244
INFO:root:Inserting CRC section for variable pair with stem: __crc_section_outer = (0x00000050, 0x00000077)
INFO:root:Updating CRC32 field @ address 0x00000078, based on data in the range [0x00000050, 0x00000077]. Value changes from 0x00000000 to 0x2b2304ab
INFO:root:Inserting CRC section for variable pair with stem: __crc_section_byte = (0x0000007c, 0x0000007c)
INFO:root:Updating CRC32 field @ address 0x0000007d, based on data in the range [0x0000007c, 0x0000007c]. Value changes from 0x12345678 to 0x59bc5767
INFO:root:Inserting CRC section for variable pair with stem: __crc_section_data_image = (0x00000084, 0x00000097)
INFO:root:Updating CRC32 field @ address 0x00000098, based on data in the range [0x00000084, 0x00000097]. Value changes from 0xffffffff to 0x377e4f78
)";

// Checks the result in two independent ways: each region's CRC is recomputed from the output file,
// and the bytes outside the CRC fields are compared with the input. The log alone would not show
// that the values reached the right file offsets.
TEST(SumstampCli, PatchImageStampsEveryRegionAndChangesNothingElse) {
    TempDir dir;
    put_fixture(dir);
    RunResult r = sumstamp_run(dir, {"patch-image", "--elf", "app.elf"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, PATCH_LOG + "INFO:root:Writing patched ELF file to patched.out\n");

    const std::vector<unsigned char> input = fixture();
    const std::vector<unsigned char> raw = read_bytes(dir.file("patched.out"));
    const std::vector<uint8_t> output(raw.begin(), raw.end());
    // Stamping overwrites fields in place, so the size must not change. Stopping here on a
    // mismatch also keeps the byte-by-byte comparison below within both vectors.
    ASSERT_EQ(output.size(), input.size());

    // Each region's CRC, computed here with zlib over the bytes that the
    // program headers map the region to (the data image by load address).
    struct Region {
        // Both are addresses, not file offsets, and end is the last byte of the region, as in the
        // log. That is why the field is looked up at end + 1.
        uint32_t begin, end;
    } regions[] = {{0x00, 0x4b}, {0x60, 0x6b}, {0x50, 0x77}, {0x7c, 0x7c}, {0x84, 0x97}};
    // One flag for each byte of the file. The loop over the regions sets the four bytes of each
    // CRC field, and the last loop demands equality wherever the flag is still false.
    std::vector<bool> is_crc_field(output.size(), false);
    for (const Region& region : regions) {
        auto begin = testing::elf32_offset(output, region.begin);
        auto field = testing::elf32_offset(output, region.end + 1);
        // Both lookups must have found an offset before they are dereferenced below; a region
        // without one ends the test here.
        ASSERT_TRUE(begin && field);
        // The length comes from the two file offsets, which works because these regions lie in one
        // piece in the file together with their field. For 0x00 to 0x4b it is 0x4c, or 76 bytes.
        // The CRC is taken over the output, so the outer region is computed with the inner field
        // already stamped.
        EXPECT_EQ(testing::le32(output, *field), testing::zlib_crc(output.data() + *begin, *field - *begin))
            << std::hex << region.begin;
        for (size_t i = 0; i < 4; ++i) is_crc_field[*field + i] = true;
    }
    // Covers the whole file, headers, symbol table and section headers included, not just the
    // loadable bytes. It stops at the first difference, since one misplaced write could otherwise
    // print a message for thousands of bytes.
    for (size_t i = 0; i < output.size(); ++i) {
        if (!is_crc_field[i]) {
            ASSERT_EQ(output[i], input[i]) << "byte at offset " << i << " changed";
        }
    }
    struct stat info {};
    ASSERT_EQ(stat(dir.file("patched.out").c_str(), &info), 0);
    // The input's mode; a Windows file has no permission bits to take.
    if (!kit::testing::windows_programs()) {
        // The mask leaves the permission bits and drops the file type bits that st_mode also
        // holds. The expected value is the one put_fixture set on the input.
        EXPECT_EQ(info.st_mode & 0777, 0755u);
    }
}

// Runs the same work at three log levels. The prefix __none matches no symbol, so nothing is
// stamped and the runs differ in their log and output name only. Quiet drops even the two
// warnings, the default shows INFO and WARNING, and verbose adds DEBUG lines.
TEST(SumstampCli, LogThresholdFollowsQuietAndVerbose) {
    TempDir dir;
    put_fixture(dir);
    const std::string no_symbols =
        "INFO:root:Iterating symbols, looking for prefix: __none\n"
        "WARNING:root:No symbols with prefix: __none found\n";
    // Stops just before the file name, since each row writes to a file of its own and appends that
    // name.
    const std::string tail = "WARNING:root:No CRC was inserted into file\nINFO:root:Writing patched ELF file to ";
    struct Case {
        // Each row must end with the output file name, because the loop takes the file to read
        // back from the last argument.
        std::vector<std::string> args;
        std::string err_begin;  // standard error begins with this
        std::string err_end;    // and ends with this
    } cases[] = {
        {{"patch-image", "--elf", "app.elf", "-p", "__none", "--quiet", "-o", "quiet.out"}, "", ""},
        {{"patch-image", "--elf", "app.elf", "-p", "__none", "-o", "info.out"}, no_symbols + tail + "info.out\n", ""},
        {{"patch-image", "-p", "__none", "--verbose", "--elf", "app.elf", "-o", "debug.out"},
         "INFO:root:Iterating symbols, looking for prefix: __none\nDEBUG:root:Checking symbol ",
         "WARNING:root:No symbols with prefix: __none found\n"
         "DEBUG:root:Joining value pairs of dictionary: {}\n"
         "DEBUG:root:Inserting CRCs from map: {}\n" +
             tail + "debug.out\n"},
    };
    for (const Case& c : cases) {
        RunResult r = sumstamp_run(dir, c.args);
        EXPECT_EQ(r.status, 0) << testing::join(c.args);
        EXPECT_EQ(r.err.substr(0, c.err_begin.size()), c.err_begin) << testing::join(c.args);
        // An empty err_end means that err_begin is the entire expected text. Equal length together
        // with the matching beginning amounts to equality; for --quiet both are empty, so standard
        // error must be empty as well.
        if (c.err_end.empty()) {
            EXPECT_EQ(r.err.size(), c.err_begin.size()) << r.err;
        } else {
            // Guards the subtraction in the next line: with a shorter text the unsigned difference
            // would wrap around and substr would throw.
            ASSERT_GE(r.err.size(), c.err_end.size());
            // Between the beginning and the end stand the DEBUG lines for the symbols of the
            // fixture. They are left unchecked, so the verbose row does not depend on the full
            // symbol table.
            EXPECT_EQ(r.err.substr(r.err.size() - c.err_end.size()), c.err_end);
        }
        // Without a symbol with the prefix, the output is the input.
        EXPECT_EQ(read_bytes(dir.file(c.args.back())), fixture());
    }
    // Shows the verbose log when symbols do match. A local __crc_dup_x_end with the value deadbeef
    // is logged, yet the dictionary holds 0x57 for that name, so the local value must not be the
    // one used. The region is then 0x50 to 0x57 with its field at 0x58.
    RunResult verbose = sumstamp_run(dir, {"patch-image", "--verbose", "--elf", "app.elf", "-p", "__crc_dup"});
    EXPECT_EQ(verbose.status, 0);
    const std::string lines[] = {
        "INFO:root:Iterating symbols, looking for prefix: __crc_dup\n",
        "DEBUG:root:Checking symbol __crc_dup_x_end               NOTYPE    LOCAL     deadbeef  0         \n",
        "DEBUG:root:Found symbol __crc_dup_x_begin             NOTYPE    GLOBAL    50        0         \n",
        "DEBUG:root:Joining value pairs of dictionary: {'__crc_dup_x_end': 0x00000057, '__crc_dup_x_begin': "
        "0x00000050}\n"
        "DEBUG:root:Inserting CRCs from map: {'__crc_dup_x': (0x00000050, 0x00000057)}\n"
        "INFO:root:Inserting CRC section for variable pair with stem: __crc_dup_x = (0x00000050, 0x00000057)\n"
        "INFO:root:Updating CRC32 field @ address 0x00000058, based on data in the range [0x00000050, 0x00000057]. "
        "Value changes from 0x1b1a1918 to 0xebb3a6b9\n"
        "INFO:root:Writing patched ELF file to patched.out\n",
    };
    // Each piece is searched for by itself, since lines about other symbols may stand between
    // them. The order of the pieces is therefore not checked, except inside the one that joins
    // several lines.
    for (const std::string& line : lines) EXPECT_NE(verbose.err.find(line), std::string::npos) << line;
}

// Failures of the work itself: status 1, one message without usage text, and no output file. The
// rows cover a region without file contents, two regions in conflict over their CRC fields, a
// region whose end precedes its beginning, and two inputs that cannot be parsed.
TEST(SumstampCli, PatchImageFailuresLeaveNoOutput) {
    TempDir dir;
    put_fixture(dir);
    std::vector<unsigned char> truncated = fixture();
    // Cuts off the section header table and keeps the ELF header, so the program gets past the
    // test for an ELF file and fails on the table instead. The plain text file below covers the
    // earlier failure.
    truncated.resize(0x2010);
    kit::testing::write_bytes(dir.file("truncated.elf"), truncated);
    kit::testing::write_text(dir.file("notes.txt"), "not an image\n");
    // The end address is inclusive, so a region with equal addresses holds one byte, as 0x7c to
    // 0x7c does in the fixture, and (0x30, 0x2f) is the smallest step backwards. The address range
    // in the __crc_bss message includes the four CRC bytes: 0x20000018 to 0x2000001f is the
    // region, 0x20000020 to 0x20000023 the field.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"patch-image", "--elf", "app.elf", "-p", "__crc_bss"},
         "INFO:root:Iterating symbols, looking for prefix: __crc_bss\n"
         "Cannot insert CRC for symbol: __crc_bss, the addresses 0x20000018 to 0x20000023 (region and CRC field) are "
         "not all file contents of one loadable segment\n"},
        {{"patch-image", "--elf", "app.elf", "-p", "__crc_overlap", "--quiet"},
         "Cannot add the following CRC sections, because of overlapping CRC write locations: "
         "{'__crc_overlap_b': {'__crc_overlap_a'}}\n"},
        {{"patch-image", "--elf", "app.elf", "-p", "__crc_backwards", "--quiet"},
         "Beginning comes before end for symbol: __crc_backwards_bad = (0x30, 0x2f)\n"},
        {{"patch-image", "--elf", "truncated.elf"},
         "'truncated.elf': the section header table lies outside the file\n"},
        {{"patch-image", "--elf", "notes.txt"}, "'notes.txt': not an ELF file\n"},
    };
    for (const Case& c : cases) {
        RunResult r = sumstamp_run(dir, c.args);
        EXPECT_EQ(r.status, 1) << testing::join(c.args);
        EXPECT_EQ(r.err, c.err) << testing::join(c.args);
        // Checked after each run, so the row at fault is named. The directory is shared, but as
        // long as this holds no earlier row can have left the file behind.
        EXPECT_FALSE(kit::testing::exists(dir.file("patched.out"))) << testing::join(c.args);
    }

    // On Linux, writes to /dev/full fail with "No space left on device". This reaches the error
    // path of writing the output with an image that is otherwise stamped without complaint, and
    // shows that the failure is reported even under --quiet.
    RunResult full = sumstamp_run(dir, {"patch-image", "--elf", "app.elf", "-o", "/dev/full", "--quiet"});
    EXPECT_EQ(full.status, 1);
    EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
}

// Symbol names come from the file: one that holds ESC ] 0 ; BEL ESC [ 2 J
// (retitle the terminal, then clear it) reaches standard error escaped, in
// the symbol's rendering, the map renderings and the error alike.
TEST(SumstampCli, SymbolNamesReachTheTerminalPrintable) {
    TempDir dir;
    std::vector<unsigned char> image = fixture();
    // The equal length matters because the names are replaced in place: no byte of the file moves,
    // so the offsets in the headers and in the symbol table stay valid.
    const std::string word = "backwards", hostile = "\x1b]0;\x07\x1b[2J";  // the same length
    ASSERT_EQ(word.size(), hostile.size());
    size_t patched = 0;
    // std::copy returns the position after the last byte written, so the next search continues
    // behind the replaced name and the loop ends when no occurrence is left.
    for (auto at = std::search(image.begin(), image.end(), word.begin(), word.end()); at != image.end();
         at = std::search(at, image.end(), word.begin(), word.end())) {
        at = std::copy(hostile.begin(), hostile.end(), at);
        ++patched;
    }
    // Makes sure that the edit hit the symbol names at all. With no replacement the search for
    // control characters below would succeed without testing anything.
    ASSERT_EQ(patched, 6u);  // __crc_backwards_{ok,bad,twin}_{begin,end}
    kit::testing::write_bytes(dir.file("hostile.elf"), image);

    // The prefix stops just before the altered part of the names, so it still selects them.
    // Verbose is needed because the symbol lines and the map renderings are logged at DEBUG level.
    RunResult r = sumstamp_run(dir, {"patch-image", "--elf", "hostile.elf", "-p", "__crc_", "--verbose"});
    EXPECT_EQ(r.status, 1);
    // No raw ESC or BEL may appear anywhere in standard error. The pieces searched for afterwards
    // show that the names were printed in escaped form and not simply left out.
    EXPECT_EQ(r.err.find_first_of("\x1b\x07"), std::string::npos) << r.err;
    // A raw string: the backslashes are literal, so each control byte is expected as the four
    // characters of its escape, such as \x1b.
    const std::string shown = R"(__crc_\x1b]0;\x07\x1b[2J)";
    const std::string lines[] = {
        "DEBUG:root:Found symbol " + shown + "_bad_begin ",
        "'" + shown + "_ok_begin': 0x00000010",
        "\nBeginning comes before end for symbol: " + shown + "_bad = (0x30, 0x2f)\n",
    };
    for (const std::string& line : lines) EXPECT_NE(r.err.find(line), std::string::npos) << line;
    EXPECT_FALSE(kit::testing::exists(dir.file("patched.out")));
}

// `image` with each CRC written, least significant byte first, at the file
// offset of its field's address.
std::vector<unsigned char> with_crcs(std::vector<unsigned char> image,
                                     const std::vector<std::pair<uint32_t, uint32_t>>& fields) {
    // A copy in the element type that elf32_offset takes. The offsets are looked up in the image
    // as it was passed in, while the CRCs go into `image` itself.
    const std::vector<uint8_t> bytes(image.begin(), image.end());
    for (const auto& [address, crc] : fields) {
        auto at = testing::elf32_offset(bytes, address);
        // EXPECT with a continue instead of ASSERT, because a fatal gtest assertion can only be
        // used in a function that returns void.
        EXPECT_TRUE(at) << std::hex << address;
        if (!at) continue;
        // For the CRC 0x6ddb5d74 the shifts by 0, 8, 16 and 24 bits store the bytes 74, 5d, db,
        // 6d.
        for (size_t i = 0; i < 4; ++i) image[*at + i] = static_cast<unsigned char>(crc >> (8 * i));
    }
    return image;
}

// Runs patch-image over images with other layouts than the main fixture, where a region is named
// by run-time or load address, or spans several segments. The output is compared as a whole with
// the input plus the listed CRCs.
TEST(SumstampCli, PatchImageOnFirmwareLayouts) {
    TempDir dir;
    for (const char* name : {"load_and_run.elf", "lld_rows.elf", "whole_flash.elf"})
        kit::testing::write_bytes(dir.file(name), read_bytes(fixture_path(name)));
    struct Case {
        // The third argument must be the input file, since the comparison at the end of the loop
        // reads it from args[2].
        std::vector<std::string> args;
        std::string err;
        std::vector<std::pair<uint32_t, uint32_t>> fields;  // CRC field address, CRC
    } cases[] = {
        // .data's flash copy, by load address, encloses a region named by
        // run-time address and its CRC field: the inner field goes first.
        {{"patch-image", "--elf", "load_and_run.elf"},
         R"(INFO:root:Iterating symbols, looking for prefix: __crc_section
INFO:root:Inserting CRC section for variable pair with stem: __crc_section_inner = (0x20000000, 0x2000000b)
INFO:root:Updating CRC32 field @ address 0x2000000c, based on data in the range [0x20000000, 0x2000000b]. Value changes from 0xffffffff to 0x6ddb5d74
INFO:root:Inserting CRC section for variable pair with stem: __crc_section_image = (0x0000000c, 0x00000023)
INFO:root:Updating CRC32 field @ address 0x00000024, based on data in the range [0x0000000c, 0x00000023]. Value changes from 0xffffffff to 0x1595f240
INFO:root:Writing patched ELF file to patched.out
)",
         {{0x2000000c, 0x6ddb5d74}, {0x24, 0x1595f240}}},
        // ld.lld: one region over three contiguous segments; undefined weak
        // markers are skipped.
        {{"patch-image", "--elf", "lld_rows.elf"},
         R"(INFO:root:Iterating symbols, looking for prefix: __crc_section
WARNING:root:Symbol: __crc_section_weak_begin, is undefined, ignoring
WARNING:root:Symbol: __crc_section_weak_end, is undefined, ignoring
INFO:root:Inserting CRC section for variable pair with stem: __crc_section_flash = (0x00000000, 0x00000033)
INFO:root:Updating CRC32 field @ address 0x00000034, based on data in the range [0x00000000, 0x00000033]. Value changes from 0xffffffff to 0x27e97230
INFO:root:Writing patched ELF file to patched.out
)",
         {{0x34, 0x27e97230}}},
        // GNU ld: flash from its origin to a CRC field after the flash copy
        // of .data, which lies in a segment of its own, apart in the file;
        // the code's CRC field, inside that flash, goes first.
        {{"patch-image", "--elf", "whole_flash.elf"},
         R"(INFO:root:Iterating symbols, looking for prefix: __crc_section
INFO:root:Inserting CRC section for variable pair with stem: __crc_section_code = (0x00000008, 0x0000001b)
INFO:root:Updating CRC32 field @ address 0x0000001c, based on data in the range [0x00000008, 0x0000001b]. Value changes from 0xffffffff to 0xdae32e49
INFO:root:Inserting CRC section for variable pair with stem: __crc_section_flash = (0x00000000, 0x0000002b)
INFO:root:Updating CRC32 field @ address 0x0000002c, based on data in the range [0x00000000, 0x0000002b]. Value changes from 0xffffffff to 0xb6048514
INFO:root:Writing patched ELF file to patched.out
)",
         {{0x1c, 0xdae32e49}, {0x2c, 0xb6048514}}},
        {{"patch-image", "--elf", "lld_rows.elf", "-p", "__crc_section_weak"},
         R"(INFO:root:Iterating symbols, looking for prefix: __crc_section_weak
WARNING:root:Symbol: __crc_section_weak_begin, is undefined, ignoring
WARNING:root:Symbol: __crc_section_weak_end, is undefined, ignoring
WARNING:root:No symbols with prefix: __crc_section_weak found
WARNING:root:No CRC was inserted into file
INFO:root:Writing patched ELF file to patched.out
)",
         {}},
    };
    // The rows share the default output name, so each successful run replaces the patched.out of
    // the one before it, and the comparison has to happen within the same pass.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::join(c.args));
        RunResult r = sumstamp_run(dir, c.args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        // An empty field list makes with_crcs return the input unchanged, so the weak-symbol row
        // demands an output identical to its input. In the other rows a byte changed outside the
        // listed fields fails the comparison.
        EXPECT_EQ(read_bytes(dir.file("patched.out")), with_crcs(read_bytes(dir.file(c.args[2])), c.fields));
    }
}

// The fixture with 12,000 empty sections added after its own and its
// symbol table moved to the last entry, the section header table moved to
// the end of the file: an image of many sections.
std::vector<unsigned char> with_many_sections(std::vector<unsigned char> elf, uint32_t added) {
    // The view keeps the bytes as they were before the vector grows; the old header table position
    // is read from it.
    const std::vector<uint8_t> view(elf.begin(), elf.end());
    // In a 32-bit ELF header the word at offset 32 is the file offset of the section header table,
    // and the half word at offset 48 is the number of its entries. An entry is 40 bytes long,
    // which is the factor in the arithmetic below.
    const uint32_t shoff = testing::le32(view, 32);
    const uint16_t count = uint16_t(elf[48] | elf[49] << 8);
    // The new table starts at the old end of the file. The old one stays where it was, as bytes
    // that the header no longer refers to.
    const auto table = static_cast<uint32_t>(elf.size());
    elf.insert(elf.end(), elf.begin() + shoff, elf.begin() + shoff + count * 40);
    // An entry of zeros has type 0, the null type, so the added sections have no name, address or
    // contents. The last of them is the slot that receives the symbol table.
    elf.resize(elf.size() + size_t(added) * 40, 0);
    for (uint16_t i = 0; i < count; ++i) {
        const auto entry = static_cast<std::ptrdiff_t>(table + size_t(i) * 40);
        // The section type is the second word of an entry, at offset 4, and its low byte comes
        // first in this little-endian file.
        if (elf[static_cast<size_t>(entry) + 4] != 2) continue;  // SHT_SYMTAB
        // Sections keep their indexes except for the symbol table, so its link to its string table
        // and the header's index of the section name table remain right. Clearing the old entry
        // leaves just one symbol table in the image, at the very end.
        std::copy(elf.begin() + entry, elf.begin() + entry + 40, elf.end() - 40);
        std::fill(elf.begin() + entry, elf.begin() + entry + 40, 0);
    }
    // Points the header at the copied table, least significant byte first; without this a reader
    // would still find the old, short table.
    for (size_t i = 0; i < 4; ++i) elf[32 + i] = uint8_t(table >> (8 * i));
    // The count field has 16 bits, and ELF reserves section numbers from 0xff00 up for other uses,
    // so count plus added has to stay below that. With 12,000 added sections it does; larger
    // numbers need the extended numbering that a later test covers.
    const auto total = static_cast<uint16_t>(count + added);
    elf[48] = uint8_t(total);
    elf[49] = uint8_t(total >> 8);
    return elf;
}

TEST(SumstampCli, PatchImageStampsAnImageOfManySections) {
    // A symbol table past the first 9,999 sections was once not read: the
    // image had no symbols, and its regions were left unstamped with a
    // warning.
    TempDir dir;
    kit::testing::write_bytes(dir.file("many.elf"), with_many_sections(fixture(), 12000));
    RunResult r = sumstamp_run(dir, {"patch-image", "--elf", "many.elf", "-o", "many.out"});
    EXPECT_EQ(r.status, 0);
    // The same log as for the small image: the position of the symbol table must change neither
    // the regions found nor their order.
    EXPECT_EQ(r.err, PATCH_LOG + "INFO:root:Writing patched ELF file to many.out\n");
    put_fixture(dir);
    sumstamp_run(dir, {"patch-image", "--quiet", "--elf", "app.elf", "-o", "app.out"});
    const std::vector<unsigned char> stamped = read_bytes(dir.file("app.out"));
    // Adding the sections to an already stamped image must give the same bytes as stamping the
    // image that has them. This holds because with_many_sections changes nothing but the header
    // fields and the table at the end, which no CRC region of the fixture covers.
    std::vector<unsigned char> expected = with_many_sections(stamped, 12000);
    EXPECT_EQ(read_bytes(dir.file("many.out")), expected);
}

// Collects images that are readable but must not be stamped: regions that compete for the same CRC
// bytes, a region over the file's own headers, a gap between segments, a relocatable object, an
// image whose segments hold no file bytes, and an input over the size limit. Two positive cases at
// the end mark where the refusals stop.
TEST(SumstampCli, PatchImageRefusesWhatItCannotStampSoundly) {
    TempDir dir;
    for (const char* name :
         {"load_and_run.elf", "headers_in_flash.elf", "check_region.o", "crc_regions.debug", "whole_flash.elf"})
        kit::testing::write_bytes(dir.file(name), read_bytes(fixture_path(name)));
    const std::vector<unsigned char> image = fixture();
    const std::vector<uint8_t> extended =
        elfimage::testing::with_extended_numbering(std::vector<uint8_t>(image.begin(), image.end()));
    kit::testing::write_bytes(dir.file("extended.elf"), {extended.begin(), extended.end()});
    // A sparse file above the input limit: refused before it is read.
    kit::testing::write_bytes(dir.file("huge.elf"), {});
    // Extending the empty file sets its length without writing data, so the test needs no 256 MiB
    // of disk space. One byte over the limit is the smallest length above it.
    ASSERT_EQ(truncate(dir.file("huge.elf").c_str(), static_cast<off_t>(kit::MAX_INPUT_BYTES) + 1), 0);
    // In the __crc_gap row the region ends at 0x00010003; the message prints 0x00010007 because
    // the four bytes of the CRC field are part of the range that has to be backed by the file.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"patch-image", "--elf", "load_and_run.elf", "-p", "__crc_twin", "--quiet"},
         "Cannot add the following CRC sections, because of overlapping CRC write locations: "
         "{'__crc_twin_run': {'__crc_twin_load'}}\n"},
        {{"patch-image", "--elf", "headers_in_flash.elf", "-p", "__crc_phdrs", "--quiet"},
         "Cannot insert CRC for symbol: __crc_phdrs, the addresses 0x00000040 to 0x0000004f (region and CRC field) "
         "lie in the ELF header or the program header table of the file\n"},
        // Flash up to a word in a second bank: no segment holds the load
        // addresses between the banks.
        {{"patch-image", "--elf", "whole_flash.elf", "-p", "__crc_gap", "--quiet"},
         "Cannot insert CRC for symbol: __crc_gap_flash, the addresses 0x00000000 to 0x00010007 (region and CRC "
         "field) are not all file contents of one loadable segment\n"},
        {{"patch-image", "--elf", "check_region.o", "--quiet"},
         "'check_region.o': not a linked executable image (it is a relocatable object file)\n"},
        {{"patch-image", "--elf", "crc_regions.debug", "--quiet"},
         "'crc_regions.debug': not a linked executable image (no loadable segment holds bytes of the file)\n"},
        {{"patch-image", "--elf", "huge.elf"}, "cannot read 'huge.elf': it holds more than 256 MiB\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::join(c.args));
        RunResult r = sumstamp_run(dir, c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        // No row passes -o, so the default name is the one that must not appear after a refusal.
        EXPECT_FALSE(kit::testing::exists(dir.file("patched.out")));
    }

    // An image in extended section numbering (the form of more than 65,279
    // sections) is stamped as the same image in the ordinary form.
    put_fixture(dir, "plain.elf");
    // The ordinary image is stamped as the reference for the extended one. Both are derived from
    // the same fixture, so their CRCs must agree.
    RunResult plain = sumstamp_run(dir, {"patch-image", "--elf", "plain.elf", "-o", "plain.out"});
    RunResult wide = sumstamp_run(dir, {"patch-image", "--elf", "extended.elf", "-o", "extended.out"});
    EXPECT_EQ(wide.status, 0);
    EXPECT_EQ(wide.err, PATCH_LOG + "INFO:root:Writing patched ELF file to extended.out\n");
    std::vector<unsigned char> expected(extended.begin(), extended.end());
    const std::vector<unsigned char> stamped = read_bytes(dir.file("plain.out"));
    // The extended form must be as long as the ordinary one, because the loop below carries bytes
    // over at equal offsets.
    ASSERT_EQ(stamped.size(), expected.size());
    // Transfers just the bytes that stamping changed. Copying the whole stamped image would also
    // overwrite the bytes in which the two numbering forms differ, and the comparison would no
    // longer test the extended form.
    for (size_t i = 0; i < image.size(); ++i)
        if (stamped[i] != image[i]) expected[i] = stamped[i];
    EXPECT_EQ(read_bytes(dir.file("extended.out")), expected);
    EXPECT_EQ(plain.status, 0);

    // Without a region to stamp an object file ends as an image without CRC
    // symbols does: warnings, status 0.
    RunResult object = sumstamp_run(dir, {"patch-image", "--elf", "check_region.o", "-p", "__none", "-o", "o.out"});
    EXPECT_EQ(object.status, 0);
    EXPECT_EQ(object.err,
              "INFO:root:Iterating symbols, looking for prefix: __none\n"
              "WARNING:root:No symbols with prefix: __none found\n"
              "WARNING:root:No CRC was inserted into file\n"
              "INFO:root:Writing patched ELF file to o.out\n");
    EXPECT_EQ(read_bytes(dir.file("o.out")), read_bytes(fixture_path("check_region.o")));
}

// Two unusual routes for the data, the input overwritten by its own output and the image read from
// standard input, must end in the same bytes as an ordinary run from one file to another.
TEST(SumstampCli, PatchImageOverItsOwnInputAndFromStandardInput) {
    TempDir dir;
    put_fixture(dir);
    // Input and output are the same file, so the image must have been read completely before the
    // output replaces it. A program that truncated the file first would lose the bytes it is to
    // stamp.
    RunResult in_place = sumstamp_run(dir, {"patch-image", "--elf", "app.elf", "-o", "app.elf", "--quiet"});
    EXPECT_EQ(in_place.status, 0);
    EXPECT_EQ(in_place.err, "");
    // A fresh copy under another name is needed, since app.elf already holds the stamped image at
    // this point.
    put_fixture(dir, "reference.elf");
    sumstamp_run(dir, {"patch-image", "--elf", "reference.elf", "-o", "reference.out", "--quiet"});
    EXPECT_EQ(read_bytes(dir.file("app.elf")), read_bytes(dir.file("reference.out")));

    const std::vector<unsigned char> image = fixture();
    // The string is built from a pair of iterators and thus keeps the zero bytes of the image;
    // built from a C string it would end at the first of them.
    RunResult piped = sumstamp_run(dir, {"patch-image", "--elf", "-", "-o", "piped.out", "--quiet"},
                                   std::string(image.begin(), image.end()));
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(read_bytes(dir.file("piped.out")), read_bytes(dir.file("reference.out")));
}

// Follows a record from text to binary: a comment line is skipped, the value is stored least
// significant byte first, zeros fill it up to 124 bytes and the CRC takes the last four. The later
// runs cover standard input and the handling of bad tokens.
TEST(SumstampCli, GenerateUserRecord) {
    TempDir dir;
    // The comment line and the carriage returns before the line feeds must leave no trace in the
    // record: the expected bytes hold the one value and nothing else.
    kit::testing::write_text(dir.file("record.txt"), "# user record\r\n0x00000179\r\n");
    RunResult r = sumstamp_run(dir, {"generate-user-record", "--user-record-file", "record.txt"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "INFO:root:Writing binary data to user_record.bin\n");
    // 0x00000179 becomes 79 01 00 00, so just two bytes of the data differ from the zeros set
    // here. The top byte of the CRC is zero as well, which is why index 127 gets no assignment.
    std::vector<unsigned char> expected(128, 0);
    expected[0] = 0x79;
    expected[1] = 0x01;
    expected[124] = 0x9c;  // CRC 0x007e329c, least significant byte first
    expected[125] = 0x32;
    expected[126] = 0x7e;
    EXPECT_EQ(read_bytes(dir.file("user_record.bin")), expected);

    // The bare value from standard input must give the same 128 bytes as the file with its comment
    // and Windows line ends.
    RunResult piped = sumstamp_run(
        dir, {"generate-user-record", "--user-record-file", "-", "-o", "piped.bin", "--quiet"}, "0x00000179\n");
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(read_bytes(dir.file("piped.bin")), expected);

    // Here the # follows a value on the same line and is not taken as the start of a comment: it
    // and the word after it become tokens. The # has a length of one, which is odd, so it fails
    // the length check before the test for hexadecimal digits.
    RunResult verbose = sumstamp_run(
        dir, {"generate-user-record", "--verbose", "--user-record-file", "-", "-o", "v.bin"}, "01 # trailing\n");
    EXPECT_EQ(verbose.status, 1);
    EXPECT_EQ(verbose.err,
              "DEBUG:root:Converting user record data to binary: ['01', '#', 'trailing']\n"
              "DEBUG:root:Input with stripped prefixes is: ['01', '#', 'trailing']\n"
              "Input value # is invalid, length must be a multiple of two\n");
    EXPECT_FALSE(kit::testing::exists(dir.file("v.bin")));

    // Without its 0x the token has six characters, counting ESC and BEL as one each. That is an
    // even number, so it passes the length check and fails as a number. The control bytes must
    // appear escaped in both DEBUG lists and in the error.
    RunResult hostile = sumstamp_run(
        dir, {"generate-user-record", "--verbose", "--user-record-file", "-", "-o", "v.bin"}, "0x\x1b]2;t\x07 01\n");
    EXPECT_EQ(hostile.status, 1);
    EXPECT_EQ(hostile.err,
              "DEBUG:root:Converting user record data to binary: ['0x\\x1b]2;t\\x07', '01']\n"
              "DEBUG:root:Input with stripped prefixes is: ['\\x1b]2;t\\x07', '01']\n"
              "Input value 0x\\x1b]2;t\\x07 is invalid, it is not a hexadecimal number\n");
}

// Paths as a Windows user has them: folders with spaces, names with letters
// outside ASCII, for the image, its output and both files of a user record.
TEST(SumstampCli, PathsWithSpacesAndNonAsciiLetters) {
    TempDir dir;
    // The folder has to exist before put_fixture can write the image into it.
    ASSERT_EQ(mkdir(dir.file("Firmware Builds").c_str(), 0755), 0);
    const std::string image = "Firmware Builds/Prüfstand \u0433\u043e\u0442\u043e\u0432\u043e.elf";
    const std::string patched = "Firmware Builds/mit CRC \u00e9t\u00e9.elf";
    put_fixture(dir, image);
    RunResult patch = sumstamp_run(dir, {"patch-image", "--elf", image, "-o", patched});
    EXPECT_EQ(patch.status, 0);
    // The letters outside ASCII must appear in the log as they were given, unlike the control
    // characters in symbol names and tokens, which are escaped.
    EXPECT_EQ(patch.err, PATCH_LOG + "INFO:root:Writing patched ELF file to " + patched + "\n");
    RunResult verify = sumstamp_run(dir, {"verify-image", "--quiet", "--elf", patched});
    EXPECT_EQ(verify.status, 0);
    // "verdict: ok" and its newline are 12 characters. The report goes to standard output and is
    // printed under --quiet too; that option silences the log.
    EXPECT_EQ(verify.out.substr(verify.out.size() - 12), "verdict: ok\n");

    const std::string text = "Firmware Builds/Datensatz \u00fc.txt", record = "Firmware Builds/Datensatz \u00fc.bin";
    kit::testing::write_text(dir.file(text), "0x00000179\r\n");
    RunResult generate = sumstamp_run(dir, {"generate-user-record", "--user-record-file", text, "-o", record});
    EXPECT_EQ(generate.status, 0);
    EXPECT_EQ(generate.err, "INFO:root:Writing binary data to " + record + "\n");
    const std::vector<unsigned char> bytes = read_bytes(dir.file(record));
    ASSERT_EQ(bytes.size(), 128u);
    // The same CRC as in GenerateUserRecord, since the value is the same. It is read as a
    // little-endian word at offset 124, right after the padded data.
    EXPECT_EQ(testing::le32({bytes.begin(), bytes.end()}, 124), 0x007e329cu);
    RunResult check = sumstamp_run(dir, {"verify-user-record", "--quiet", record});
    EXPECT_EQ(check.status, 0);
}

// The texts are chosen for the order of the checks. 0Xab keeps its prefix because only a
// lower-case 0x is stripped, and then fails on the X. A lone 0x leaves nothing to convert. 250
// digits are 125 bytes, one too many, while 300 zeros followed by 0x report the bad token and not
// the length, so the tokens are checked before the total.
TEST(SumstampCli, GenerateUserRecordFailuresLeaveNoOutput) {
    TempDir dir;
    struct Case {
        std::string text;
        std::string err;
    } cases[] = {
        {"# only a comment\n\n", "No data found in user-record-file\n"},
        {"0x" + std::string(250, '1') + "\n",
         "Value passed to TxtHandler is too long at 125 bytes, max length is 124\n"},
        {"12 0Xab\n", "Input value 0Xab is invalid, it is not a hexadecimal number\n"},
        // Tokens come from the file and are shown printable.
        {"01 \x1b]0;t\x07\x1b[2J\n", "Input value \\x1b]0;t\\x07\\x1b[2J is invalid, it is not a hexadecimal number\n"},
        {"0x\x1b[2J\x07\n", "Input value \\x1b[2J\\x07 is invalid, length must be a multiple of two\n"},
        // Every token is checked in file order, past the 124 bytes too.
        {std::string(300, '0') + " 0x\n", "Input value 0x is invalid, it is not a hexadecimal number\n"},
        {"0x" + std::string(300, '1') + " 00\n",
         "Value passed to TxtHandler is too long at 151 bytes, max length is 124\n"},
    };
    // The text comes through standard input and no -o is given, so the default user_record.bin is
    // the file that must not appear.
    for (const Case& c : cases) {
        RunResult r = sumstamp_run(dir, {"generate-user-record", "--user-record-file", "-"}, c.text);
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_EQ(r.err, c.err) << c.text;
        EXPECT_FALSE(kit::testing::exists(dir.file("user_record.bin")));
    }
}

// --- verify-image and verify-user-record ------------------------------------

// The report of the patched fixture: the CRCs patch-image logs, in its order.
const std::string VERIFIED =
    R"(__crc_section: ok: begin 0x00000000, end 0x0000004b, stored 0x450aa027, computed 0x450aa027
__crc_section_inner: ok: begin 0x00000060, end 0x0000006b, stored 0x8a3e2244, computed 0x8a3e2244
__crc_section_outer: ok: begin 0x00000050, end 0x00000077, stored 0x2b2304ab, computed 0x2b2304ab
__crc_section_byte: ok: begin 0x0000007c, end 0x0000007c, stored 0x59bc5767, computed 0x59bc5767
__crc_section_data_image: ok: begin 0x00000084, end 0x00000097, stored 0x377e4f78, computed 0x377e4f78
verdict: ok
)";

// With a region to check, this is the single line verify-image logs at the default level. The
// results themselves go to standard output, so they can be read apart from the log.
const std::string ITERATING = "INFO:root:Iterating symbols, looking for prefix: __crc_section\n";

// Verifies the fixture before and after stamping. A failed check is status 1, with one line for
// each region on standard output and a summary on standard error.
TEST(SumstampCli, VerifyImageChecksWhatPatchImageWrote) {
    TempDir dir;
    put_fixture(dir);
    RunResult unpatched = sumstamp_run(dir, {"verify-image", "--elf", "app.elf"});
    EXPECT_EQ(unpatched.status, 1);
    // Four of the computed values are already the ones patch-image will store. The outer region
    // differs, 0xc7ddbff8 here against 0x2b2304ab after stamping, because its bytes include the
    // inner region's CRC field, which still holds 0xffffffff.
    EXPECT_EQ(unpatched.out,
              "__crc_section: FAILED: begin 0x00000000, end 0x0000004b, stored 0xffffffff, computed 0x450aa027\n"
              "__crc_section_inner: FAILED: begin 0x00000060, end 0x0000006b, stored 0xffffffff, computed 0x8a3e2244\n"
              "__crc_section_outer: FAILED: begin 0x00000050, end 0x00000077, stored 0x00000000, computed 0xc7ddbff8\n"
              "__crc_section_byte: FAILED: begin 0x0000007c, end 0x0000007c, stored 0x12345678, computed 0x59bc5767\n"
              "__crc_section_data_image: FAILED: begin 0x00000084, end 0x00000097, stored 0xffffffff, computed "
              "0x377e4f78\n"
              "verdict: FAILED (5 of 5 regions)\n");
    EXPECT_EQ(unpatched.err, ITERATING + "'app.elf' failed 5 of 5 CRC regions\n");

    EXPECT_EQ(read_bytes(dir.file("app.elf")), fixture());  // verification changes nothing

    // A fatal check, as the rest of the test reads the file this run writes.
    ASSERT_EQ(sumstamp_run(dir, {"patch-image", "--elf", "app.elf", "-o", "patched.elf", "--quiet"}).status, 0);
    RunResult patched = sumstamp_run(dir, {"verify-image", "--elf", "patched.elf"});
    EXPECT_EQ(patched.status, 0);
    EXPECT_EQ(patched.out, VERIFIED);
    EXPECT_EQ(patched.err, ITERATING);

    // From standard input, quietly, as JSON.
    const std::vector<unsigned char> bytes = read_bytes(dir.file("patched.elf"));
    RunResult json =
        sumstamp_run(dir, {"verify-image", "--elf", "-", "--json", "--quiet"}, std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.err, "");
    EXPECT_TRUE(json.out.starts_with("{\n    \"schema\": 1,\n    \"image\": \"-\",\n    \"regions\": [\n        {\n"))
        << json.out;
    // JSON gives the addresses and CRCs as decimal numbers: 80 is 0x50, 119 is 0x77, and 723715243
    // is 0x2b2304ab, the outer region's CRC in the text report.
    EXPECT_NE(json.out.find("            \"stem\": \"__crc_section_outer\",\n            \"begin\": 80,\n"
                            "            \"end\": 119,\n            \"stored\": 723715243,\n"
                            "            \"computed\": 723715243,\n            \"ok\": true\n"),
              std::string::npos)
        << json.out;
    EXPECT_TRUE(json.out.ends_with("\n    ],\n    \"verdict\": \"ok\",\n    \"failed\": 0\n}\n")) << json.out;
}

// One changed byte fails the regions that hold it, and no other: a byte of
// the inner region is also a byte of the outer region that encloses it, and
// the inner region's CRC field is part of the outer region too.
TEST(SumstampCli, VerifyImageFailsTheRegionsThatHoldAChangedByte) {
    TempDir dir;
    put_fixture(dir);
    ASSERT_EQ(sumstamp_run(dir, {"patch-image", "--elf", "app.elf", "-o", "patched.elf", "--quiet"}).status, 0);
    const std::vector<unsigned char> raw = read_bytes(dir.file("patched.elf"));
    const std::vector<uint8_t> patched(raw.begin(), raw.end());
    struct Case {
        uint32_t address;  // the byte changed, found through the program headers independently
        // The stems in the order of the report, inner before outer, since the lists are compared
        // as sequences.
        std::vector<std::string> failed;
    } cases[] = {
        {0x10, {"__crc_section"}},
        {0x55, {"__crc_section_outer"}},
        {0x64, {"__crc_section_inner", "__crc_section_outer"}},
        {0x6c, {"__crc_section_inner", "__crc_section_outer"}},  // the inner region's CRC field
        {0x7c, {"__crc_section_byte"}},
        {0x90, {"__crc_section_data_image"}},  // by its load address, the flash copy of .data
        {0x4c, {"__crc_section"}},             // a CRC field alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        // The offset is taken from the unchanged patched image. The rows alter region bytes and
        // CRC fields, not headers, so it is valid for the changed copy as well.
        const auto offset = testing::elf32_offset(patched, c.address);
        ASSERT_TRUE(offset);
        // Starts again from the patched image in each pass, so that a row sees its own change and
        // not those of the rows before it.
        std::vector<unsigned char> changed = raw;
        // Flips a single bit. A CRC-32 detects each single-bit error, so a region holding this
        // byte cannot match by chance, whatever value the byte had.
        changed[*offset] ^= 0x01;
        kit::testing::write_bytes(dir.file("changed.elf"), changed);
        RunResult r = sumstamp_run(dir, {"verify-image", "--elf", "changed.elf", "--quiet"});
        EXPECT_EQ(r.status, 1);
        std::vector<std::string> failed;
        std::istringstream lines(r.out);
        // Collects the failed stems from the report. A region line begins with the stem and a
        // colon, so the text before the first colon is the name. The final verdict line has
        // "FAILED" without a colon after it and is not picked up.
        for (std::string line; std::getline(lines, line);)
            if (line.find(": FAILED: ") != std::string::npos) failed.push_back(line.substr(0, line.find(':')));
        EXPECT_EQ(failed, c.failed) << r.out;
        EXPECT_EQ(r.err, "'changed.elf' failed " + std::to_string(c.failed.size()) + " of 5 CRC regions\n");
    }
}

// The image checks of patch-image refuse the same images with the same
// messages (status 1); an input that cannot be read or parsed is status 3.
TEST(SumstampCli, VerifyImageOnAWholeFlashRegionOverSegmentsApartInTheFile) {
    TempDir dir;
    kit::testing::write_bytes(dir.file("app.elf"), read_bytes(fixture_path("whole_flash.elf")));
    ASSERT_EQ(sumstamp_run(dir, {"patch-image", "--quiet", "--elf", "app.elf", "-o", "patched.elf"}).status, 0);
    RunResult ok = sumstamp_run(dir, {"verify-image", "--elf", "patched.elf"});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.out,
              "__crc_section_code: ok: begin 0x00000008, end 0x0000001b, stored 0xdae32e49, computed 0xdae32e49\n"
              "__crc_section_flash: ok: begin 0x00000000, end 0x0000002b, stored 0xb6048514, computed 0xb6048514\n"
              "verdict: ok\n");

    // A byte of .data's flash copy (file offset 0x2004, load address 0x24)
    // is in the whole-flash region only.
    std::vector<unsigned char> changed = read_bytes(dir.file("patched.elf"));
    changed[0x2004] ^= 0x01;
    kit::testing::write_bytes(dir.file("changed.elf"), changed);
    RunResult bad = sumstamp_run(dir, {"verify-image", "--quiet", "--elf", "changed.elf"});
    // The code region must stay ok although the file has changed, which shows that the failure is
    // tied to the region holding the byte and not to the image as a whole.
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("__crc_section_code: ok:"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("__crc_section_flash: FAILED:"), std::string::npos) << bad.out;
    EXPECT_EQ(bad.err, "'changed.elf' failed 1 of 2 CRC regions\n");
}

// Separates the two kinds of failure by exit status: 1 when the image was read but its regions are
// refused, absent or wrong, 3 when the input cannot be opened, read or parsed. Standard output
// stays empty unless a verdict was reached.
TEST(SumstampCli, VerifyImageRefusalsAndInputs) {
    TempDir dir;
    put_fixture(dir);
    std::vector<unsigned char> truncated = fixture();
    truncated.resize(0x2010);
    kit::testing::write_bytes(dir.file("truncated.elf"), truncated);
    kit::testing::write_text(dir.file("notes.txt"), "not an image\n");
    // With the prefix __none, verify-image fails with status 1, whereas patch-image treats the
    // same situation as a warning with status 0. An image without regions has nothing that could
    // confirm it.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"-p", "__crc_bss"},
         1,
         "",
         "INFO:root:Iterating symbols, looking for prefix: __crc_bss\n"
         "Cannot insert CRC for symbol: __crc_bss, the addresses 0x20000018 to 0x20000023 (region and CRC field) are "
         "not all file contents of one loadable segment\n"},
        {{"-p", "__crc_overlap", "--quiet"},
         1,
         "",
         "Cannot add the following CRC sections, because of overlapping CRC write locations: "
         "{'__crc_overlap_b': {'__crc_overlap_a'}}\n"},
        {{"-p", "__crc_backwards", "--quiet"},
         1,
         "",
         "Beginning comes before end for symbol: __crc_backwards_bad = (0x30, 0x2f)\n"},
        {{"-p", "__none"},
         1,
         "verdict: FAILED (no CRC regions found)\n",
         "INFO:root:Iterating symbols, looking for prefix: __none\nWARNING:root:No symbols with prefix: __none found\n"
         "'app.elf': no CRC regions found\n"},
        {{"--elf", "truncated.elf"}, 3, "", "'truncated.elf': the section header table lies outside the file\n"},
        {{"--elf", "notes.txt"}, 3, "", "'notes.txt': not an ELF file\n"},
        {{"--elf", "missing.elf"}, 3, "", "cannot open 'missing.elf': No such file or directory\n"},
        {{"--elf", "."}, 3, "", "cannot read '.': Is a directory\n"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"verify-image"};
        // Rows that begin with --elf bring their own input; the others are run on app.elf. The
        // test looks at the first argument only, so a row with its own input has to put --elf
        // first.
        if (c.args.front() != "--elf") args.insert(args.end(), {"--elf", "app.elf"});
        args.insert(args.end(), c.args.begin(), c.args.end());
        RunResult r = sumstamp_run(dir, args);
        EXPECT_EQ(r.status, c.status) << testing::join(args);
        EXPECT_EQ(r.out, c.out) << testing::join(args);
        EXPECT_EQ(r.err, c.err) << testing::join(args);
    }

    RunResult help = sumstamp_run(dir, {"verify-image", "-h"});
    EXPECT_EQ(help.status, 0);
    // Only the usage at the beginning and the start of the exit status section are compared, so
    // the option texts between them can change without touching this test.
    EXPECT_EQ(help.out.substr(0, VERIFY_USAGE.size()), VERIFY_USAGE);
    EXPECT_NE(help.out.find("\nexit status:\n  0  every region's stored CRC is the CRC of its bytes\n"),
              std::string::npos)
        << help.out;
}

// Starts from a record the program generated, damages copies of it and checks the report for each.
// The size is checked first; for a record of another length the CRC is reported as not checked and
// does not count as a second failure.
TEST(SumstampCli, VerifyUserRecord) {
    TempDir dir;
    kit::testing::write_text(dir.file("record.txt"), "0x12345678 0x0002\n");
    ASSERT_EQ(sumstamp_run(dir, {"generate-user-record", "--user-record-file", "record.txt", "--quiet"}).status, 0);
    const std::vector<unsigned char> record = read_bytes(dir.file("user_record.bin"));
    ASSERT_EQ(record.size(), 128u);
    // Computed here with zlib over the 124 data bytes and not read from the record, so the ok row
    // also confirms the CRC that generate-user-record stored.
    const uint32_t crc = testing::zlib_crc(record.data(), 124);
    const std::string crcText = kit::log::format("0x%08x", static_cast<unsigned>(crc));
    // Writes a changed copy of the record and returns its name, so a row of the table can create
    // its own file where it names it. The files exist as soon as the table has been initialized,
    // before the loop starts, and `record` itself stays intact.
    auto variant = [&](const std::string& name, std::function<void(std::vector<unsigned char>&)> change) {
        std::vector<unsigned char> bytes = record;
        change(bytes);
        kit::testing::write_bytes(dir.file(name), bytes);
        return name;
    };
    // The CRC is stored least significant byte first, so byte 127 is its top byte: flipping bit 0
    // there shows up as stored crc ^ 0x01000000, while the computed value stays the same. Flipping
    // a data byte does the opposite, leaving the stored value and changing the computed one.
    struct Case {
        std::string file;
        int status;
        std::string out;
    } cases[] = {
        {"user_record.bin", 0,
         "size: ok: 128 bytes\ncrc32: ok: stored " + crcText + ", computed " + crcText +
             " over bytes 0 to 123\nverdict: ok\n"},
        {variant("data.bin", [](auto& b) { b[5] ^= 0x80; }), 1,
         "size: ok: 128 bytes\ncrc32: FAILED: stored " + crcText + ", computed " +
             kit::log::format("0x%08x", static_cast<unsigned>([&] {
                                  // Repeats the change made to data.bin on a second copy to get
                                  // the CRC the program should compute for it. The two edits have
                                  // to be kept alike.
                                  std::vector<unsigned char> b = record;
                                  b[5] ^= 0x80;
                                  return testing::zlib_crc(b.data(), 124);
                              }())) +
             " over bytes 0 to 123\nverdict: FAILED (1 check)\n"},
        {variant("crc.bin", [](auto& b) { b[127] ^= 0x01; }), 1,
         "size: ok: 128 bytes\ncrc32: FAILED: stored " +
             kit::log::format("0x%08x", static_cast<unsigned>(crc ^ 0x01000000u)) + ", computed " + crcText +
             " over bytes 0 to 123\nverdict: FAILED (1 check)\n"},
        {variant("short.bin", [](auto& b) { b.pop_back(); }), 1,
         "size: FAILED: 127 bytes, expected 128\ncrc32: not checked: the record is not 128 bytes long\n"
         "verdict: FAILED (1 check)\n"},
        {variant("long.bin", [](auto& b) { b.push_back(0); }), 1,
         "size: FAILED: 129 bytes, expected 128\ncrc32: not checked: the record is not 128 bytes long\n"
         "verdict: FAILED (1 check)\n"},
        {variant("empty.bin", [](auto& b) { b.clear(); }), 1,
         "size: FAILED: 0 bytes, expected 128\ncrc32: not checked: the record is not 128 bytes long\n"
         "verdict: FAILED (1 check)\n"},
    };
    for (const Case& c : cases) {
        RunResult r = sumstamp_run(dir, {"verify-user-record", c.file});
        EXPECT_EQ(r.status, c.status) << c.file;
        EXPECT_EQ(r.out, c.out) << c.file;
        // Each failing row expects exactly one failed check, whether it is the size or the CRC, so
        // the summary line is the same apart from the file name.
        EXPECT_EQ(r.err, c.status == 0 ? "" : "'" + c.file + "' failed 1 check\n") << c.file;
    }

    RunResult missing = sumstamp_run(dir, {"verify-user-record", "missing.bin"});
    // As for verify-image, an input that cannot be opened is status 3 and not the 1 of a failed
    // check, so a script can tell a bad record from an absent one.
    EXPECT_EQ(missing.status, 3);
    EXPECT_EQ(missing.err, "cannot open 'missing.bin': No such file or directory\n");

    // The record is passed through standard input, which is why the report names its file as "-".
    // The detail texts are those of the plain report without the leading check name and result.
    RunResult json =
        sumstamp_run(dir, {"verify-user-record", "-", "--json"}, std::string(record.begin(), record.end()));
    EXPECT_EQ(json.status, 0);
    EXPECT_EQ(json.out,
              "{\n    \"schema\": 1,\n    \"file\": \"-\",\n    \"checks\": [\n        {\n"
              "            \"check\": \"size\",\n            \"result\": \"ok\",\n"
              "            \"detail\": \"128 bytes\"\n        },\n        {\n"
              "            \"check\": \"crc32\",\n            \"result\": \"ok\",\n"
              "            \"detail\": \"stored " +
                  crcText + ", computed " + crcText +
                  " over bytes 0 to 123\"\n        }\n    ],\n    \"verdict\": \"ok\",\n    \"failed\": 0\n}\n");
}

}  // namespace
}  // namespace sumstamp

namespace sumstamp {
namespace {

// Calls run inside the test process instead of starting the program, because the started program
// answers an empty argument list with the help text and status 0 before this error could be seen.
TEST(SumstampApp, EmptyArgumentListIsAMissingSubcommand) {
    // The help for a run without arguments belongs to the program start;
    // `run` itself treats an empty list as a usage error.
    try {
        run(std::vector<std::string>{});
        // Reached only if run returns normally. It is expected to leave by throwing kit::Exit,
        // which carries the status and the texts for both output streams, so nothing has to be
        // captured here.
        FAIL() << "no usage error";
    } catch (const kit::Exit& exit) {
        EXPECT_EQ(exit.status, 2);
        EXPECT_EQ(exit.out, "");
        EXPECT_EQ(exit.err, TOP_USAGE + "Sumstamp: error: the following arguments are required: use_case\n");
    }
}

}  // namespace
}  // namespace sumstamp

/*
 * Checks the boundary lookup and the combined build's application range by calling the functions
 * directly, without starting the program. The lookup tests write a small boundary file into a
 * temporary directory, read it through one of the two file forms and compare the value text or the
 * error message. A separate table feeds value texts straight to the number parser, so a failure
 * shows whether finding the text or reading the number went wrong.
 */
#include "imagewright/imagewright_app.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/error.hpp"
#include "platform/testing/run_program.hpp"
#include "platform/testing/error_text.hpp"

namespace {

using kit::testing::error_text;
using namespace imagewright;
using kit::testing::TempDir;

TEST(BoundaryLookup, IarForm) {
    struct Case {
        const char* what;
        std::string text;
        std::string value;  // or the error
    };
    // A matching line has exactly two tokens: "-D TAVRO_STACK0_START=0x1 x" has three and is
    // skipped, so the answer is the next line's 0x2. The value comes back as raw text, which is
    // why "0x3=4" passes at this stage.
    const std::vector<Case> cases = {
        {"two tokens", "--config_def TAVRO_STACK0_START=0x1EFFFF\n", "0x1EFFFF"},
        {"first match wins; blank and other lines skipped",
         "\n--config_def OTHER=1\n-D TAVRO_STACK0_START=0x38000\n-D TAVRO_STACK0_START=0x1\n", "0x38000"},
        {"a third token skips the line", "-D TAVRO_STACK0_START=0x1 x\n-D TAVRO_STACK0_START=0x2\n", "0x2"},
        {"value is all after the first '='", "-D TAVRO_STACK0_START=0x3=4\n", "0x3=4"},
        {"the key must match whole", "-D TAVRO_STACK0_START_X=0x1\n-D XTAVRO_STACK0_START=0x1\n",
         "Unable to find string TAVRO_STACK0_START in bd.txt"},
        {"a token without '=' holds no key", "-D TAVRO_STACK0_START\n",
         "Unable to find string TAVRO_STACK0_START in bd.txt"},
        {"the key as the first token does not count", "TAVRO_STACK0_START=0x1 y\n",
         "Unable to find string TAVRO_STACK0_START in bd.txt"},
        {"tabs and CR LF", "-D\tTAVRO_STACK0_START=0x40\r\n", "0x40"},
        {"empty file", "", "Unable to find string TAVRO_STACK0_START in bd.txt"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kit::testing::write_text(dir.file("bd.txt"), c.text);
        // Value or error message, either outcome ends up here, so one table column can hold both.
        std::string got;
        try {
            got = getBoundary(dir.file("bd.txt"), "TAVRO_STACK0_START");
        } catch (const kit::Error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.value);
    }
}

TEST(BoundaryLookup, ZeloForm) {
    struct Case {
        std::string text;
        std::string value;
    };
    // The prefix "--define=TAVRO_STACK0_START=" is 28 characters long. With two blanks before it,
    // character 28 of the line is the last T of the key, which gives "T=0x38000".
    const std::vector<Case> cases = {
        {"--define=TAVRO_STACK0_START=0x38000\n", "0x38000"},
        {"-O2\n--define=TAVRO_STACK0_START=0x38000\n--define=TAVRO_STACK0_START=0x1\n", "0x38000"},
        // The value starts at character 28 wherever the prefix lies.
        {"  --define=TAVRO_STACK0_START=0x38000", "T=0x38000"},
        {"--define=TAVRO_STACK0_START", "Unable to find string --define=TAVRO_STACK0_START in bd.txt"},
        {"-DTAVRO_STACK0_START=0x1\n", "Unable to find string --define=TAVRO_STACK0_START in bd.txt"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        kit::testing::write_text(dir.file("bd.txt"), c.text);
        std::string got;
        try {
            got = getBoundary_ZELO(dir.file("bd.txt"));
        } catch (const kit::Error& e) {
            got = e.what();
        }
        EXPECT_EQ(got, c.value);
    }
    // The carriage return of a CR LF line must not spoil the number, neither in the direct call
    // nor through the projType choice.
    kit::testing::write_text(dir.file("bd.txt"), "--define=TAVRO_STACK0_START=0x38000\r\n");
    EXPECT_EQ(getAddress_ZELO(dir.file("bd.txt")), 0x38000u);
    EXPECT_EQ(lookupBoundary("zelo", dir.file("bd.txt")), 0x38000u);
    // Only the exact lower-case "zelo" chooses the zelo form.
    EXPECT_EQ(error_text([&] { lookupBoundary("ZELO", dir.file("bd.txt")); }),
              "Unable to find string TAVRO_STACK0_START in bd.txt");
}

TEST(BoundaryLookup, HexadecimalValues) {
    // The value is 64 bits wide so that -1 can mark a refusal while 0xFFFFFFFF, the largest 32-bit
    // address, stays an ordinary result.
    struct Case {
        std::string text;
        int64_t value;  // -1: refused
    };
    const std::vector<Case> cases = {
        {"0x1EFFFF", 0x1EFFFF},
        {"0X38000", 0x38000},
        {"38000", 0x38000},
        {" 0xabc \r\n", 0xABC},
        {"0xFFFFFFFF", 0xFFFFFFFF},
        {"0x100000000", -1},
        {"", -1},
        {"0x", -1},
        {"0x12 3", -1},
        {"-0x1", -1},
        {"+1", -1},
        {"0x1G", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.value < 0) {
            EXPECT_THROW(parseBoundaryValue(c.text, "bd.txt"), kit::Error);
        } else {
            EXPECT_EQ(parseBoundaryValue(c.text, "bd.txt"), static_cast<uint32_t>(c.value));
        }
    }
    // The message shows the value without its surrounding blanks and the file without its
    // directory.
    EXPECT_EQ(error_text([] { parseBoundaryValue(" 0xZ ", "dir/bd.txt"); }),
              "Boundary value '0xZ' in bd.txt is not a hexadecimal number");
}

// The stack range, the merge's length and the refusal of a boundary above
// the stack range are the end-to-end tests' (ImagewrightCombined); a
// boundary at 0 leaves the merge no application bytes.
TEST(CombinedRanges, ABoundaryAtZeroLeavesNoApplicationRange) { EXPECT_EQ(getAppRange(0), std::nullopt); }

}  // namespace

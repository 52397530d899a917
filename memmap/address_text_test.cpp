/*
 * Runs the @-address parser over two tables: texts with the runs they must give, and faulty texts
 * with the exact error message expected. Each row is traced by its label or text, and a failed
 * EXPECT lets the later rows run.
 */
#include "memmap/address_text.hpp"

#include <gtest/gtest.h>

#include "memmap/testing/print_run.hpp"
#include "platform/testing/error_text.hpp"

namespace {

using MapRun = kit::memmap::Run;
using kit::testing::error_text;
namespace text = kit::memmap::address_text;

TEST(AddressTextParse, SectionsFillFromTheirAddress) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<MapRun> runs;
    };
    // Touching or agreeing sections must merge into one run: "@0E" fills 0x0E and 0x0F, which
    // meets the data at 0x10, so four bytes start at 0x0E. In the repeats row, 0x11 and 0x12 are
    // given twice with equal values.
    const Case cases[] = {
        {"two sections, lines run on",
         "@1000\n01 02 03\n04\n@2000\nAA BB\nq\n",
         {{0x1000, {1, 2, 3, 4}}, {0x2000, {0xAA, 0xBB}}}},
        {"sections out of order and touching", "@10\n03 04\n@0E\n01 02\nq\n", {{0x0E, {1, 2, 3, 4}}}},
        {"repeats agreeing", "@10\n01 02 03\n@11\n02 03 04\nq\n", {{0x10, {1, 2, 3, 4}}}},
        {"long address with leading zeros, lower case, tabs, CR LF",
         "\r\n@000000038000\r\n\tab  cd\t\r\n\r\nQ\r\n\r\n",
         {{0x38000, {0xAB, 0xCD}}}},
        {"the top of the space", "@FFFFFFFE\nFE FF\nq\n", {{0xFFFFFFFE, {0xFE, 0xFF}}}},
        {"an address line without data", "@100\n@200\n5A\nq\n", {{0x200, {0x5A}}}},
        {"only the end line", "q\n", {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text::parse(c.text, "app.txt").runs(), c.runs);
    }
}

TEST(AddressTextParse, FaultsNameTheFileAndTheLine) {
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {"@10\n01 0G\nq\n", "'app.txt': line 2: non-hex character 'G'"},
        {"@1x0\nq\n", "'app.txt': line 1: non-hex character 'x'"},
        {"@\nq\n", "'app.txt': line 1: address line without an address"},
        {"@100000000\n01\nq\n", "'app.txt': line 1: address past 0xFFFFFFFF"},
        {"@FFFFFFFF\n01 02\nq\n", "'app.txt': line 2: data runs past address 0xFFFFFFFF"},
        {"@10\n01 2\nq\n", "'app.txt': line 2: a byte needs two hex digits"},
        {"@10\n0102\nq\n", "'app.txt': line 2: bytes must be separated by blanks"},
        {"@10\n01 02G\nq\n", "'app.txt': line 2: non-hex character 'G'"},
        {"@10\n01\x1b\nq\n", "'app.txt': line 2: non-hex character \\x1b"},
        {"\n01 02\nq\n", "'app.txt': line 2: data before the first address line"},
        {"@10\n01 02\n", "'app.txt': missing end line 'q'"},
        {"@10\n01\nq\n\n@20\n", "'app.txt': line 5: text after the end line 'q'"},
        {"@10\n01\nq\nq\n", "'app.txt': line 4: text after the end line 'q'"},
        {"@10\n01 02 03\n@0F\n09 01 02 04\nq\n", "'app.txt': address 0x12 is given 0x03 on line 2 and 0x04 on line 4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_text([&] { text::parse(c.text, "app.txt"); }), c.message);
    }
}

}  // namespace

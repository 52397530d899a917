/*
 * Checks the reader against small S-record texts and the writer against the exact text it should
 * give. A builder makes records whose count and checksum agree with their contents, so a parse
 * case can be stated as addresses and bytes; faults are spelled out as literals or come from sound
 * records put in the wrong place. The cases sit in tables, and a trace names the failing one. Both
 * writer tests also parse their text back and expect the runs they started from.
 */
#include "memmap/srecord.hpp"

#include <gtest/gtest.h>

#include "memmap/testing/print_run.hpp"
#include "platform/testing/error_text.hpp"

namespace {

using kit::memmap::MemoryMap;
using MapRun = kit::memmap::Run;
using kit::testing::error_text;
namespace srec = kit::memmap::srecord;
using Bytes = std::vector<uint8_t>;

// One record with its byte count and checksum computed: 'S', type, count,
// address (of the type's width), data, checksum.
std::string record(char type, uint32_t address, const Bytes& data) {
    static const char hex[] = "0123456789ABCDEF";
    // S2, S6 and S8 carry three address bytes, S3 and S7 four, and the rest two. For S5 and S6 the
    // address field holds the record count, so the callers pass that count as `address`.
    const size_t width = type == '2' || type == '6' || type == '8' ? 3 : type == '3' || type == '7' ? 4 : 2;
    std::string line = std::string("S") + type;
    uint8_t sum = 0;
    // Each byte goes out as two digits and into the running sum, so the sum covers the count,
    // address and data but not the 'S' and the type.
    auto put = [&](uint8_t b) {
        line += hex[b >> 4];
        line += hex[b & 0xF];
        sum = static_cast<uint8_t>(sum + b);
    };
    // The count includes the address, the data and the checksum byte. It must fit one byte, so an
    // S3 record can take at most 250 data bytes here.
    put(static_cast<uint8_t>(width + data.size() + 1));
    // Highest address byte first: 0x38000 in an S2 record goes out as 03 80 00.
    for (size_t k = width; k-- > 0;) put(static_cast<uint8_t>(address >> (8 * k)));
    for (auto b : data) put(b);
    // The checksum is the ones' complement of the sum's low byte. For an S1 record at 0x10 with
    // data 1, 2 the bytes 05 00 10 01 02 add up to 0x18, so E7 ends the line. The argument is
    // worked out before `put` adds to the sum.
    put(static_cast<uint8_t>(~sum));
    return line + "\n";
}

TEST(SRecordParse, ReadsEveryAddressWidth) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<MapRun> runs;
    };
    // The S5 count of 2 leaves out the S0 header. In the mixed case both the S3 and the S2 record
    // give 0x11 the value 6, so they join into one run 5, 6, 7 at 0x10, while 0x08 stays a run of
    // its own. A record without data leaves no empty run behind.
    const Case cases[] = {
        {"S1 with header, count and S9",
         record('0', 0, {'h', 'i'}) + record('1', 0x1000, {1, 2, 3}) + record('1', 0x1003, {4}) + record('5', 2, {}) +
             record('9', 0, {}),
         {{0x1000, {1, 2, 3, 4}}}},
        {"S2 and S8", record('2', 0x38000, {0xAA, 0xBB}) + record('8', 0x38000, {}), {{0x38000, {0xAA, 0xBB}}}},
        {"S3 at the top of the space, S6 count, S7",
         record('3', 0xFFFFFFFE, {7, 8}) + record('6', 1, {}) + record('7', 0, {}),
         {{0xFFFFFFFE, {7, 8}}}},
        {"no end record, as converters write", record('3', 0x20, {9}), {{0x20, {9}}}},
        {"widths mixed, out of order, repeats agreeing",
         record('3', 0x10, {5, 6}) + record('1', 0x08, {1}) + record('2', 0x11, {6, 7}),
         {{0x08, {1}}, {0x10, {5, 6, 7}}}},
        {"CR LF, blank lines, lower-case digits and trailing blanks",
         "\r\n  \nS1050010abcd72\r\n\nS9030000FC \t\r\n\n",
         {{0x10, {0xAB, 0xCD}}}},
        {"a record without data bytes", record('1', 0x10, {}) + record('1', 0x11, {1}), {{0x11, {1}}}},
        {"header only", record('0', 0, {}), {}},
        {"empty", "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(srec::parse(c.text, "app.s19").runs(), c.runs);
    }
}

TEST(SRecordParse, FaultsNameTheFileAndTheLine) {
    const std::string good = record('1', 0x10, {1, 2});
    struct Case {
        std::string text;
        std::string message;
    };
    const Case cases[] = {
        {good + ":020000040000FA\n", "'app.s19': line 2: record does not start with 'S'"},
        {"S", "'app.s19': line 1: truncated record"},
        {"S4030000FC\n", "'app.s19': line 1: unknown record type S4"},
        {"SX030000FC\n", "'app.s19': line 1: unknown record type SX"},
        {"S\x01"
         "030000FC\n",
         "'app.s19': line 1: unknown record type S\\x01"},
        {"S1050010010Z\n", "'app.s19': line 1: non-hex character 'Z'"},
        {"S105001001020\n", "'app.s19': line 1: truncated record"},
        {"S10500100102E\n", "'app.s19': line 1: truncated record"},
        {"S1050010010\n", "'app.s19': line 1: truncated record"},
        {"S10500100102E7FF\n", "'app.s19': line 1: record is longer than its byte count says"},
        {"S1050010010200\n", "'app.s19': line 1: checksum mismatch"},
        {"S2030000FC\n", "'app.s19': line 1: byte count too small for an S2 record"},
        {"S1\n", "'app.s19': line 1: truncated record"},
        {record('3', 0xFFFFFFFF, {1, 2}), "'app.s19': line 1: data runs past address 0xFFFFFFFF"},
        {good + record('5', 2, {}), "'app.s19': line 2: count record says 2 data records, the file has 1 before it"},
        {good + good + record('6', 1, {}),
         "'app.s19': line 3: count record says 1 data records, the file has 2 before it"},
        {record('5', 0, {1}), "'app.s19': line 1: count record with data"},
        {record('9', 0, {1}), "'app.s19': line 1: start address record with data"},
        {good + record('9', 0, {}) + "\n" + good, "'app.s19': line 4: text after the end record"},
        {good + record('7', 0, {}) + record('7', 0, {}), "'app.s19': line 3: text after the end record"},
        {record('1', 0x10, {1, 2, 3}) + record('1', 0x0F, {9, 1, 2, 4}) + record('1', 0x12, {5}),
         "'app.s19': address 0x12 is given 0x03 on line 1 and 0x04 on line 2"},
        {record('3', 0x100, {1}) + record('3', 0x50, {2}) + record('1', 0x100, {7}),
         "'app.s19': address 0x100 is given 0x01 on line 1 and 0x07 on line 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_text([&] { srec::parse(c.text, "app.s19"); }), c.message);
    }
}

// A record followed right by its line end is taken by the length its count
// gives; every other line is read as a whole line. Both must agree on what a
// line is, where it ends and what is wrong with it.
TEST(SRecordParse, LineEndsAndLengths) {
    const std::string good = record('1', 0x10, {1, 2});
    const std::string bare = good.substr(0, good.size() - 1);  // without its line end
    std::string bad_sum = record('1', 0x12, {3});
    // The character before the LF is the checksum's last digit. Swapping it for a different digit
    // keeps the length right, so the checksum is the one thing wrong.
    bad_sum[bad_sum.size() - 2] = bad_sum[bad_sum.size() - 2] == '0' ? '1' : '0';
    struct Case {
        const char* what;
        std::string text;
        std::string message;  // empty: the text parses to 1, 2 at 0x10
    };
    // The two misplaced line ends are built to tempt a reader that trusts the count: in
    // "S105\n000000000\n" the ten characters after the count include the first LF, and another LF
    // stands just where the record would end. The NUL case passes its length, as a plain C string
    // would stop at the NUL.
    const Case cases[] = {
        {"CR LF", bare + "\r\n" + record('9', 0, {}), ""},
        {"blanks before the line end", bare + " \t\n", ""},
        {"CR CR LF", bare + "\r\r\n", ""},
        {"the last line without its line end", bare, ""},
        {"a CR alone is no line end", bare + "\r" + record('9', 0, {}), "'app.s19': line 1: non-hex character \\x0d"},
        {"a line end within the length the count gives", "S105\n000000000\n", "'app.s19': line 1: truncated record"},
        {"a line end for the type", "S\n0500100102E7\n", "'app.s19': line 1: truncated record"},
        {"a NUL where the line end would be", bare + std::string("\0\n", 2),
         "'app.s19': line 1: non-hex character \\x00"},
        {"lines counted across blank ones and CR LF", bare + "\r\n \n\n" + bad_sum,
         "'app.s19': line 4: checksum mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The parentheses around the expected vector keep the commas in its braces from splitting
        // the macro's arguments.
        if (c.message.empty())
            EXPECT_EQ(srec::parse(c.text, "app.s19").runs(), (std::vector<MapRun>{{0x10, {1, 2}}}));
        else
            EXPECT_EQ(error_text([&] { srec::parse(c.text, "app.s19"); }), c.message);
    }
}

TEST(SRecordWrite, HeaderDataCountAndStart) {
    Bytes long_run(40);
    for (size_t i = 0; i < long_run.size(); ++i) long_run[i] = static_cast<uint8_t>(i);
    // The 40-byte run needs two records, split 32 bytes from its start and not at a round address:
    // 32 bytes at 0x1FFF0 (count 0x25 = 4 + 32 + 1), then 8 at 0x20010. With the two single bytes
    // that makes four data records, the 0004 in the S5 line.
    const MemoryMap map = MemoryMap::from_pieces({{0x10, {0xAB}}, {0x1FFF0, long_run}, {0xFFFFFFFF, {0x5A}}});
    const std::string expected = R"(S0030000FC
S30600000010AB3E
S3250001FFF0000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1FFA
S30D000200102021222324252627C4
S306FFFFFFFF5AA3
S5030004F8
S70500000000FA
)";
    const std::string text = srec::to_text(map);
    EXPECT_EQ(text, expected);
    EXPECT_LT(text.capacity() - text.size(), 16u) << "the text outgrew what was reserved for it";
    EXPECT_EQ(srec::parse(text, "w.srec").runs(), map.runs());
    EXPECT_EQ(srec::to_text(MemoryMap{}), "S0030000FC\nS5030000FC\nS70500000000FA\n");
}

TEST(SRecordWrite, CountsPast65535RecordsInAnS6) {
    // At 32 bytes a record this run fills 65,536 records, one more than the 16-bit field of an S5
    // can hold.
    const MemoryMap map = MemoryMap::from_pieces({{0, Bytes(size_t{65536} * 32, 0x42)}});
    const std::string text = srec::to_text(map);
    // The last 28 characters are the S6 line (13 with its LF) and the S7 line (15). The count
    // 65,536 shows as 010000.
    EXPECT_EQ(text.substr(text.size() - 28), "S604010000FA\nS70500000000FA\n");
    EXPECT_EQ(srec::parse(text, "big.srec").runs(), map.runs());
}

}  // namespace

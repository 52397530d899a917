#include "memmap/intelhex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <memory>

#include "memmap/record_text.hpp"
#include "memmap/testing/print_run.hpp"
#include "platform/bytes.hpp"
#include "platform/fileio.hpp"
#include "platform/error.hpp"
#include "platform/testing/run_program.hpp"
#include "platform/testing/error_text.hpp"

namespace {

using kit::memmap::MemoryMap;
using kit::testing::error_text;
using HexRun = kit::memmap::Run;

using Bytes = std::vector<uint8_t>;

// One record with its checksum computed: ":" count offset type data checksum.
std::string record(uint8_t type, uint16_t offset, const Bytes& data) {
    static const char hex[] = "0123456789ABCDEF";
    std::string line = ":";
    uint8_t sum = 0;
    auto put = [&](uint8_t b) {
        line += hex[b >> 4];
        line += hex[b & 0xF];
        sum = static_cast<uint8_t>(sum + b);
    };
    put(static_cast<uint8_t>(data.size()));
    put(static_cast<uint8_t>(offset >> 8));
    put(static_cast<uint8_t>(offset));
    put(type);
    for (auto b : data) put(b);
    put(static_cast<uint8_t>(-sum));
    return line + "\n";
}
std::string data(uint16_t offset, const Bytes& bytes) { return record(0x00, offset, bytes); }
std::string linear(uint16_t upper) {
    return record(0x04, 0, {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)});
}
std::string segment(uint16_t paragraph) {
    return record(0x02, 0, {static_cast<uint8_t>(paragraph >> 8), static_cast<uint8_t>(paragraph)});
}
const std::string END = ":00000001FF\n";

MemoryMap map_of(std::vector<HexRun> runs) { return MemoryMap::from_pieces(std::move(runs)); }

TEST(IntelHexParse, BuildsSortedJoinedRuns) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<HexRun> runs;
    };
    const std::vector<Case> cases = {
        {"records in order join into one run", data(0x0000, {1, 2}) + data(0x0002, {3}) + END, {{0, {1, 2, 3}}}},
        {"a gap starts a new run", data(0x0000, {1}) + data(0x0010, {2}) + END, {{0, {1}}, {0x10, {2}}}},
        {"extended linear address", linear(0x0003) + data(0x8000, {9}) + END, {{0x38000, {9}}}},
        {"extended segment address", segment(0x1000) + data(0x0004, {7}) + END, {{0x10004, {7}}}},
        {"out of order, a record may repeat what earlier ones gave",
         data(0x0010, {5, 6}) + data(0x0000, {1, 2}) + data(0x0011, {6, 7}) + data(0x0000, {1}) + END,
         {{0, {1, 2}}, {0x10, {5, 6, 7}}}},
        {"out of order records that touch are joined",
         data(0x0002, {3}) + data(0x0000, {1, 2}) + END,
         {{0, {1, 2, 3}}}},
        {"CR LF line ends, blank lines and lower-case digits",
         "\r\n:0100000041be\r\n\r\n:00000001ff\r\n",
         {{0, {0x41}}}},
        {"start address records are accepted",
         record(0x03, 0, {0, 0, 1, 2}) + record(0x05, 0, {0, 0, 1, 2}) + data(0, {1}) + END,
         {{0, {1}}}},
        {"everything after the end-of-file record is ignored", data(0, {1}) + END + "garbage\n", {{0, {1}}}},
        {"empty data records add nothing", data(0x0005, {}) + END, {}},
        {"empty file", "", {}},
        {"white space only", " \n\r\n", {}},
        {"data ending exactly at 0xFFFFFFFF", linear(0xFFFF) + data(0xFFFE, {1, 2}) + END, {{0xFFFFFFFE, {1, 2}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kit::memmap::intelhex::parse(c.text, "t.hex").runs(), c.runs);
    }
}

// Under a segment address a record wraps to the start of its 64 KiB segment;
// under a linear address, or none, it runs on past offset 0xFFFF.
TEST(IntelHexParse, SegmentAddressesWrapWithinTheirSegment) {
    struct Case {
        const char* what;
        std::string text;
        std::vector<HexRun> runs;
    };
    const std::vector<Case> cases = {
        {"a record crossing offset 0xFFFF under 02 continues at the segment's base",
         segment(0x1000) + data(0xFFFE, {1, 2, 3, 4}) + END,
         {{0x10000, {3, 4}}, {0x1FFFE, {1, 2}}}},
        {"the highest segment wraps to 0xFFFF0",
         segment(0xFFFF) + data(0xFFFF, {1, 2}) + END,
         {{0xFFFF0, {2}}, {0x10FFEF, {1}}}},
        {"a record ending at offset 0xFFFF does not wrap",
         segment(0x1000) + data(0xFFFE, {1, 2}) + END,
         {{0x1FFFE, {1, 2}}}},
        {"under 04 a record runs on past offset 0xFFFF",
         linear(0x0001) + data(0xFFFE, {1, 2, 3, 4}) + END,
         {{0x1FFFE, {1, 2, 3, 4}}}},
        {"with no address record likewise", data(0xFFFE, {1, 2, 3, 4}) + END, {{0xFFFE, {1, 2, 3, 4}}}},
        {"a 04 record after a 02 record ends the wrapping",
         segment(0x1000) + linear(0x0001) + data(0xFFFF, {1, 2}) + END,
         {{0x1FFFF, {1, 2}}}},
        {"a wrapped piece may repeat bytes given before",
         segment(0x1000) + data(0x0000, {3, 4}) + data(0xFFFE, {1, 2, 3, 4}) + END,
         {{0x10000, {3, 4}}, {0x1FFFE, {1, 2}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(kit::memmap::intelhex::parse(c.text, "t.hex").runs(), c.runs);
    }
}

// Two records that give one address different values: the first record in
// file order that contradicts an earlier one is named, at its first such byte,
// with the first line that gave the address its value.
TEST(IntelHexParse, ConflictingDataNamesTheAddressAndBothLines) {
    struct Case {
        const char* what;
        std::string text;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"a record in address order that starts inside the one before", data(0x0000, {1, 2}) + data(0x0001, {5}) + END,
         "'app.hex': address 0x1 is given 0x02 on line 1 and 0x05 on line 2"},
        {"out of order; repeated bytes before the differing one pass",
         data(0x0010, {1, 2, 3}) + data(0x0020, {9}) + data(0x0011, {2, 0xAA}) + END,
         "'app.hex': address 0x12 is given 0x03 on line 1 and 0xAA on line 3"},
        {"the earliest contradicting record, not the lowest address",
         data(0x0010, {1}) + data(0x0100, {1}) + data(0x0100, {2}) + data(0x0010, {2}) + END,
         "'app.hex': address 0x100 is given 0x01 on line 2 and 0x02 on line 3"},
        {"the first line that gave the value; blank lines counted",
         data(0x0010, {7}) + data(0x0010, {7}) + "\n" + data(0x0010, {8}) + END,
         "'app.hex': address 0x10 is given 0x07 on line 1 and 0x08 on line 4"},
        {"across extended linear address records",
         linear(0x0003) + data(0x8000, {1}) + linear(0) + data(0, {0}) + linear(0x0003) + data(0x8000, {2}) + END,
         "'app.hex': address 0x38000 is given 0x01 on line 2 and 0x02 on line 6"},
        {"a record wrapped within its segment", segment(0x1000) + data(0x0000, {7, 7}) + data(0xFFFF, {1, 2, 3}) + END,
         "'app.hex': address 0x10000 is given 0x07 on line 2 and 0x02 on line 3"},
        {"a bad record anywhere is reported first", data(0, {1}) + data(0, {2}) + ":0100000041BF\n" + END,
         "'app.hex': line 3: checksum mismatch"},
        {"so is a missing end-of-file record", data(0, {1}) + data(0, {2}), "'app.hex': missing end-of-file record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error_text([&] { kit::memmap::intelhex::parse(c.text, "app.hex"); }), c.message);
    }
}

TEST(IntelHexParse, FaultsNameTheFileAndTheLine) {
    struct Case {
        std::string text;
        std::string message;
    };
    std::string good = data(0, {1, 2});
    std::string bad_sum = good;
    bad_sum[bad_sum.size() - 2] = bad_sum[bad_sum.size() - 2] == '0' ? '1' : '0';
    const std::vector<Case> cases = {
        {good + bad_sum + END, "'app.hex': line 2: checksum mismatch"},
        {good + ":0200000001\n" + END, "'app.hex': line 2: truncated record"},
        {good + ":020000000102\n" + END, "'app.hex': line 2: truncated record"},
        {":020000000102FB00\n" + END, "'app.hex': line 1: record is longer than its byte count says"},
        {":0100000G41BE\n" + END, "'app.hex': line 1: non-hex character 'G'"},
        {std::string(":01000000\x01"
                     "1BE\n") +
             END,
         "'app.hex': line 1: non-hex character \\x01"},
        {":0100000041B\n" + END, "'app.hex': line 1: truncated record"},
        {"0100000041BE\n" + END, "'app.hex': line 1: record does not start with ':'"},
        {record(0x06, 0, {}) + END, "'app.hex': line 1: unknown record type 06"},
        {record(0x04, 0, {1}) + END, "'app.hex': line 1: extended linear address record needs 2 data bytes"},
        {record(0x02, 0, {1, 2, 3}) + END, "'app.hex': line 1: extended segment address record needs 2 data bytes"},
        {record(0x05, 0, {1}) + END, "'app.hex': line 1: start address record needs 4 data bytes"},
        {record(0x01, 0, {1}), "'app.hex': line 1: end-of-file record with data"},
        {linear(0xFFFF) + data(0xFFFF, {1, 2}) + END, "'app.hex': line 2: data runs past address 0xFFFFFFFF"},
        {good, "'app.hex': missing end-of-file record"},
        {good + ":0100", "'app.hex': line 2: truncated record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_text([&] { kit::memmap::intelhex::parse(c.text, "app.hex"); }), c.message);
    }
}

// A record followed right by its line end is taken by the length its count
// gives; every other line is read as a whole line. Both must agree on what a
// line is, where it ends and what is wrong with it.
TEST(IntelHexParse, LineEndsAndLengths) {
    struct Case {
        const char* what;
        std::string text;
        std::string message;  // empty: the text parses to `runs`
        std::vector<HexRun> runs;
    };
    std::string bad_sum = data(0x0001, {0x42});
    bad_sum[bad_sum.size() - 2] = bad_sum[bad_sum.size() - 2] == '0' ? '1' : '0';
    const std::vector<Case> cases = {
        {"blanks before the line end", ":0100000041BE \t\n" + END, "", {{0, {0x41}}}},
        {"CR CR LF", ":0100000041BE\r\r\n" + END, "", {{0, {0x41}}}},
        {"the last line without its line end", data(0, {0x41}) + ":00000001FF", "", {{0, {0x41}}}},
        {"the last line ending in CR LF", data(0, {0x41}) + ":00000001FF\r\n", "", {{0, {0x41}}}},
        {"a record of no bytes, 11 characters", ":0000000000\n" + data(0, {0x41}) + END, "", {{0, {0x41}}}},
        {"a CR alone is no line end", ":0100000041BE\r:00000001FF\n", "'t.hex': line 1: non-hex character \\x0d", {}},
        {"a line end within the length the count gives",
         ":0100\n0000000\n" + END,
         "'t.hex': line 1: truncated record",
         {}},
        {"a count longer than the line, with a line end where it would end",
         ":01000\n00041BE\n" + END,
         "'t.hex': line 1: truncated record",
         {}},
        {"lines counted across blank ones and CR LF",
         data(0, {0x41}) + "\r\n \n:0100010042BC\r\n" + bad_sum + END,
         "'t.hex': line 5: checksum mismatch",
         {}},
        {"a bad digit in the length the count gives",
         ":01000000G1BE\n" + END,
         "'t.hex': line 1: non-hex character 'G'",
         {}},
        {"a NUL where the line end would be",
         std::string(":0100000041BE\0\n", 15) + END,
         "'t.hex': line 1: non-hex character \\x00",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.message.empty())
            EXPECT_EQ(kit::memmap::intelhex::parse(c.text, "t.hex").runs(), c.runs);
        else
            EXPECT_EQ(error_text([&] { kit::memmap::intelhex::parse(c.text, "t.hex"); }), c.message);
    }
}

// The usual record of 16 bytes: every digit of it is checked, in both cases
// of the letters, and the first character that is no hex digit is named.
TEST(IntelHexParse, SixteenByteRecordsCheckEveryDigit) {
    Bytes bytes(16);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(0x0F * i + 0xA0);
    const std::string good = data(0x0120, bytes);
    std::string lower = good;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(kit::memmap::intelhex::parse(good + END, "t.hex").runs(), (std::vector<HexRun>{{0x120, bytes}}));
    EXPECT_EQ(kit::memmap::intelhex::parse(lower + END, "t.hex").runs(), (std::vector<HexRun>{{0x120, bytes}}));

    // Characters next to the digits and letters in the code table, and bytes
    // that are digits with their high bit set or cleared bits 5 or 6.
    const std::string faults = std::string("/:@G`g\x80\xB0\xC1\xE6\x10\x01\x00\xFF", 14);
    for (size_t at = 1; at + 1 < good.size(); ++at) {
        for (const char fault : faults) {
            std::string text = good;
            text[at] = fault;
            text = "\n" + text + END;
            SCOPED_TRACE("character " + std::to_string(at) + " is " +
                         std::to_string(static_cast<unsigned char>(fault)));
            char shown[8];
            const auto u = static_cast<unsigned char>(fault);
            if (u >= 0x20 && u < 0x7F)
                std::snprintf(shown, sizeof shown, "'%c'", fault);
            else
                std::snprintf(shown, sizeof shown, "\\x%02x", u);
            EXPECT_EQ(error_text([&] { kit::memmap::intelhex::parse(text, "t.hex"); }),
                      std::string("'t.hex': line 2: non-hex character ") + shown);
        }
    }
    // Any one byte changed by one bit is a wrong checksum, or no digit.
    for (size_t at = 1; at + 1 < good.size(); ++at) {
        std::string text = good;
        text[at] = text[at] == '0' ? '1' : text[at] == '1' ? '0' : static_cast<char>(text[at] ^ 1);
        if (text[at] == '@' || text[at] == 'G') continue;
        SCOPED_TRACE(text);
        const std::string message = error_text([&] { kit::memmap::intelhex::parse(text + END, "t.hex"); });
        if (at <= 2)  // the count: the record is then too long or too short
            EXPECT_NE(message.find("record"), std::string::npos) << message;
        else
            EXPECT_EQ(message, "'t.hex': line 1: checksum mismatch");
    }
}

// A file is read in pieces that end at a line end: whichever character of a
// record the first piece ends on, with LF or CR LF line ends, the file reads
// as its text does, and a fault in the record at the end of the piece is
// named on its line.
TEST(IntelHexParse, AStreamReadsAsTheTextDoes) {
    Bytes bytes(size_t{100} << 10);
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k * 13 + k / 253);
    const MemoryMap map = map_of({{0x2000, bytes}});
    const std::string lf = kit::memmap::intelhex::to_text(map);
    std::string crlf;
    for (const char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    ASSERT_GT(lf.size(), kit::memmap::detail::READ_CHUNK + 100);

    auto parse_file = [](const std::string& text) {
        const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::tmpfile(), &std::fclose);
        EXPECT_EQ(std::fwrite(text.data(), 1, text.size(), file.get()), text.size());
        std::rewind(file.get());
        return kit::memmap::intelhex::parse_stream(file.get(), "t.hex");
    };
    const std::string* const bodies[] = {&lf, &crlf};
    for (const std::string* body : bodies) {
        for (size_t shift = 0; shift < 46; ++shift) {
            SCOPED_TRACE((body == &lf ? "LF, " : "CR LF, ") + std::to_string(shift) + " blank lines first");
            const std::string text = std::string(shift, '\n') + *body;
            EXPECT_EQ(parse_file(text).runs(), map.runs());

            // The record holding the first piece's last character, given a
            // wrong checksum.
            const size_t last = kit::memmap::detail::READ_CHUNK - 1;
            const size_t line_start = text.rfind('\n', last - 1) + 1;
            const size_t line_end = text.find_first_of("\r\n", line_start);
            std::string faulty = text;
            faulty[line_end - 1] = faulty[line_end - 1] == '0' ? '1' : '0';
            const auto line =
                std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(line_start), '\n') + 1;
            const std::string message = "'t.hex': line " + std::to_string(line) + ": checksum mismatch";
            EXPECT_EQ(error_text([&] { kit::memmap::intelhex::parse(faulty, "t.hex"); }), message);
            EXPECT_EQ(error_text([&] { parse_file(faulty); }), message);
        }
    }
}

// The decoders of the usual record: the table one every build has, and the
// SSE2 one x86-64 builds use. Each character of the 42 digits is set to each
// of the 256 byte values in turn; a decoder must answer whether all are hex
// digits and, if they are, give the bytes and their sum.
TEST(IntelHexDigits, TheRecordDecodersAgreeOnEveryByte) {
    using kit::memmap::detail::DIGIT;
    struct Decoded {
        bool good;
        std::array<uint8_t, 21> bytes;
        uint8_t sum;
        bool operator==(const Decoded& o) const {
            return good == o.good && (!good || (bytes == o.bytes && sum == o.sum));
        }
    };
    using Decoder = Decoded (*)(const unsigned char*);
    using kit::memmap::detail::pair_table;
    // Each decoder starts from a sum of 0x5A: it adds to the sum.
    std::vector<std::pair<const char*, Decoder>> decoders = {
        {"table",
         [](const unsigned char* digit) {
             Decoded d{false, {}, 0x5A};
             d.good = kit::memmap::detail::decode_hex_record_16_table(pair_table(), digit, d.bytes.data(),
                                                                      d.bytes.data() + 4, d.sum);
             return d;
         }},
        {"decode_pairs",
         [](const unsigned char* digit) {
             Decoded d{false, {}, 0x5A};
             d.good = kit::memmap::detail::decode_pairs(pair_table(), digit, 21, d.bytes.data(), d.sum);
             return d;
         }},
        {"16 pairs by table, then 5",
         [](const unsigned char* digit) {
             Decoded d{false, {}, 0x5A};
             unsigned total = d.sum;
             d.good = kit::memmap::detail::decode_16_table(pair_table(), digit, d.bytes.data(), total);
             d.sum = static_cast<uint8_t>(total);
             d.good &= kit::memmap::detail::decode_fixed<5>(pair_table(), digit + 32, d.bytes.data() + 16, d.sum);
             return d;
         }},
#if defined(__SSE2__)
        {"SSE2",
         [](const unsigned char* digit) {
             Decoded d{false, {}, 0x5A};
             d.good = kit::memmap::detail::decode_hex_record_16_sse2(digit, d.bytes.data(), d.bytes.data() + 4, d.sum);
             return d;
         }},
        {"16 pairs by SSE2, then 5",
         [](const unsigned char* digit) {
             Decoded d{false, {}, 0x5A};
             unsigned total = d.sum;
             d.good = kit::memmap::detail::decode_16_sse2(digit, d.bytes.data(), total);
             d.sum = static_cast<uint8_t>(total);
             d.good &= kit::memmap::detail::decode_fixed<5>(pair_table(), digit + 32, d.bytes.data() + 16, d.sum);
             return d;
         }},
#endif
    };
    std::string text = "0123456789abcdefABCDEF0f1e2d3c4b5a69788796A5";  // 44: the usual record's 42 and a line end
    text.resize(42);
    text += "\r\n";
    for (size_t at = 0; at < 42; ++at) {
        for (unsigned value = 0; value < 256; ++value) {
            std::string digits = text;
            digits[at] = static_cast<char>(value);
            const auto* digit = reinterpret_cast<const unsigned char*>(digits.data());
            Decoded expected{};
            expected.good = DIGIT[value] >= 0;
            unsigned sum = 0x5A;
            for (size_t k = 0; k < 21; ++k) {
                expected.bytes[k] = static_cast<uint8_t>(DIGIT[digit[2 * k]] << 4 | DIGIT[digit[2 * k + 1]]);
                sum += expected.bytes[k];
            }
            expected.sum = static_cast<uint8_t>(sum);
            for (const auto& [name, decode] : decoders) {
                const Decoded got = decode(digit);
                ASSERT_TRUE(got == expected) << name << ": character " << at << " is " << value;
            }
        }
    }
}

TEST(IntelHexWrite, StandardRecords) {
    // 18 bytes at 0x1FFF8: a record stops at the 64 KiB boundary, then an
    // extended linear address record; a lone byte high up; back to 0 needs none
    // because runs are sorted.
    Bytes bytes(18);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
    const MemoryMap map = map_of({{0x10, {0xAB}}, {0x1FFF8, bytes}, {0xFFFFFFFF, {0x5A}}});
    const std::string expected = R"(:01001000AB44
:020000040001F9
:08FFF8000001020304050607E5
:020000040002F8
:0A00000008090A0B0C0D0E0F101179
:02000004FFFFFC
:01FFFF005AA7
:00000001FF
)";
    const std::string text = kit::memmap::intelhex::to_text(map);
    EXPECT_EQ(text, expected);
    EXPECT_LT(text.capacity() - text.size(), 16u) << "the text outgrew what was reserved for it";
    EXPECT_EQ(kit::memmap::intelhex::parse(expected, "w.hex").runs(), map.runs());
    EXPECT_EQ(kit::memmap::intelhex::to_text(MemoryMap{}), ":00000001FF\n");
}

// Full records of every byte value, and short ones, as the record()
// helper writes them byte by byte.
TEST(IntelHexWrite, EveryByteValue) {
    Bytes bytes(256 + 16 + 5);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i < 256 ? i : 255 - (i - 256) * 7);
    std::string expected;
    for (size_t at = 0; at < bytes.size(); at += 16)
        expected += data(static_cast<uint16_t>(0x40 + at),
                         Bytes(bytes.begin() + static_cast<ptrdiff_t>(at),
                               bytes.begin() + static_cast<ptrdiff_t>(std::min(at + 16, bytes.size()))));
    EXPECT_EQ(kit::memmap::intelhex::to_text(map_of({{0x40, bytes}})), expected + END);
}

// A view's text: touching pieces are one run (records go on across the
// place where they meet), as the map joining them gives, and it comes in
// pieces of at most 64 KiB and a line.
TEST(IntelHexWrite, ViewsAsTheMapTheyShow) {
    Bytes low(70 << 10), high(21);
    for (size_t i = 0; i < low.size(); ++i) low[i] = static_cast<uint8_t>(i * 31 + i / 256);
    for (size_t i = 0; i < high.size(); ++i) high[i] = static_cast<uint8_t>(0xC0 + i);
    // The pieces meet at 0x1FFF5, 11 bytes before a 64 KiB boundary and not
    // at a record's start; a lone piece lies above.
    const uint32_t meet = 0x1FFF5;
    const kit::memmap::MapView pieces{{meet - static_cast<uint32_t>(low.size()), low}, {meet, high}, {0x30000, high}};
    Bytes joined = low;
    joined.insert(joined.end(), high.begin(), high.end());
    const std::string expected =
        kit::memmap::intelhex::to_text(map_of({{meet - static_cast<uint32_t>(low.size()), joined}, {0x30000, high}}));
    std::string text;
    size_t count = 0;
    kit::memmap::intelhex::put_text(pieces, [&](std::span<const uint8_t> piece) {
        EXPECT_LE(piece.size(), (64u << 10) + 600);
        ++count;
        text.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    });
    EXPECT_EQ(text, expected);
    EXPECT_GT(count, 2u);
}

TEST(IntelHexWrite, RoundTripsThroughAFile) {
    // Runs of assorted lengths and positions, records cut at 16 bytes.
    std::vector<HexRun> runs;
    uint32_t address = 0xFFF0;
    for (size_t i = 0; i < 40; ++i) {
        Bytes bytes(static_cast<size_t>(1 + (i * 37) % 70));
        for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(i * 13 + k);
        runs.push_back({address, bytes});
        address += static_cast<uint32_t>(bytes.size() + 1 + (i * 7919) % 0x9000);
    }
    // A run of 200 KiB after the first few: it grows while it is decoded.
    Bytes large(200 << 10);
    for (size_t k = 0; k < large.size(); ++k) large[k] = static_cast<uint8_t>(k * 7 + k / 251);
    runs.push_back({0x20000001, large});
    const MemoryMap map = map_of(runs);
    kit::testing::TempDir dir;
    const std::string text = kit::memmap::intelhex::to_text(map);
    EXPECT_LT(text.capacity() - text.size(), 16u) << "the text outgrew what was reserved for it";
    kit::write_file(dir.file("r.hex"), text);
    EXPECT_EQ(kit::memmap::intelhex::read(dir.file("r.hex")).runs(), map.runs());

    EXPECT_EQ(error_text([&] { kit::memmap::intelhex::read(dir.file("none.hex")); }),
              "cannot open '" + dir.file("none.hex") + "': No such file or directory");
}

}  // namespace

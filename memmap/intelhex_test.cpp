#include "memmap/intelhex.hpp"

#include <gtest/gtest.h>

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
    const std::string expected = kit::memmap::intelhex::to_text(
        map_of({{meet - static_cast<uint32_t>(low.size()), joined}, {0x30000, high}}));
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

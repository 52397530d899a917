// The --verbose header report: table layout, value forms, technology labels,
// the segment walk and its decode errors.
#include "oadimage/headerReport.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/testing/error_text.hpp"
#include "platform/testing/golden.hpp"
#include "platform/testing/run_program.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using kit::testing::error_text;
using kit::testing::golden;

// Appends the low `width` bytes of `value`, least significant first: put(out, 0x38001, 4) adds 01
// 80 03 00. Higher bits are dropped without a check, and `width` must not exceed 8, since a shift
// by 64 bits is undefined.
void put(Bytes& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Copies the characters alone, with no terminator or padding, so the text must have exactly the
// width of its field: 8 for imgID, 4 for softVer.
void putText(Bytes& out, const std::string& text) { out.insert(out.end(), text.begin(), text.end()); }

// Gives the 8 bytes 1 + 2 + 1 + 4. `payloadLen` is stored as passed and not measured against a
// body, which lets the tests declare lengths that contradict the bytes that follow.
Bytes segmentHeader(uint8_t type, uint16_t tech, uint32_t payloadLen) {
    Bytes seg;
    put(seg, type, 1);
    put(seg, tech, 2);
    put(seg, 0xFF, 1);  // rfuSeg
    put(seg, payloadLen, 4);
    return seg;
}

// The record is 8 + 4 * 4 = 24 bytes whatever `payloadLen` says. Passing 20 changes only the
// declared length, so the next segment still starts 24 bytes further on.
Bytes boundarySegment(uint16_t tech = 0xFFFE, uint32_t payloadLen = 24) {
    Bytes seg = segmentHeader(0, tech, payloadLen);
    put(seg, 0x38001, 4);
    put(seg, 0x38000, 4);
    put(seg, 0x20000000, 4);
    put(seg, 0x20013FFF, 4);
    return seg;
}

// Signature bytes 0..55 count up; the last word is all zero.
Bytes securitySegment(uint16_t tech = 0xFFFC, uint32_t payloadLen = 85) {
    // The body adds 1 + 4 + 8 + 64 bytes to the 8-byte header, 85 in all. As with the boundary
    // segment, another `payloadLen` alters the length field only.
    Bytes seg = segmentHeader(3, tech, payloadLen);
    put(seg, 1, 1);                                                      // secVer
    put(seg, 0x65A0B1C2, 4);                                             // timeStamp
    for (int i = 1; i <= 8; ++i) put(seg, static_cast<uint64_t>(i), 1);  // signInfo
    for (int i = 0; i < 64; ++i) put(seg, i < 56 ? static_cast<uint64_t>(i) : 0, 1);
    return seg;
}

// Header and start address take 12 bytes, so the payload loop starts at 12. A `payloadLen` below
// 12 still yields a 12-byte record: contiguousSegment(0) is 12 bytes that declare length 0.
Bytes contiguousSegment(uint32_t payloadLen, uint16_t tech = 0xFFFE, uint32_t startAddr = 0) {
    Bytes seg = segmentHeader(1, tech, payloadLen);
    put(seg, startAddr, 4);
    // Payload bytes follow their offset in the segment, 0xCC at 12, 0xCF at 15, then 0xC0 at 16,
    // so shifted or lost bytes can be told apart.
    for (uint32_t i = 12; i < payloadLen; ++i) put(seg, 0xC0 + (i & 0xF), 1);
    return seg;
}

// A fixed header followed by `segments`; `len` is the total unless given.
Bytes image(const std::vector<Bytes>& segments, int64_t len = -1) {
    // The fields written below must add up to these 44 bytes, because the tests patch bytes at
    // fixed offsets such as 36 for imgEndAddr and expect the first segment at 0x2c.
    size_t total = 44;
    for (const auto& s : segments) total += s.size();
    Bytes out;
    putText(out, "CC26x2R1");  // imgID
    put(out, 0x1A2B3C4D, 4);   // crc32
    put(out, 3, 1);            // bimVer
    put(out, 1, 1);            // metaVer
    put(out, 0xFE, 2);         // techType
    put(out, 0xFF, 1);         // imgCpStat
    put(out, 0xFE, 1);         // crcStat
    put(out, 1, 1);            // imgType
    put(out, 0, 1);            // imgNo
    put(out, 0xFFFFFFFF, 4);   // imgVld
    // A negative `len` asks for the real total. The parameter is 64 bits wide so that 0xFFFFFFFF
    // remains an ordinary value and is not mistaken for -1.
    put(out, len < 0 ? total : static_cast<uint64_t>(len), 4);
    put(out, 0x100, 4);      // prgEntry
    putText(out, "0001");    // softVer
    // Follows the real size even when `len` is overridden, so a case with a false `len` differs
    // from a consistent image in that one field.
    put(out, total - 1, 4);  // imgEndAddr
    put(out, 0x2C, 2);       // hdrLen
    put(out, 0xFFFF, 2);     // rfu2
    for (const auto& s : segments) out.insert(out.end(), s.begin(), s.end());
    return out;
}

// Boundary, security and contiguous segments: 44 + 24 + 85 + 31 = 184 bytes.
Bytes fullImage() { return image({boundarySegment(), securitySegment(), contiguousSegment(31)}); }

// The report tables of fullImage() named in `tables` (header, boundary,
// security, contiguous), from their golden files, in that order.
std::string fullImageTables(std::initializer_list<const char*> tables) {
    // Each name selects one file: "header" reads full_image_header.txt. The texts are joined with
    // nothing between them, so the blank lines that separate tables must be in the golden files.
    std::string text;
    for (const char* table : tables) text += golden(std::string("full_image_") + table + ".txt");
    return text;
}

// Compares the entire text, so an additional line between or after the tables fails as surely as a
// wrong value.
TEST(HeaderReport, FourTablesInFileOrder) {
    auto report = oad::decodeHeaderReport(fullImage(), "app.bin");
    EXPECT_EQ(report.error, "");
    EXPECT_EQ(report.text, fullImageTables({"header", "boundary", "security", "contiguous"}));
}

TEST(HeaderReport, HeaderValueForms) {
    // imgEndAddr shows all four bytes; imgID bytes that are not printable are escaped.
    Bytes bytes = image({contiguousSegment(16)});
    // The quote in these bytes makes the expected text use double quotes, so the quote itself
    // needs no escape, while the backslash is doubled and 0x00, 0x7F and 0xFF become two-digit
    // lowercase hex escapes.
    const uint8_t id[8] = {0x00, 'O', 'A', 'D', '\'', '\\', 0x7F, 0xFF};
    std::copy(id, id + 8, bytes.begin());
    // Stored low byte first, this reads as 0x1203FFFF. The top byte is nonzero on purpose: a
    // 24-bit address read would show 0x3FFFF and fail the test.
    const uint8_t end[4] = {0xFF, 0xFF, 0x03, 0x12};
    std::copy(end, end + 4, bytes.begin() + 36);
    auto report = oad::decodeHeaderReport(bytes, "app.bin");
    // The newlines at both ends of the pattern pin it to one complete row, so a longer value or a
    // different column width does not match.
    EXPECT_NE(report.text.find("\nimgID       |    b\"\\x00OAD'\\\\\\x7f\\xff\"\n"), std::string::npos) << report.text;
    EXPECT_NE(report.text.find("\nimgEndAddr  |    0x1203FFFF\n"), std::string::npos) << report.text;
}

TEST(HeaderReport, TechnologyLabels) {
    struct Case {
        uint16_t tech;
        std::string label;
    };
    // A cleared bit names a technology, and labels come in bit order from bit 0. 0xFFFC clears
    // bits 0 and 1, giving [BLE][VEXAMAC Sub1G]; 0xFFAA clears bits 0, 2, 4 and 6 and gives four
    // labels. Clearing all nine bits with 0xFE00 lists every label, yet only 0x0000 also gets the
    // "No Wireless Technology" prefix.
    const Case cases[] = {
        {0xFFFF, ""},
        {0x01FF, ""},  // bits 9 to 15 do not count
        {0xFFFE, "[BLE]"},
        {0xFFFC, "[BLE][VEXAMAC Sub1G]"},
        {0xFEFF, "[WBMS]"},
        {0xFFAA, "[BLE][VEXAMAC 2.4G][RF4CE][PropRF]"},
        {0xFE00, "[BLE][VEXAMAC Sub1G][VEXAMAC 2.4G][Zigbee][RF4CE][Thread][PropRF][MIOTY][WBMS]"},
        {0x0000,
         "No Wireless Technology[BLE][VEXAMAC Sub1G][VEXAMAC 2.4G][Zigbee][RF4CE][Thread][PropRF][MIOTY]"
         "[WBMS]"},
    };
    for (const auto& c : cases) EXPECT_EQ(oad::techLabel(c.tech), c.label) << std::hex << c.tech;

    // An empty label ends the row right after the spaces behind the bar.
    auto report = oad::decodeHeaderReport(image({contiguousSegment(16, 0xFFFF)}), "app.bin");
    EXPECT_NE(report.text.find("\nWireless Tech    |      \nSegment Length"), std::string::npos) << report.text;
}

TEST(HeaderReport, ByteStrings) {
    struct Case {
        Bytes bytes;
        std::string text;
    };
    // The expected forms are those of Python's repr for bytes. Single quotes are the default;
    // double quotes are used only when the data has a single quote and no double quote. With both
    // present, single quotes return and the inner single quote is escaped. Tab, newline and
    // carriage return have short escapes, whereas 0x0B and the other unprintable bytes use \x and
    // two digits.
    const Case cases[] = {
        {{'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'}, "b'ABCDEFGH'"},
        {{0, 0, 0, 0}, "b'\\x00\\x00\\x00\\x00'"},
        {{'i', 't', '\'', 's'}, "b\"it's\""},
        {{'\'', '"'}, "b'\\'\"'"},
        {{'"'}, "b'\"'"},
        {{'\\', '\t', '\n', '\r', 0x0B, 0x1F, ' ', '~', 0x7F, 0x80, 0xAB},
         "b'\\\\\\t\\n\\r\\x0b\\x1f ~\\x7f\\x80\\xab'"},
        {{}, "b''"},
    };
    for (const auto& c : cases) EXPECT_EQ(oad::byteString(c.bytes), c.text);
}

// Walk outcomes: what follows the header table, and the error if any.
TEST(HeaderReport, SegmentWalk) {
    // The raw string begins with a newline, which is the blank line ahead of the table, and ends
    // with an empty line. Both belong to the exact comparison below.
    const std::string contiguous16 = R"(
____________________________
        Segment HDR
____________________________
Field            |      Value
Segment Type     |      Contiguous Image Segment
Wireless Tech    |      [BLE]
Segment Length   |      0x10
Start Address    |      0x38000

)";
    struct Case {
        std::string name;
        Bytes bytes;
        std::string afterHeader;
        std::string error;
    };
    // The 8-byte header declares 20 bytes, and the resize fills the other 12 with 0xEE. The walk
    // can then step over the record and land exactly on the next segment.
    Bytes delta = segmentHeader(5, 0xFFFE, 20);
    delta.resize(20, 0xEE);
    Bytes nvram = segmentHeader(4, 0xFFFE, 8);
    // The added 4 bytes bring the record up to its declared 12, so the outcome comes from its type
    // and not from a length mismatch.
    Bytes noncontiguous = segmentHeader(2, 0xFFFE, 12);
    put(noncontiguous, 0, 4);
    Bytes unknown = segmentHeader(0x7F, 0xFFFE, 8);
    Bytes zeroDelta = segmentHeader(5, 0xFFFE, 0);
    // Error offsets follow from the layout: the first segment lies at 44 = 0x2c, and one behind a
    // 16-byte segment at 60 = 0x3c. An unsupported type ends the report with a line in the text
    // and leaves `error` empty, while a bad length or a cut record fills `error` and keeps the
    // tables already produced. A `len` of 60 hides the segment at 60, since the bound is
    // exclusive.
    const Case cases[] = {
        {"unsigned image", image({contiguousSegment(16, 0xFFFE, 0x38000)}), contiguous16, ""},
        {"delta segment skipped", image({delta, contiguousSegment(16, 0xFFFE, 0x38000)}), contiguous16, ""},
        {"non-contiguous ends the walk", image({noncontiguous, contiguousSegment(16)}), "invalid segment found\n", ""},
        {"nvram ends the walk", image({contiguousSegment(16, 0xFFFE, 0x38000), nvram, contiguousSegment(16)}),
         contiguous16 + "invalid segment found\n", ""},
        {"unknown type", image({unknown}), "invalid segment found\n", ""},
        {"len bounds the walk", image({contiguousSegment(16, 0xFFFE, 0x38000), noncontiguous}, 60), contiguous16, ""},
        {"len at the header end", image({noncontiguous}, 44), "", ""},
        {"boundary of 20 bytes", image({boundarySegment(0xFFFE, 20), contiguousSegment(16)}), "",
         "'app.bin': boundary segment at offset 0x2c has length 20, expected 24"},
        {"security of 64 bytes", image({contiguousSegment(16, 0xFFFE, 0x38000), securitySegment(0xFFFC, 64)}),
         contiguous16, "'app.bin': security segment at offset 0x3c has length 64, expected 85"},
        {"zero length contiguous", image({contiguousSegment(0)}, 200), "",
         "'app.bin': segment at offset 0x2c has length 0"},
        {"zero length delta", image({zeroDelta}, 200), "", "'app.bin': segment at offset 0x2c has length 0"},
        {"zero length before a record cut by the file end",
         [] {
             // The image is 44 + 12 = 56 bytes, so 54 keeps the common header and cuts the start
             // address. Both faults are present, and the zero length must be the one reported.
             Bytes b = image({contiguousSegment(0)}, 200);
             b.resize(54);
             return b;
         }(),
         "", "'app.bin': segment at offset 0x2c has length 0"},
        {"len beyond the file", image({contiguousSegment(16, 0xFFFE, 0x38000)}, 0xFFFFFFFF), contiguous16,
         "'app.bin': segment at offset 0x3c runs past the end of the file"},
        {"record cut by the file end",
         [] {
             // Dropping the last byte leaves a correct declared length of 85 with only 84 bytes
             // behind it, the smallest possible cut.
             Bytes b = image({securitySegment()});
             b.resize(b.size() - 1);
             return b;
         }(),
         "", "'app.bin': segment at offset 0x2c runs past the end of the file"},
        {"segment header cut",
         [] {
             // At 50 bytes only 6 of the 8 common header bytes remain, so the length field itself
             // is incomplete and cannot be used in the message.
             Bytes b = image({contiguousSegment(16)}, 100);
             b.resize(50);
             return b;
         }(),
         "", "'app.bin': segment at offset 0x2c runs past the end of the file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto report = oad::decodeHeaderReport(c.bytes, "app.bin");
        EXPECT_EQ(report.error, c.error);
        ASSERT_GE(report.text.size(), 300u);
        auto headerEnd = report.text.find("hdrLen      |    0x2C\n\n");
        // Has to be fatal: with npos, adding 23 would wrap around to 22 and the comparison below
        // would run on an unrelated part of the text.
        ASSERT_NE(headerEnd, std::string::npos);
        // 23 is the length of the searched row with its two newlines, so the remainder starts
        // right behind the header table.
        EXPECT_EQ(report.text.substr(headerEnd + 23), c.afterHeader);
    }
}

TEST(HeaderReport, ShorterThanHeader) {
    // Covers an empty file, a single byte and the largest size that is still too short. With 44
    // bytes the header would be complete.
    for (size_t size : {0u, 1u, 43u}) {
        auto report = oad::decodeHeaderReport(Bytes(size, 0xFF), "tiny.bin");
        EXPECT_EQ(report.text, "");
        EXPECT_EQ(report.error,
                  "'tiny.bin': file is " + std::to_string(size) + " bytes long, shorter than the 44-byte image header");
    }
}

TEST(HeaderReport, OfImageBytesReadFromAFile) {
    kit::testing::TempDir dir;
    const std::string path = dir.file("app.bin");
    kit::testing::write_bytes(path, fullImage());
    const oad::HeaderReport whole = oad::decodeHeaderReport(kit::read_file(path), path);
    EXPECT_EQ(whole.text, fullImageTables({"header", "boundary", "security", "contiguous"}));
    EXPECT_EQ(whole.error, "");

    // A decode error keeps the tables printed before it for standard output.
    Bytes broken = fullImage();
    // Header and boundary segment take 68 bytes and the length field starts 4 bytes into the
    // record. Changing its low byte turns 85 into 84, as the upper three bytes are zero.
    broken[44 + 24 + 4] = 84;  // the security segment's payloadLen
    // The altered bytes are never written to disk; the file at `path` still holds the good image.
    // The report must follow the bytes it is given and use `path` only to name the image in the
    // error.
    const oad::HeaderReport cut = oad::decodeHeaderReport(broken, path);
    EXPECT_EQ(cut.text, fullImageTables({"header", "boundary"}));
    EXPECT_EQ(cut.error, "'" + path + "': security segment at offset 0x44 has length 84, expected 85");

    EXPECT_EQ(error_text([&] { kit::read_file(dir.file("missing.bin")); }),
              "cannot open '" + dir.file("missing.bin") + "': No such file or directory");
}

}  // namespace

/*
 * Turns the bytes of an OAD image into a readable report: one table for the fixed header, then
 * tables for the segments behind it. The header is decoded first, because it needs only the
 * leading 44 bytes; a segment walk then hands each segment to a callback that checks its length
 * and bounds before its record is decoded. Text grows as the walk advances, so a failure part way
 * keeps the tables already made and adds an error message beside them. The file-based entry point
 * turns such an error into an exit with status 1.
 */
#include "imagewright/headerReport.hpp"

#include <cstdio>
#include <utility>
#include <vector>

#include "imagewright/imgBinUtil.hpp"
#include "platform/bytes.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"

namespace imagewright {

namespace {

// Record lengths that the report decodes exactly.
constexpr uint32_t BOUNDARY_SEG_LEN = 24;
// 85 is the sum of what print_segInfo reads: 8 bytes common to the segment records, 1 of version,
// 4 of time stamp, 8 of signer info and 64 of signature.
constexpr uint32_t SECURITY_SEG_LEN = 85;

// The parentheses matter: with braces the string would hold two characters, the one with code 28
// and an underscore, instead of 28 underscores.
const std::string RULE(28, '_');

// Writes upper-case digits without leading zeros, so 0 gives "0x0" and 255 gives "0xFF". The
// longest result, "0x" with 16 digits and the terminator, takes 19 of the 24 bytes.
std::string hex(uint64_t value) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

using Rows = std::vector<std::pair<std::string, std::string>>;

// Column geometry of one kind of table. The widths differ between tables, so they are data here
// and row() stays common to all of them.
struct TableLayout {
    const char* title;  // title line, indentation included
    size_t labelWidth;
    size_t spacesAfterBar;
};

constexpr TableLayout HEADER_TABLE{"       OAD IMG HDR", 12, 4};
constexpr TableLayout BOUNDARY_TABLE{"        Segment HDR", 18, 4};
constexpr TableLayout CONTIGUOUS_TABLE{"        Segment HDR", 17, 6};
constexpr TableLayout SECURITY_TABLE{"       Segment HDR", 17, 6};

// Pads the label up to the bar but never cuts it: a label longer than labelWidth pushes its bar to
// the right. With HEADER_TABLE, "CRC" gets 9 spaces to reach 12, then the bar, 4 spaces and the
// value.
std::string row(const TableLayout& layout, const std::string& label, const std::string& value) {
    std::string line = label;
    if (line.size() < layout.labelWidth) line.append(layout.labelWidth - line.size(), ' ');
    line += '|';
    line.append(layout.spacesAfterBar, ' ');
    return line + value + "\n";
}

// The column titles go through row() as well, so they line up with the values. The blank line at
// each end separates tables that are appended one after another.
std::string table(const TableLayout& layout, const Rows& rows) {
    std::string text = "\n" + RULE + "\n" + layout.title + "\n" + RULE + "\n";
    text += row(layout, "Field", "Value");
    for (const auto& [label, value] : rows) text += row(layout, label, value);
    return text + "\n";
}

// The fixed header, all 16 fields decoded; rfu2 is not shown.
std::string print_initHeader(std::span<const uint8_t> header) {
    // Each read moves the cursor, so these statements must stay in the order of the header layout.
    // Their sizes add up to 44 bytes, the length that decodeHeaderReport checks before it calls.
    kit::ByteCursor in(header);
    auto imgID = in.take(8);
    uint32_t crc32 = in.u32();
    uint8_t bimVer = in.u8();
    uint8_t metaVer = in.u8();
    uint16_t techType = in.u16();
    uint8_t imgCpStat = in.u8();
    uint8_t crcStat = in.u8();
    uint8_t imgType = in.u8();
    uint8_t imgNo = in.u8();
    uint32_t imgVld = in.u32();
    uint32_t len = in.u32();
    uint32_t prgEntry = in.u32();
    uint32_t softVer = in.u32();
    uint32_t imgEndAddr = in.u32();
    uint16_t hdrLen = in.u16();
    in.u16();  // rfu2
    return table(HEADER_TABLE, {
                                   {"imgID", byteString(imgID)},
                                   {"CRC", hex(crc32)},
                                   {"bimVer", std::to_string(bimVer)},
                                   {"metaVer", std::to_string(metaVer)},
                                   {"techType", hex(techType)},
                                   {"imgCpStat", hex(imgCpStat)},
                                   {"crcStat", hex(crcStat)},
                                   {"imgType", hex(imgType)},
                                   {"imgNo", hex(imgNo)},
                                   {"imgVld", hex(imgVld)},
                                   {"len", hex(len)},
                                   {"prgEntry", hex(prgEntry)},
                                   {"softVer", hex(softVer)},
                                   {"imgEndAddr", hex(imgEndAddr)},
                                   {"hdrLen", hex(hdrLen)},
                               });
}

// The table of one boundary, contiguous or security segment record; the span
// holds exactly the record's bytes.
std::string print_segInfo(std::span<const uint8_t> record) {
    kit::ByteCursor in(record);
    uint8_t segType = in.u8();
    uint16_t wirelessTech = in.u16();
    // Not shown, but it must be read: without it payloadLen would start one byte early.
    in.u8();  // rfuSeg
    uint32_t payloadLen = in.u32();
    switch (segType) {
    case SEG_TYPE_BOUNDARY: {
        uint32_t stackEntryAddr = in.u32();
        uint32_t tavroStackAddr = in.u32();
        uint32_t ramStartAddr = in.u32();
        uint32_t ramEndAddr = in.u32();
        return table(BOUNDARY_TABLE, {
                                         {"Segment Type", "Boundary Segment"},
                                         {"Wireless Tech", techLabel(wirelessTech)},
                                         {"Segment Length", hex(payloadLen)},
                                         {"STACK ENTRY ADDR", hex(stackEntryAddr)},
                                         {"TAVRO STACK ADDR", hex(tavroStackAddr)},
                                         {"RAM START ADDR", hex(ramStartAddr)},
                                         {"RAM END ADDR", hex(ramEndAddr)},
                                     });
    }
    case SEG_TYPE_CONTIGUOUS:
        return table(CONTIGUOUS_TABLE, {
                                           {"Segment Type", "Contiguous Image Segment"},
                                           {"Wireless Tech", techLabel(wirelessTech)},
                                           {"Segment Length", hex(payloadLen)},
                                           {"Start Address", hex(in.u32())},
                                       });
    // Any type without a case of its own is decoded as a security record. The caller keeps this
    // right by stopping at unknown types and passing no delta segment, so a new type with a record
    // needs a case here too.
    default: {  // SEG_TYPE_SECURITY
        uint8_t secVer = in.u8();
        uint32_t timeStamp = in.u32();
        uint64_t signInfo = in.u64();
        std::string signature = "0x";
        // The eight words are the 64 bytes left after the 21 read above. substr(2) drops the "0x"
        // of each word, leaving the single one at the front.
        for (int word = 0; word < 8; ++word) signature += hex(in.u64()).substr(2);
        return table(SECURITY_TABLE, {
                                         {"Segment Type", "Security Segment"},
                                         {"Wireless Tech", techLabel(wirelessTech)},
                                         {"Segment Length", hex(payloadLen)},
                                         {"Security Version", hex(secVer)},
                                         {"Timestamp", hex(timeStamp)},
                                         {"Signer Info", hex(signInfo)},
                                         {"Signature", signature},
                                     });
    }
    }
}

}  // namespace

// A clear bit, not a set one, selects a label: 0xFFFE gives "[BLE]", 0xFFF6 gives "[BLE][Zigbee]"
// and 0xFFFF gives an empty string.
std::string techLabel(uint16_t wirelessTech) {
    static const char* const LABELS[] = {
        "[BLE]",    "[VEXAMAC Sub1G]", "[VEXAMAC 2.4G]", "[Zigbee]", "[RF4CE]",
        "[Thread]", "[PropRF]",        "[MIOTY]",        "[WBMS]",
    };
    // A value of 0 shows "No Wireless Technology" followed by all nine labels:
    // the label rule (one label per clear bit) is kept whole, and the extra
    // words mark the all-zero field that a linked header may carry unfilled.
    std::string text = wirelessTech == 0 ? "No Wireless Technology" : "";
    // The bound must match the number of labels; bits 9 to 15 have none and are ignored.
    for (unsigned bit = 0; bit < 9; ++bit)
        if ((wirelessTech & (1u << bit)) == 0) text += LABELS[bit];
    return text;
}

// Takes two passes, since the quote to use depends on the whole content and must be known before
// the first byte is written.
std::string byteString(std::span<const uint8_t> bytes) {
    bool hasSingle = false, hasDouble = false;
    for (uint8_t b : bytes) {
        hasSingle |= b == '\'';
        hasDouble |= b == '"';
    }
    // Double quotes are used only when they avoid an escape: it's becomes b"it's". With both kinds
    // present, single quotes enclose the text and the inner single ones are escaped.
    const char quote = hasSingle && !hasDouble ? '"' : '\'';
    std::string text = "b";
    text += quote;
    for (uint8_t b : bytes) {
        // The backslash and the quote are printable too, so they have to be tested before the
        // printable range or they would go out unescaped.
        if (b == '\\') {
            text += "\\\\";
        } else if (b == static_cast<uint8_t>(quote)) {
            text += '\\';
            text += quote;
        } else if (b == '\t') {
            text += "\\t";
        } else if (b == '\n') {
            text += "\\n";
        } else if (b == '\r') {
            text += "\\r";
        } else if (b >= 0x20 && b <= 0x7E) {
            text += static_cast<char>(b);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", b);
            text += escape;
        }
    }
    text += quote;
    return text;
}

// The report runs the one segment walk stepping over any length but 0; it
// stops at `len`, at an unknown segment type, at a record that the file does
// not hold, and at a segment of length 0 (which would keep it at one offset).
HeaderReport decodeHeaderReport(std::span<const uint8_t> image, const std::string& name) {
    HeaderReport report;
    const std::string file = "'" + name + "': ";
    // Must come before first(), whose behaviour is undefined when the span is shorter than the
    // count.
    if (image.size() < static_cast<size_t>(FIXED_HDR_LEN)) {
        report.error =
            file + "file is " + std::to_string(image.size()) + " bytes long, shorter than the 44-byte image header";
        return report;
    }
    report.text = print_initHeader(image.first(static_cast<size_t>(FIXED_HDR_LEN)));

    const WalkResult walk = walkSegments(image, name, {.minStep = 1}, [&](const Segment& segment) {
        const std::string where = "segment at offset " + kit::hex_number(segment.offset, false);
        size_t recordLen = 0;
        switch (segment.type) {
        case SEG_TYPE_BOUNDARY:
            // The length is tested before steppable, so a boundary or security segment of length 0
            // is reported as a wrong length rather than as a stalled walk.
            if (segment.payloadLen != BOUNDARY_SEG_LEN) {
                report.error =
                    file + "boundary " + where + " has length " + std::to_string(segment.payloadLen) + ", expected 24";
                return Walk::Stop;
            }
            recordLen = BOUNDARY_SEG_LEN;
            break;
        case SEG_TYPE_CONTIGUOUS:
            // Only the front of the segment is decoded, up to its payload, so the bounds check
            // below covers that part and not the payload.
            recordLen = static_cast<size_t>(IMG_PAYLOAD_OFFSET);
            break;
        case SEG_TYPE_SECURITY:
            if (segment.payloadLen != SECURITY_SEG_LEN) {
                report.error =
                    file + "security " + where + " has length " + std::to_string(segment.payloadLen) + ", expected 85";
                return Walk::Stop;
            }
            recordLen = SECURITY_SEG_LEN;
            break;
        case SEG_TYPE_DELTA:
            // A delta segment has no table; 0 makes the walk pass over it silently.
            recordLen = 0;
            break;
        default:
            // This goes into the text and leaves error empty, so walkEndMessage decides below
            // whether the stop also counts as an error.
            report.text += "invalid segment found\n";
            return Walk::Stop;
        }
        // A length of 0 ends the walk at this segment, before its record.
        if (!segment.steppable) return Walk::Next;
        // Guards the subspan below, which has undefined behaviour when offset and count reach past
        // the end.
        if (segment.offset + recordLen > image.size()) {
            report.error = file + where + " runs past the end of the file";
            return Walk::Stop;
        }
        if (recordLen > 0) report.text += print_segInfo(image.subspan(segment.offset, recordLen));
        return Walk::Next;
    });
    // An error set in the callback names the exact segment, so the general message about how the
    // walk ended must not replace it.
    if (report.error.empty()) report.error = walkEndMessage(walk, name);
    return report;
}

std::string headerReport(const std::string& imagePath) {
    HeaderReport report = decodeHeaderReport(kit::read_file(imagePath), imagePath);
    // The tables decoded so far travel in the exception, so the caller can still print them.
    if (!report.error.empty()) throw kit::Exit{1, report.text, report.error + "\n"};
    return report.text;
}

}  // namespace imagewright

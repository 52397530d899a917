/*
 * Decodes an image's header and segment records and renders them as text tables. One walk does the
 * decoding: the visitor form of decodeImage hands each record on as soon as it is read, and the
 * collecting form is a wrapper that gathers the same records into a DecodedImage. Rendering works
 * on decoded records alone, through headerText and recordText, which reportText joins. Faults
 * found in the image bytes are returned as text in `error` beside whatever was decoded before
 * them, so a damaged image still yields a partial report.
 */
#include "oadimage/headerReport.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <utility>
#include <variant>
#include <vector>

#include "oadimage/imgBinUtil.hpp"
#include "platform/bytes.hpp"
#include "platform/error.hpp"

namespace oad {

namespace {

// The parentheses matter: with braces this would be a string of two characters, 28 and '_',
// instead of 28 underscores.
const std::string RULE(28, '_');

std::string hex(uint64_t value) { return kit::hex_number(value); }

using Rows = std::vector<std::pair<std::string, std::string>>;

// The three measures in which the tables differ; everything else about their look is fixed in row
// and table.
struct TableLayout {
    const char* title;  // title line, indentation included
    size_t labelWidth;
    size_t spacesAfterBar;
};

constexpr TableLayout HEADER_TABLE{"       OAD IMG HDR", 12, 4};
constexpr TableLayout BOUNDARY_TABLE{"        Segment HDR", 18, 4};
constexpr TableLayout CONTIGUOUS_TABLE{"        Segment HDR", 17, 6};
constexpr TableLayout SECURITY_TABLE{"       Segment HDR", 17, 6};

// Pads the label to labelWidth, but never cuts a longer one, which would push its bar to the
// right. In the header table "CRC" gets 9 spaces, then the bar, then 4 spaces and the value.
std::string row(const TableLayout& layout, const std::string& label, const std::string& value) {
    std::string line = label;
    if (line.size() < layout.labelWidth) line.append(layout.labelWidth - line.size(), ' ');
    line += '|';
    line.append(layout.spacesAfterBar, ' ');
    return line + value + "\n";
}

// Each table brings its own empty line before and after, so that reportText can join tables
// without separators.
std::string table(const TableLayout& layout, const Rows& rows) {
    std::string text = "\n" + RULE + "\n" + layout.title + "\n" + RULE + "\n";
    text += row(layout, "Field", "Value");
    for (const auto& [label, value] : rows) text += row(layout, label, value);
    return text + "\n";
}

// The order of the reads is the layout of the record: 1 + 2 + 1 + 4 = 8 bytes. The cursor is taken
// by reference, so the caller's next read starts at byte 8. The offset is passed in because the
// cursor sees only the record, not its place in the file.
SegHdr decodeCommon(kit::ByteCursor& in, uint64_t offset) {
    SegHdr common;
    common.offset = offset;
    common.segType = in.u8();
    common.wirelessTech = in.u16();
    common.rfuSeg = in.u8();
    common.payloadLen = in.u32();
    return common;
}

// One boundary, contiguous or security segment record; the span holds
// exactly the record's bytes.
SegmentRecord decodeSegment(std::span<const uint8_t> record, uint64_t offset) {
    // The reads below need 24 bytes for a boundary record, 12 for a contiguous one, 85 for a
    // security one and 8 for any other type. decodeImage cuts the span to fit, so a field added
    // here needs its record length there changed as well.
    kit::ByteCursor in(record);
    const SegHdr common = decodeCommon(in, offset);
    switch (common.segType) {
    case SEG_TYPE_BOUNDARY: {
        Seg0Hdr seg{common};
        seg.stackEntryAddr = in.u32();
        seg.tavroStackAddr = in.u32();
        seg.ramStartAddr = in.u32();
        seg.ramEndAddr = in.u32();
        return seg;
    }
    case SEG_TYPE_CONTIGUOUS:
        // The common header is already read, so this takes bytes 8 to 11 of the record.
        return Seg1Hdr{common, in.u32()};
    case SEG_TYPE_SECURITY: {
        Seg3Hdr seg{common};
        seg.secVer = in.u8();
        seg.timeStamp = in.u32();
        seg.signInfo = in.u64();
        // Eight words of 8 bytes fill the last 64 bytes of the record: 8 + 1 + 4 + 8 + 64 = 85.
        for (auto& word : seg.signature) word = in.u64();
        return seg;
    }
    default:
        return OtherSeg{common};
    }
}

// The header table; rfu2 is not shown.
std::string print_initHeader(const OadImgHdr& h) {
    // The rows appear in the order given here, which is the order of the fields in the file. The
    // two versions are shown in decimal, the other numbers in hex.
    return table(HEADER_TABLE, {
                                   {"imgID", byteString(h.imgID)},
                                   {"CRC", hex(h.crc32)},
                                   {"bimVer", std::to_string(h.bimVer)},
                                   {"metaVer", std::to_string(h.metaVer)},
                                   {"techType", hex(h.techType)},
                                   {"imgCpStat", hex(h.imgCpStat)},
                                   {"crcStat", hex(h.crcStat)},
                                   {"imgType", hex(h.imgType)},
                                   {"imgNo", hex(h.imgNo)},
                                   {"imgVld", hex(h.imgVld)},
                                   {"len", hex(h.len)},
                                   {"prgEntry", hex(h.prgEntry)},
                                   {"softVer", hex(h.softVer)},
                                   {"imgEndAddr", hex(h.imgEndAddr)},
                                   {"hdrLen", hex(h.hdrLen)},
                               });
}

// The table of one segment record: boundary, contiguous and security
// segments have one; a delta segment shows nothing, and a segment of an
// unknown type the line that ends the report.
struct print_segInfo {
    // std::visit needs an overload for every alternative of SegmentRecord, so a new record type
    // does not compile until it has one here.
    std::string operator()(const Seg0Hdr& seg) const {
        return table(BOUNDARY_TABLE, {
                                         {"Segment Type", segTypeName(SEG_TYPE_BOUNDARY)},
                                         {"Wireless Tech", techLabel(seg.common.wirelessTech)},
                                         {"Segment Length", hex(seg.common.payloadLen)},
                                         {"STACK ENTRY ADDR", hex(seg.stackEntryAddr)},
                                         {"TAVRO STACK ADDR", hex(seg.tavroStackAddr)},
                                         {"RAM START ADDR", hex(seg.ramStartAddr)},
                                         {"RAM END ADDR", hex(seg.ramEndAddr)},
                                     });
    }
    std::string operator()(const Seg1Hdr& seg) const {
        return table(CONTIGUOUS_TABLE, {
                                           {"Segment Type", segTypeName(SEG_TYPE_CONTIGUOUS)},
                                           {"Wireless Tech", techLabel(seg.common.wirelessTech)},
                                           {"Segment Length", hex(seg.common.payloadLen)},
                                           {"Start Address", hex(seg.startAddr)},
                                       });
    }
    std::string operator()(const Seg3Hdr& seg) const {
        std::string signature = "0x";
        // Each word loses its own "0x" so that only the leading one remains. The words are
        // little-endian numbers, so the digits within each run against the file's byte order: the
        // bytes 11 22 33 44 55 66 77 88 show as 8877665544332211.
        for (uint64_t word : seg.signature) signature += hex(word).substr(2);
        return table(SECURITY_TABLE, {
                                         {"Segment Type", segTypeName(SEG_TYPE_SECURITY)},
                                         {"Wireless Tech", techLabel(seg.common.wirelessTech)},
                                         {"Segment Length", hex(seg.common.payloadLen)},
                                         {"Security Version", hex(seg.secVer)},
                                         {"Timestamp", hex(seg.timeStamp)},
                                         {"Signer Info", hex(seg.signInfo)},
                                         {"Signature", signature},
                                     });
    }
    std::string operator()(const OtherSeg& seg) const {
        // Delta and unknown segments share OtherSeg, so only the type byte tells them apart.
        return seg.common.segType == SEG_TYPE_DELTA ? "" : "invalid segment found\n";
    }
};

}  // namespace

std::string techLabel(uint16_t wirelessTech) {
    static const char* const LABELS[] = {
        "[BLE]",    "[VEXAMAC Sub1G]", "[VEXAMAC 2.4G]", "[Zigbee]", "[RF4CE]",
        "[Thread]", "[PropRF]",        "[MIOTY]",        "[WBMS]",
    };
    // A value of 0 shows "No Wireless Technology" followed by all nine labels:
    // the label rule (one label per clear bit) is kept whole, and the extra
    // words mark the all-zero field that a linked header may carry unfilled.
    std::string text = wirelessTech == 0 ? "No Wireless Technology" : "";
    // A clear bit adds its label, a set bit adds nothing: 0xFFFE gives "[BLE]", 0xFFFA gives
    // "[BLE][VEXAMAC 2.4G]", and 0xFFFF gives an empty string. Bits 9 to 15 are ignored.
    for (unsigned bit = 0; bit < 9; ++bit)
        if ((wirelessTech & (1u << bit)) == 0) text += LABELS[bit];
    return text;
}

std::string byteString(std::span<const uint8_t> bytes) {
    bool hasSingle = false, hasDouble = false;
    for (uint8_t b : bytes) {
        hasSingle |= b == '\'';
        hasDouble |= b == '"';
    }
    // Double quotes are used only when they save an escape: it's becomes b"it's". When both kinds
    // occur, single quotes stay and the single ones inside are escaped.
    const char quote = hasSingle && !hasDouble ? '"' : '\'';
    std::string text = "b";
    text += quote;
    for (uint8_t b : bytes) {
        if (b == '\\') {
            // The backslash and the quote are tested before the printable range, which contains
            // both and would let them through unescaped.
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
            // Takes 5 characters with the closing null, such as \x00 for a zero byte. The byte is
            // always two digits, so text that follows it cannot be read as part of the escape.
            std::snprintf(escape, sizeof escape, "\\x%02x", b);
            text += escape;
        }
    }
    text += quote;
    return text;
}

std::string segTypeName(uint8_t segType) {
    switch (segType) {
    case SEG_TYPE_BOUNDARY:
        return "Boundary Segment";
    case SEG_TYPE_CONTIGUOUS:
        return "Contiguous Image Segment";
    case SEG_TYPE_NONCONTIGUOUS:
        return "Non-contiguous Image Segment";
    case SEG_TYPE_SECURITY:
        return "Security Segment";
    case SEG_TYPE_NVRAM:
        return "NVRAM Segment";
    case SEG_TYPE_DELTA:
        return "Delta Segment";
    default:
        return "";
    }
}

std::string imgTypeName(uint8_t imgType) {
    static const char* const NAMES[] = {
        "BIN_TYPE_PERSISTENT_APP",    "BIN_TYPE_APP_ONLY",      "BIN_TYPE_STACK_ONLY", "BIN_TYPE_COMBINED",
        "BIN_TYPE_NETWORK_PROCESSOR", "BIN_TYPE_FACTORY_IMAGE", "BIN_TYPE_BIM",        "BIN_TYPE_MERGED",
    };
    // The type value is the index into NAMES, so the order of the names must not change. 7 gives
    // "BIN_TYPE_MERGED" and 8 gives an empty string.
    return imgType < std::size(NAMES) ? NAMES[imgType] : "";
}

// The report runs the one segment walk stepping over any length but 0; it
// stops at `len`, at an unknown segment type, at a record that the file does
// not hold, and at a segment of length 0 (which would keep it at one offset).
DecodedImage decodeImage(std::span<const uint8_t> image, const std::string& name) {
    DecodedImage decoded;
    // The header visitor does nothing because the header also comes back in the result.
    DecodeEnd end = decodeImage(
        image, name, [](const OadImgHdr&) {},
        [&](const SegmentRecord& record, bool unknown) {
            decoded.segments.push_back(record);
            // Overwritten for each record, yet it ends up describing the last one, as an unknown
            // type stops the walk.
            decoded.unknownSegment = unknown;
        });
    decoded.header = end.header;
    decoded.error = std::move(end.error);
    return decoded;
}

DecodeEnd decodeImage(std::span<const uint8_t> image, const std::string& name, const HeaderVisitor& onHeader,
                      const RecordVisitor& onRecord) {
    DecodeEnd decoded;
    const std::string file = "'" + name + "': ";
    const std::string fault = fixedHeaderFault(image.size());
    // Returns before either visitor is called, with the header left empty, which reportText takes
    // as nothing to show.
    if (!fault.empty()) {
        decoded.error = file + fault;
        return decoded;
    }
    decoded.header = decodeHeader(image.first(static_cast<size_t>(FIXED_HDR_LEN)));
    onHeader(*decoded.header);

    // The callback has two ways to stop early: with decoded.error set for a fault, or with it
    // empty for an unknown type, which counts as a normal end.
    const WalkResult walk = walkSegments(image, name, {.minStep = 1}, [&](const Segment& segment) {
        auto where = [&] { return "segment at offset " + kit::hex_number(segment.offset, false); };
        size_t recordLen = 0;
        switch (segment.type) {
        case SEG_TYPE_BOUNDARY:
            // Checked before the test of the file's end, so a wrong length is reported as such
            // even in a truncated file. A length of 0 is caught here too, and thus is an error for
            // boundary and security segments rather than a quiet end.
            if (segment.payloadLen != BOUNDARY_SEG_LEN) {
                decoded.error = file + "boundary " + where() + " has length " + std::to_string(segment.payloadLen) +
                                ", expected 24";
                return Walk::Stop;
            }
            recordLen = BOUNDARY_SEG_LEN;
            break;
        case SEG_TYPE_CONTIGUOUS:
            // Only the fixed front of the segment is decoded, whatever its payload length, so the
            // image data behind it is not read here.
            recordLen = static_cast<size_t>(IMG_PAYLOAD_OFFSET);
            break;
        case SEG_TYPE_SECURITY:
            if (segment.payloadLen != SECURITY_SEG_LEN) {
                decoded.error = file + "security " + where() + " has length " + std::to_string(segment.payloadLen) +
                                ", expected 85";
                return Walk::Stop;
            }
            recordLen = SECURITY_SEG_LEN;
            break;
        case SEG_TYPE_DELTA:
            recordLen = static_cast<size_t>(SEG_HDR_LEN);
            break;
        // Non-contiguous and NVRAM segments also land here: segTypeName has names for them, but
        // the report has no record for them.
        default:
            // The walk only visits segments whose common header lies in the file.
            onRecord(decodeSegment(image.subspan(segment.offset, SEG_HDR_LEN), segment.offset), true);
            return Walk::Stop;
        }
        // A length of 0 ends the walk at this segment, before its record.
        if (!segment.steppable) return Walk::Next;
        // Tests the bytes to be decoded, not the segment's full length. A contiguous record at
        // offset 100 of a 110-byte file fails, since it needs bytes up to 112.
        if (segment.offset + recordLen > image.size()) {
            decoded.error = file + where() + " runs past the end of the file";
            return Walk::Stop;
        }
        onRecord(decodeSegment(image.subspan(segment.offset, recordLen), segment.offset), false);
        return Walk::Next;
    });
    // Keeps a more exact message set by the callback; the walk's own ending is consulted only when
    // there is none.
    if (decoded.error.empty()) decoded.error = walkEndMessage(walk, name);
    return decoded;
}

std::string headerText(const OadImgHdr& header) { return print_initHeader(header); }

std::string recordText(const SegmentRecord& record) { return std::visit(print_segInfo{}, record); }

std::string reportText(const DecodedImage& decoded) {
    // Looks at the header alone and leaves `error` to the caller, so a report cut short still
    // shows its tables.
    if (!decoded.header) return "";
    std::string text = headerText(*decoded.header);
    for (const auto& segment : decoded.segments) text += recordText(segment);
    return text;
}

// Collects all records before rendering, so its memory use grows with the number of segments,
// unlike the visitor form.
HeaderReport decodeHeaderReport(std::span<const uint8_t> image, const std::string& name) {
    DecodedImage decoded = decodeImage(image, name);
    return {reportText(decoded), decoded.error};
}

}  // namespace oad

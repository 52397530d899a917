// The header report of an image: its fixed header and its boundary,
// contiguous and security segments below `len`, in file order. The records
// are decoded once (decodeImage) and then rendered as the text tables that
// imagewright --verbose and oadtool info print, or as oadtool's JSON.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "oadimage/header.hpp"

namespace oad {

// The 8-byte common header of every segment, and where the segment lies.
struct SegHdr {
    uint64_t offset = 0;  // file offset of segType
    uint8_t segType = 0;
    uint16_t wirelessTech = 0;
    uint8_t rfuSeg = 0;
    uint32_t payloadLen = 0;
};

struct Seg0Hdr {  // boundary segment, exactly 24 bytes
    SegHdr common;
    uint32_t stackEntryAddr = 0;
    uint32_t tavroStackAddr = 0;
    uint32_t ramStartAddr = 0;
    uint32_t ramEndAddr = 0;
};

struct Seg1Hdr {  // contiguous image segment: its first 12 bytes
    SegHdr common;
    uint32_t startAddr = 0;
};

struct Seg3Hdr {  // security segment, exactly 85 bytes
    SegHdr common;
    uint8_t secVer = 0;
    uint32_t timeStamp = 0;
    uint64_t signInfo = 0;                // the 8 bytes as one little-endian number
    std::array<uint64_t, 8> signature{};  // signature1 .. signature8, little-endian words
};

// A delta segment (shown by no table), or the segment of a type the report
// does not know, at which the walk ends: only its common header.
struct OtherSeg {
    SegHdr common;
};

using SegmentRecord = std::variant<Seg0Hdr, Seg1Hdr, Seg3Hdr, OtherSeg>;

// What the report walk decoded. `header` is empty when the bytes are shorter
// than the fixed header. `segments` holds every segment the walk decoded, in
// file order; `unknownSegment` tells that the last of them is an OtherSeg of
// an unknown type ("invalid segment found"), where the walk ended without
// error. `error` says why decoding stopped early (naming the file), or is
// empty.
struct DecodedImage {
    std::optional<OadImgHdr> header;
    std::vector<SegmentRecord> segments;
    bool unknownSegment = false;
    std::string error;
};

// Decodes image bytes held in memory; `name` is the file name errors carry.
DecodedImage decodeImage(std::span<const uint8_t> image, const std::string& name);

// The same walk, keeping nothing: the header and then each segment record go
// to the visitors as they are decoded, in file order (`unknown` marks the
// record of an unknown type that ends the walk), so that a report of many
// segments is written as it is decoded. Answers the header (empty when the
// bytes are shorter than it) and the error, as DecodedImage holds them.
struct DecodeEnd {
    std::optional<OadImgHdr> header;
    std::string error;
};
using HeaderVisitor = std::function<void(const OadImgHdr& header)>;
using RecordVisitor = std::function<void(const SegmentRecord& record, bool unknown)>;
DecodeEnd decodeImage(std::span<const uint8_t> image, const std::string& name, const HeaderVisitor& onHeader,
                      const RecordVisitor& onRecord);

// The text table of the header, and of one segment record (empty for a delta
// segment, "invalid segment found" for an unknown type): reportText is the
// one followed by the others.
std::string headerText(const OadImgHdr& header);
std::string recordText(const SegmentRecord& record);

// The text tables of what was decoded: the header table, a table for each
// boundary, contiguous and security segment, "invalid segment found" for an
// unknown segment type.
std::string reportText(const DecodedImage& decoded);

// The report of image bytes held in memory. When a record cannot be decoded,
// `text` holds the tables printed up to that point and `error` says why
// (naming `name`); otherwise `error` is empty.
struct HeaderReport {
    std::string text;
    std::string error;
};
HeaderReport decodeHeaderReport(std::span<const uint8_t> image, const std::string& name);

// The name the report gives a segment type: "Boundary Segment", "Contiguous
// Image Segment", "Security Segment"; the other known types get names of the
// same form ("Non-contiguous Image Segment", "NVRAM Segment", "Delta
// Segment"). Empty for an unknown type.
std::string segTypeName(uint8_t segType);

// The name of an image type: "BIN_TYPE_APP_ONLY" and the others; empty for a
// value that names no type.
std::string imgTypeName(uint8_t imgType);

// The technology label of a wirelessTech value: "[BLE]" and the others, one
// for each of bits 0 to 8 that is clear.
std::string techLabel(uint16_t wirelessTech);

// Bytes shown as a b'...' literal: printable ASCII as itself, \\, \t, \n,
// \r, the quote escaped, every other byte as \xNN.
std::string byteString(std::span<const uint8_t> bytes);

}  // namespace oad

// The OAD image format: named constants, the segment walk and the field
// reads and updates that the build flows, signing, the report and the
// verification share. Every operation works on image bytes held in memory
// (namespace `inMemory`); files are read and written at the edges of the
// programs only, each image written once, whole.
//
// An image is a 44-byte fixed header, then segments back to back, the image
// segment (contiguous or non-contiguous) last.
//
// Every walk over the segments (the lookups here, the signed message, the
// header report) is the one walkSegments below. The lookups stop at the
// header's `len` and also, answering "not found", where the file ends: a
// segment whose 8-byte common header does not lie wholly in the file is never
// visited. So a linked header that still carries a placeholder `len`
// (0xFFFFFFFF) walks up to the end of the file. A segment that has to be
// stepped over and whose `payloadLen` is below 8 (shorter than its own common
// header, 0 included) would stall or crawl the walk; it is reported as an
// error naming its offset.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "oadimage/header.hpp"

namespace oad {

// The fixed header's layout is header.hpp's.
inline constexpr int IMG_LEN_SIZE = 4;

// Segment layout.
inline constexpr int64_t SEG_LEN_OFFSET = 4;
inline constexpr int64_t IMG_START_OFFSET = 8;
inline constexpr int64_t IMG_PAYLOAD_OFFSET = 12;
inline constexpr int64_t SIGNATURE_PAYLOAD_OFFSET = 8;
inline constexpr int64_t TIMESTAMP_OFFSET = 9;
inline constexpr int64_t SIGN_PAYLOAD_OFFSET = 13;
inline constexpr int64_t ECDSA_SIGNER_LEN = 8;
inline constexpr int64_t ECDSA_SIGNATURE_LEN = 64;
inline constexpr int64_t SEG_HDR_LEN = 8;  // the common header every segment starts with
// Record lengths of the segments whose whole record the kit reads.
inline constexpr uint32_t BOUNDARY_SEG_LEN = 24;
inline constexpr uint32_t SECURITY_SEG_LEN = 85;

// Last flash address of the stack range of a combined build.
inline constexpr uint32_t IMG_END_ADDR_MAX = 0x1EFFFF;

// Image types (imgType).
inline constexpr int BIN_TYPE_PERSISTENT_APP = 0;
inline constexpr int BIN_TYPE_APP_ONLY = 1;
inline constexpr int BIN_TYPE_STACK_ONLY = 2;
inline constexpr int BIN_TYPE_COMBINED = 3;
inline constexpr int BIN_TYPE_NETWORK_PROCESSOR = 4;
inline constexpr int BIN_TYPE_FACTORY_IMAGE = 5;
inline constexpr int BIN_TYPE_BIM = 6;
inline constexpr int BIN_TYPE_MERGED = 7;

// Segment types (segType).
inline constexpr int SEG_TYPE_BOUNDARY = 0;
inline constexpr int SEG_TYPE_CONTIGUOUS = 1;
inline constexpr int SEG_TYPE_NONCONTIGUOUS = 2;
inline constexpr int SEG_TYPE_SECURITY = 3;
inline constexpr int SEG_TYPE_NVRAM = 4;
inline constexpr int SEG_TYPE_DELTA = 5;

// ---------------------------------------------------------------------------
// The segment walk
//
// Starts at offset 44 and steps from segment to segment by payloadLen while
// the offset is below the header's `len`. A segment is visited only when its
// 8-byte common header lies wholly in the file, and the walk never steps over
// a segment whose payloadLen is below `minStep`, so every walk ends. How it
// ended is its result; which ends are errors is for the caller to say.

// One segment as the walk meets it.
struct Segment {
    uint64_t offset = 0;      // file offset of its segType
    uint8_t type = 0;         // segType
    uint32_t payloadLen = 0;  // the whole segment's length, common header included
    bool inFile = false;      // offset + payloadLen lies within the file
    bool steppable = false;   // payloadLen is at least the walk's minStep
};

// A visitor's answer: go on behind the segment, or end the walk at it.
enum class Walk { Next, Stop };

enum class WalkEnd {
    ReachedLen,       // the offset reached len
    Stopped,          // the visitor stopped at `segment`
    EndOfFile,        // below len, the offset lies at or past the end of the file
    HeaderCutShort,   // below len, the file ends inside the common header at `offset`
    ShortSegment,     // `segment` has a payloadLen below minStep
    SegmentPastFile,  // `segment` runs past the end of the file (wholeSegments only)
};

struct WalkRules {
    // The smallest payloadLen the walk steps over: the common header's 8
    // bytes. The header report steps over anything but 0.
    uint32_t minStep = static_cast<uint32_t>(SEG_HDR_LEN);
    // Checks every segment before it is visited: steppable first, then wholly
    // in the file. Without it a segment is visited first and its length is
    // checked when the walk steps over it; its body is never checked.
    bool wholeSegments = false;
};

struct WalkResult {
    WalkEnd end = WalkEnd::ReachedLen;
    uint64_t len = 0;     // the bound: the header's len
    uint64_t offset = 0;  // where the walk ended
    Segment segment;      // the segment it ended at (Stopped, ShortSegment, SegmentPastFile)

    // The segments tile the range from 44 to len exactly. With wholeSegments
    // every segment then also lies wholly in the file and is at least its
    // common header long: the chain of a finished image.
    bool endsAtLen() const { return end == WalkEnd::ReachedLen && offset == len; }
};

using SegmentVisitor = std::function<Walk(const Segment&)>;

// Walks the segments of image bytes held in memory. `len` is read from the
// header; an image too short to hold it is a kit::Error naming `name`.
WalkResult walkSegments(std::span<const uint8_t> image, const std::string& name, const WalkRules& rules,
                        const SegmentVisitor& visit);

// The error of a walk that ended neither at len nor at the visitor's wish,
// naming `name` and the segment's offset: "'app.bin': segment at offset 0x2c
// has length 0", "... runs past the end of the file". Empty for ReachedLen
// and Stopped.
std::string walkEndMessage(const WalkResult& result, const std::string& name);
// The same without the file name: "segment at offset 0x2c has length 0".
std::string walkEndReason(const WalkResult& result);

// Why image bytes of `size` cannot hold the fixed header ("file is 40 bytes
// long, shorter than the 44-byte image header"), or empty when they can.
std::string fixedHeaderFault(uint64_t size);
// Throws kit::Error with that reason, naming `name`, when the header is cut
// short.
void requireFixedHeader(std::span<const uint8_t> image, const std::string& name);

// ---------------------------------------------------------------------------
// Reads and updates of image bytes held in memory. Errors name `name`.

// b0 + 256 * b1 + 65536 * b2 of an address field: addresses are 24-bit, the
// fourth byte never counts. `field` must hold at least 3 bytes.
uint32_t computeAddr(std::span<const uint8_t> field);

// Writes `value` as `width` bytes, least significant first, at `offset`.
// Refuses a value that does not fit (negative, or not below 2^(8*width)) and
// a write that does not lie wholly inside the image (an image never grows).
// getSegAddr: offset of the first segment of `segType`, or -1.
// getImgSegAddr: the first contiguous segment; only when there is none, the
// first non-contiguous one; -1 when there is neither.
// getSegLen: payloadLen of the segment at `segOffset`.
// getImgStartAddr: startAddr of the image segment (24-bit); no image segment
// is an error. getImgEndAddr: imgEndAddr of the header (24-bit).
// getOverheadSize: 44 plus the payloadLen of every segment before the first
// image segment.
// updateFileType: imgType <- imgType, imgNo <- 0.
// updateImgLen: imgEndAddr <- end, len <- end - start + 1, image segment
// payloadLen <- len - overhead.
// updateMergedImageLen: imgEndAddr <- total + startAddr - 1, len <- total,
// payloadLen <- total - overhead.
namespace inMemory {
void writeBytes(std::vector<uint8_t>& image, int64_t offset, int64_t value, int width, const std::string& name);
int64_t getSegAddr(std::span<const uint8_t> image, int segType, const std::string& name);
bool isSecure(std::span<const uint8_t> image, const std::string& name);
int64_t getImgSegAddr(std::span<const uint8_t> image, const std::string& name);
int64_t getSegLen(std::span<const uint8_t> image, int64_t segOffset, const std::string& name);
uint32_t getImgStartAddr(std::span<const uint8_t> image, const std::string& name);
uint32_t getImgEndAddr(std::span<const uint8_t> image, const std::string& name);
int64_t getOverheadSize(std::span<const uint8_t> image, const std::string& name);
void updateFileType(std::vector<uint8_t>& image, int imgType, const std::string& name);
void updateImgLen(std::vector<uint8_t>& image, int64_t startAddr, int64_t endAddr, const std::string& name);
void updateMergedImageLen(std::vector<uint8_t>& image, int64_t totalLen, const std::string& name);
}  // namespace inMemory

}  // namespace oad

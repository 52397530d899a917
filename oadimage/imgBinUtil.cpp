/*
 * Looks up, reads and changes little-endian fields in an image held in memory. The functions in
 * `inMemory` wrap the caller's bytes in a MemoryImage, without copying them, and pass it to the
 * templates in the unnamed namespace, where ranges are checked before raw access. Segment lookups
 * all go through walkImage, which is bounded by the header's `len` and reports how it ended; the
 * callers turn that into an offset, -1 or an error. Because `len` bounds the walk, the length
 * updates must write it before they look for segments.
 */
#include "oadimage/imgBinUtil.hpp"

#include "oadimage/imageAccess.hpp"
#include "platform/bytes.hpp"
#include "platform/error.hpp"

namespace oad {

// ---------------------------------------------------------------------------
// Access to the bytes of an image

std::string hexOffset(uint64_t value) { return kit::hex_number(value, false); }

// Does no check of its own. readAt calls it behind requireRange, and walkImage after comparing the
// remaining bytes with the header size.
void MemoryImage::readRaw(uint64_t offset, uint8_t* out, size_t count) const {
    std::copy_n(bytes_.data() + offset, count, out);
}

// Needs an image built from a vector, since `writable_` is null for one built from a read-only
// span. `bytes_` views the same vector, so later reads see the new bytes; this holds as long as
// the vector is not resized meanwhile.
void MemoryImage::writeRaw(uint64_t offset, const uint8_t* in, size_t count) {
    std::copy_n(in, count, writable_->data() + offset);
}

namespace {

// An offset as the errors show it: hexadecimal, or a negative number as it is.
std::string offsetText(int64_t offset) {
    // A negative offset is printed in decimal because the cast would turn -1 into
    // 0xffffffffffffffff.
    return offset < 0 ? std::to_string(offset) : hexOffset(static_cast<uint64_t>(offset));
}

// Refuses to `verb` ("read", "write") `count` bytes at `offset` unless the
// whole range lies in the image.
template <class Image>
void requireRange(const Image& image, int64_t offset, size_t count, const char* verb) {
    // The order matters: the sign is tested before the cast, and the offset against the size
    // before the subtraction, which then cannot wrap. Subtracting also avoids an overflow in
    // offset + count. In a 100-byte image, 4 bytes at 98 fail because 2 < 4, while 0 bytes at 100
    // pass.
    if (offset < 0 || static_cast<uint64_t>(offset) > image.size() ||
        image.size() - static_cast<uint64_t>(offset) < count)
        throw kit::Error("'" + image.name() + "': cannot " + verb + " " + std::to_string(count) + " bytes at offset " +
                         offsetText(offset) + ": the file is " + std::to_string(image.size()) + " bytes long");
}

// Reads `count` bytes at `offset`; the whole range must lie in the image.
template <class Image>
void readAt(const Image& image, int64_t offset, uint8_t* out, size_t count) {
    requireRange(image, offset, count, "read");
    image.readRaw(static_cast<uint64_t>(offset), out, count);
}

// `width` must be at most 8, the size of the local buffer; it is not checked here.
template <class Image>
uint64_t readLe(const Image& image, int64_t offset, size_t width) {
    uint8_t bytes[8];
    readAt(image, offset, bytes, width);
    return kit::load_le(bytes, width);
}

template <class Image>
uint32_t readAddr(const Image& image, int64_t offset) {
    // Only the three bytes that count are fetched, so the range check does not require the field's
    // fourth byte to exist.
    uint8_t bytes[3];
    readAt(image, offset, bytes, 3);
    return computeAddr(bytes);
}

// Writes `count` bytes at `offset`; the whole range must lie in the image.
template <class Image>
void writeRangeAt(Image& image, int64_t offset, const uint8_t* bytes, size_t count) {
    requireRange(image, offset, count, "write");
    image.writeRaw(static_cast<uint64_t>(offset), bytes, count);
}

template <class Image>
void writeAt(Image& image, int64_t offset, int64_t value, int width) {
    // Comes first because the shift below and the 8-byte buffer both rely on a width from 1 to 8.
    if (width < 1 || width > 8) throw kit::Error("'" + image.name() + "': field width " + std::to_string(width));
    // Width 8 skips the shift, which would be by 64 bits and undefined. For width 2, 0xFFFF
    // passes, while 0x10000 >> 16 leaves 1 and is refused. Everything is checked before the first
    // byte is stored, so a refused write leaves the image unchanged.
    if (value < 0 || (width < 8 && static_cast<uint64_t>(value) >> (8 * width) != 0))
        throw kit::Error("'" + image.name() + "': cannot write " + std::to_string(value) + " at offset " +
                         offsetText(offset) + ": the value does not fit in " + std::to_string(width) + " bytes");
    const auto count = static_cast<size_t>(width);
    uint8_t bytes[8];
    kit::store_le(bytes, static_cast<uint64_t>(value), count);
    writeRangeAt(image, offset, bytes, count);
}

// The one segment walk.
template <class Image, class Visit>
WalkResult walkImage(const Image& image, const WalkRules& rules, Visit visit) {
    WalkResult result;
    // Read once, before any visit, so the bound stays fixed for the whole walk. An image too short
    // to hold the field throws here.
    result.len = readLe(image, BIN_LEN_PTR, 4);
    // 64 bits wide, so adding a 32-bit length to an offset below a 32-bit `len` cannot wrap.
    uint64_t offset = FIXED_HDR_LEN;
    const uint64_t size = image.size();
    auto endAt = [&](WalkEnd end, const Segment& segment) {
        result.end = end;
        result.offset = offset;
        result.segment = segment;
        return result;
    };
    while (offset < result.len) {
        // A visited segment may declare more bytes than the file has, so the offset can lie beyond
        // the end. This test must precede the subtraction in the next one, which would otherwise
        // wrap.
        if (offset >= size) return endAt(WalkEnd::EndOfFile, {});
        if (size - offset < SEG_HDR_LEN) return endAt(WalkEnd::HeaderCutShort, {});
        uint8_t head[SEG_HDR_LEN];
        image.readRaw(offset, head, SEG_HDR_LEN);
        Segment segment;
        segment.offset = offset;
        segment.type = head[0];
        segment.payloadLen = static_cast<uint32_t>(kit::load_le(head + SEG_LEN_OFFSET, 4));
        segment.inFile = segment.payloadLen <= size - offset;
        segment.steppable = segment.payloadLen >= rules.minStep;
        // The length is judged before the file end, so a segment that fails both tests is reported
        // as short.
        if (rules.wholeSegments && !segment.steppable) return endAt(WalkEnd::ShortSegment, segment);
        if (rules.wholeSegments && !segment.inFile) return endAt(WalkEnd::SegmentPastFile, segment);
        // Without `wholeSegments` the visitor runs before the length is judged. A lookup can
        // therefore stop at a segment of length 0, because it does not have to step over it.
        if (visit(segment) == Walk::Stop) return endAt(WalkEnd::Stopped, segment);
        if (!segment.steppable) return endAt(WalkEnd::ShortSegment, segment);
        // Each step is at least `minStep`, which must be 1 or more for the walk to end. From 44, a
        // 24-byte segment leads to 68.
        offset += segment.payloadLen;
    }
    // The offset may have jumped beyond `len`: with `len` 60, a 20-byte segment at 44 ends at 64.
    // That is still ReachedLen, and endsAtLen() tells the two apart.
    return endAt(WalkEnd::ReachedLen, {});
}

// The lookups answer "not found" where the file ends; only a segment they
// cannot step over is an error.
void failOnShortSegment(const WalkResult& walk, const std::string& name) {
    if (walk.end == WalkEnd::ShortSegment) throw kit::Error(walkEndMessage(walk, name));
}

template <class Image>
int64_t segAddr(const Image& image, int segType) {
    const WalkResult walk = walkImage(
        image, WalkRules{}, [&](const Segment& segment) { return segment.type == segType ? Walk::Stop : Walk::Next; });
    failOnShortSegment(walk, image.name());
    return walk.end == WalkEnd::Stopped ? static_cast<int64_t>(walk.segment.offset) : -1;
}

template <class Image>
int64_t imgSegAddr(const Image& image) {
    // Two separate walks, so a contiguous segment wins even if a non-contiguous one comes earlier.
    int64_t found = segAddr(image, SEG_TYPE_CONTIGUOUS);
    return found >= 0 ? found : segAddr(image, SEG_TYPE_NONCONTIGUOUS);
}

// The image segment, which the length updates and the start address need.
template <class Image>
int64_t requireImgSeg(const Image& image) {
    int64_t found = imgSegAddr(image);
    if (found < 0)
        throw kit::Error("'" + image.name() + "': no image segment (contiguous or non-contiguous) below len");
    return found;
}

template <class Image>
int64_t overheadSize(const Image& image) {
    // The image segment's own length is not added, so it may still be wrong or 0 when this runs. A
    // boundary and a security segment ahead of it give 44 + 24 + 85 = 153.
    int64_t sum = 0;
    const WalkResult walk = walkImage(image, WalkRules{}, [&](const Segment& segment) {
        if (segment.type == SEG_TYPE_CONTIGUOUS || segment.type == SEG_TYPE_NONCONTIGUOUS) return Walk::Stop;
        sum += segment.payloadLen;
        return Walk::Next;
    });
    failOnShortSegment(walk, image.name());
    return FIXED_HDR_LEN + sum;
}

template <class Image>
uint32_t imgStartAddr(const Image& image) {
    return readAddr(image, requireImgSeg(image) + IMG_START_OFFSET);
}

template <class Image>
void imgLenUpdate(Image& image, int64_t startAddr, int64_t endAddr) {
    writeAt(image, IMG_END_ADDR_PTR, endAddr, IMG_LEN_SIZE);
    // `endAddr` is the last byte, not the one behind it: 0x38000 to 0x380B7 is 0xB8 = 184 bytes.
    // An end below start - 1 gives a negative length, which writeAt refuses.
    const int64_t len = endAddr - startAddr + 1;
    // Must come before the two lookups below, whose walks are bounded by this field; an old,
    // smaller value could hide the image segment.
    writeAt(image, BIN_LEN_PTR, len, IMG_LEN_SIZE);
    const int64_t overhead = overheadSize(image);
    // The image segment gets what the header and the earlier segments leave: 184 - 153 = 31 bytes.
    writeAt(image, requireImgSeg(image) + SEG_LEN_OFFSET, len - overhead, IMG_LEN_SIZE);
}

template <class Image>
void mergedImageLenUpdate(Image& image, int64_t totalLen) {
    // Read under the old `len`, which must therefore already reach the image segment. The later
    // lookups use the new one.
    const int64_t startAddr = imgStartAddr(image);
    writeAt(image, IMG_END_ADDR_PTR, totalLen + startAddr - 1, IMG_LEN_SIZE);
    writeAt(image, BIN_LEN_PTR, totalLen, IMG_LEN_SIZE);
    const int64_t overhead = overheadSize(image);
    writeAt(image, requireImgSeg(image) + SEG_LEN_OFFSET, totalLen - overhead, IMG_LEN_SIZE);
}

}  // namespace

// ---------------------------------------------------------------------------
// The segment walk

WalkResult walkSegments(std::span<const uint8_t> image, const std::string& name, const WalkRules& rules,
                        const SegmentVisitor& visit) {
    return walkImage(MemoryImage(image, name), rules, visit);
}

std::string walkEndMessage(const WalkResult& result, const std::string& name) {
    const std::string reason = walkEndReason(result);
    // An empty reason stays empty instead of gaining the name prefix, so callers can test the
    // result to learn whether there is an error.
    return reason.empty() ? reason : "'" + name + "': " + reason;
}

std::string walkEndReason(const WalkResult& result) {
    const std::string where = "segment at offset " + hexOffset(result.offset);
    // Only meaningful for ends that carry a segment. For EndOfFile and HeaderCutShort it is the
    // default 0, and their message leaves it out.
    const uint32_t length = result.segment.payloadLen;
    switch (result.end) {
    case WalkEnd::ReachedLen:
    case WalkEnd::Stopped:
        return "";
    case WalkEnd::EndOfFile:
    case WalkEnd::HeaderCutShort:
        return where + " runs past the end of the file";
    case WalkEnd::ShortSegment:
        return where + " has length " + std::to_string(length) +
               (length == 0 ? std::string() : ", less than its 8-byte header");
    case WalkEnd::SegmentPastFile:
        return where + " (length " + hexOffset(length) + ") runs past the end of the file";
    }
    return "";
}

std::string fixedHeaderFault(uint64_t size) {
    if (size >= static_cast<uint64_t>(FIXED_HDR_LEN)) return "";
    return "file is " + std::to_string(size) + " bytes long, shorter than the 44-byte image header";
}

void requireFixedHeader(std::span<const uint8_t> image, const std::string& name) {
    const std::string fault = fixedHeaderFault(image.size());
    if (!fault.empty()) throw kit::Error("'" + name + "': " + fault);
}

// ---------------------------------------------------------------------------
// Reads and updates of image bytes

uint32_t computeAddr(std::span<const uint8_t> field) {
    if (field.size() < 3) throw kit::Error("an address field needs 3 bytes, got " + std::to_string(field.size()));
    // Each byte is promoted to int before its shift, and the result is at most 0xFFFFFF, so no
    // sign bit is reached. 00 80 03 gives 0x38000; further bytes in `field` are ignored.
    return static_cast<uint32_t>(field[0] | field[1] << 8 | field[2] << 16);
}

namespace inMemory {

void writeBytes(std::vector<uint8_t>& image, int64_t offset, int64_t value, int width, const std::string& name) {
    MemoryImage access(image, name);
    writeAt(access, offset, value, width);
}

int64_t getSegAddr(std::span<const uint8_t> image, int segType, const std::string& name) {
    return segAddr(MemoryImage(image, name), segType);
}

bool isSecure(std::span<const uint8_t> image, const std::string& name) {
    // Tells only that a security segment can be reached below `len`. Its signature is not
    // examined.
    return getSegAddr(image, SEG_TYPE_SECURITY, name) >= 0;
}

int64_t getImgSegAddr(std::span<const uint8_t> image, const std::string& name) {
    return imgSegAddr(MemoryImage(image, name));
}

int64_t getSegLen(std::span<const uint8_t> image, int64_t segOffset, const std::string& name) {
    // Does not check that a segment starts at `segOffset`. A -1 from a failed lookup must be
    // filtered out first, because -1 + 4 = 3 is a readable offset inside the header.
    return static_cast<int64_t>(readLe(MemoryImage(image, name), segOffset + SEG_LEN_OFFSET, 4));
}

uint32_t getImgStartAddr(std::span<const uint8_t> image, const std::string& name) {
    return imgStartAddr(MemoryImage(image, name));
}

uint32_t getImgEndAddr(std::span<const uint8_t> image, const std::string& name) {
    return readAddr(MemoryImage(image, name), IMG_END_ADDR_PTR);
}

int64_t getOverheadSize(std::span<const uint8_t> image, const std::string& name) {
    return overheadSize(MemoryImage(image, name));
}

void updateFileType(std::vector<uint8_t>& image, int imgType, const std::string& name) {
    MemoryImage access(image, name);
    // One 2-byte write covers imgType and the imgNo byte behind it: type 7 is stored as 07 00. The
    // type must stay below 256, or its high byte would land in imgNo.
    writeAt(access, FIXED_IMAGE_TYPE_ADDR, imgType, 2);
}

void updateImgLen(std::vector<uint8_t>& image, int64_t startAddr, int64_t endAddr, const std::string& name) {
    MemoryImage access(image, name);
    imgLenUpdate(access, startAddr, endAddr);
}

void updateMergedImageLen(std::vector<uint8_t>& image, int64_t totalLen, const std::string& name) {
    MemoryImage access(image, name);
    mergedImageLenUpdate(access, totalLen);
}

}  // namespace inMemory

}  // namespace oad

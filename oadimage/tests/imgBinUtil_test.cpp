/*
 * Tests that look up, rewrite and checksum fields of an OAD image, checking results by byte offset
 * and errors by exact text. Images are assembled from fixture pieces, written to a temporary
 * directory and passed to the functions by path; many checks repeat the call on the same bytes in
 * memory and expect the same answer. Expected offsets follow from the piece sizes: a 44-byte
 * header, then segments of 24 (boundary), 85 (security) and 12 bytes (image segment header).
 * Resizing a fixture therefore shifts the literals throughout these tables.
 */
#include "oadimage/imgBinUtil.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "oadimage/computeCRC32.hpp"
#include "oadimage/testing/oadFixtures.hpp"
#include "platform/crc32.hpp"
#include "platform/error.hpp"
#include "platform/testing/run_program.hpp"

namespace {

using namespace oad;
using namespace oadtest;
using kit::testing::TempDir;

// Runs the body and turns a kit::Error into its text, so that messages can be compared with
// EXPECT_EQ. A body that throws nothing gives "(no error)", which makes a missing failure show up
// as a readable mismatch. Exceptions of other types are not caught here and reach GoogleTest.
std::string error_of(const std::function<void()>& body) {
    try {
        body();
    } catch (const kit::Error& e) {
        return e.what();
    }
    return "(no error)";
}

// Calls that keep the default name write to the same path, so a loop over cases gives each one its
// own image instead of what the previous operation left there.
Bytes asFile(const Bytes& image, TempDir& dir, const std::string& name = "img.bin") {
    kit::testing::write_bytes(dir.file(name), image);
    return image;
}

// Takes its argument by value, so the cut is made on a copy. A size above the current one would
// pad with zeros instead.
Bytes truncated(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

// Addresses are little-endian and only the low three bytes count: FF FF 1E 7F gives 0x1EFFFF, with
// the 7F dropped. The file readers must mask the same way, so both fields below carry a nonzero
// top byte (0x7F and 0xAB) that must not appear in the result.
TEST(ImgBinUtil, AddressReadsAre24Bit) {
    EXPECT_EQ(computeAddr(Bytes{0xFF, 0xFF, 0x1E, 0x7F}), 0x1EFFFFu);
    EXPECT_EQ(computeAddr(Bytes{0x01, 0x02, 0x03}), 0x030201u);

    TempDir dir;
    Bytes image = concat({header({.len = 0xFFFFFFFF, .imgEndAddr = 0x7F1EFFFF}), imageSeg(0xAB038000)});
    asFile(image, dir);
    EXPECT_EQ(getImgEndAddr(dir.file("img.bin")), 0x1EFFFFu);
    EXPECT_EQ(getImgStartAddr(dir.file("img.bin")), 0x038000u);
}

// Every walk on the same image answers the same through a file and in memory.
TEST(ImgBinUtil, SegmentWalks) {
    // The expected values are byte offsets from the start of the image, and -1 means that no such
    // segment was found. The overhead is a real offset in each case, even where there is no image
    // segment.
    struct Case {
        const char* what;
        Bytes image;
        int64_t security, contiguous, imageSeg, overhead;
    };
    const Bytes payload = filler(20, 1);
    // With all pieces present the segments start at 44, 44 + 24 = 68 and 68 + 85 = 153. A header
    // len of 0xFFFFFFFF lies beyond these small files, so there the end of the file bounds the
    // walk instead of len.
    const std::vector<Case> cases = {
        {"contiguous segment only", concat({header({.len = 76}), imageSeg(0, 1, 32), payload}), -1, 44, 44, 44},
        {"boundary, security, contiguous",
         concat({header({.len = 0xFFFFFFFF}), boundarySeg(), securitySeg(), imageSeg(0), payload}), 68, 153, 153, 153},
        {"a contiguous segment wins over an earlier non-contiguous one",
         concat({header({.len = 0xFFFFFFFF}), imageSeg(0, 2, 12), imageSeg(0, 1, 12)}), -1, 56, 56, 44},
        {"only a non-contiguous segment", concat({header({.len = 0xFFFFFFFF}), imageSeg(0, 2, 32), payload}), -1, -1,
         44, 44},
        {"a segment at or beyond len is never found",
         concat({header({.len = 68}), boundarySeg(), securitySeg(), imageSeg(0)}), -1, -1, -1, 68},
        {"len beyond the file: the walk ends at the file's end",
         concat({header({.len = 0x100000}), boundarySeg(), boundarySeg()}), -1, -1, -1, 92},
        {"a segment header cut by the file's end is not visited",
         concat({header({.len = 0xFFFFFFFF}), Bytes{3, 0, 0, 0}}), -1, -1, -1, 44},
        {"header only", header({.len = 44}), -1, -1, -1, 44},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        asFile(c.image, dir);
        const std::string path = dir.file("img.bin");
        EXPECT_EQ(getSegAddr(path, SEG_TYPE_SECURITY), c.security);
        EXPECT_EQ(isSecure(path), c.security >= 0);
        EXPECT_EQ(getSegAddr(path, SEG_TYPE_CONTIGUOUS), c.contiguous);
        EXPECT_EQ(getImgSegAddr(path), c.imageSeg);
        // The overhead is the offset of the first image segment of either type, while
        // getImgSegAddr prefers a contiguous one: with type 2 at 44 and type 1 at 56 they give 44
        // and 56. Without an image segment the overhead is where the walk ends, for example 44 +
        // 24 + 24 = 92.
        EXPECT_EQ(getOverheadSize(path), c.overhead);
        EXPECT_EQ(inMemory::getSegAddr(c.image, SEG_TYPE_SECURITY, "m"), c.security);
        EXPECT_EQ(inMemory::getImgSegAddr(c.image, "m"), c.imageSeg);
        EXPECT_EQ(inMemory::getOverheadSize(c.image, "m"), c.overhead);
    }
}

// The one walk reports how it ended; a verifier of finished images asks
// whether it ended exactly at len with every segment whole in the file.
TEST(ImgBinUtil, SegmentWalkReportsHowItEnded) {
    // The three rule sets differ in what they refuse. With wholeSegments a segment is checked
    // before its visit, so a bad one never reaches the visitor. The default visits first and then
    // declines to step over a payloadLen below the 8-byte segment header. A minStep of 1 also
    // steps over such short lengths and stops only at 0.
    const WalkRules whole{.wholeSegments = true};
    const WalkRules lookup{};
    const WalkRules report{.minStep = 1};
    const Bytes payload = filler(20, 1);
    struct Case {
        const char* what;
        Bytes image;
        WalkRules rules;
        int stopAtType;  // -1: the visitor never stops
        WalkEnd end;
        uint64_t offset;
        std::vector<uint64_t> visited;
        bool endsAtLen;
    };
    // ReachedLen alone does not mean that the image is well formed. In the second case the segment
    // at 44 has length 32, so the walk ends at 76 although len is 60, and endsAtLen is false. The
    // first case ends at 153 + 32 = 185, exactly len.
    const std::vector<Case> cases = {
        {"a finished image",
         concat({header({.len = 185}), boundarySeg(), securitySeg(), imageSeg(0, 1, 32), payload}),
         whole,
         -1,
         WalkEnd::ReachedLen,
         185,
         {44, 68, 153},
         true},
        {"a segment crossing len",
         concat({header({.len = 60}), imageSeg(0, 1, 32), payload}),
         whole,
         -1,
         WalkEnd::ReachedLen,
         76,
         {44},
         false},
        {"no segment below len",
         concat({header({.len = 44}), imageSeg(0, 1, 12)}),
         whole,
         -1,
         WalkEnd::ReachedLen,
         44,
         {},
         true},
        {"the visitor stops",
         concat({header({}), boundarySeg(), securitySeg(), imageSeg(0)}),
         lookup,
         3,
         WalkEnd::Stopped,
         68,
         {44, 68},
         false},
        {"len beyond the file, the last segment ends at the file's end",
         concat({header({.len = 0x100000}), boundarySeg(), boundarySeg()}),
         lookup,
         -1,
         WalkEnd::EndOfFile,
         92,
         {44, 68},
         false},
        {"a segment header cut short",
         concat({header({}), boundarySeg(), Bytes{3, 0, 0, 0}}),
         whole,
         -1,
         WalkEnd::HeaderCutShort,
         68,
         {44},
         false},
        {"the image segment's body runs past the file",
         concat({header({}), boundarySeg(), imageSeg(0, 1, 32)}),
         whole,
         -1,
         WalkEnd::SegmentPastFile,
         68,
         {44},
         false},
        {"a lookup visits a segment that runs past the file",
         concat({header({}), boundarySeg(), imageSeg(0, 1, 32)}),
         lookup,
         -1,
         WalkEnd::EndOfFile,
         100,
         {44, 68},
         false},
        {"a short segment is checked before its visit",
         concat({header({}), segment(4, 3, 24), imageSeg(0)}),
         whole,
         -1,
         WalkEnd::ShortSegment,
         44,
         {},
         false},
        {"a short segment is visited, then not stepped over",
         concat({header({}), segment(4, 3, 24), imageSeg(0)}),
         lookup,
         -1,
         WalkEnd::ShortSegment,
         44,
         {44},
         false},
        // A delta segment of length 4; its payloadLen field doubles as the
        // next segment's type (4), whose own payloadLen is 0.
        {"the report steps over anything but 0",
         concat({header({.len = 100}), Bytes{5, 0xFE, 0xFF, 0xFF, 4, 0, 0, 0, 0, 0, 0, 0}}),
         report,
         -1,
         WalkEnd::ShortSegment,
         48,
         {44, 48},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint64_t> visited;
        const WalkResult walk = walkSegments(c.image, "m", c.rules, [&](const Segment& segment) {
            visited.push_back(segment.offset);
            return segment.type == c.stopAtType ? Walk::Stop : Walk::Next;
        });
        EXPECT_EQ(walk.end, c.end);
        EXPECT_EQ(walk.offset, c.offset);
        EXPECT_EQ(visited, c.visited);
        EXPECT_EQ(walk.endsAtLen(), c.endsAtLen);
        // These three endings happen at a particular segment, so the result must also identify it,
        // and its offset must equal the offset where the walk ended.
        if (c.end == WalkEnd::Stopped || c.end == WalkEnd::ShortSegment || c.end == WalkEnd::SegmentPastFile) {
            EXPECT_EQ(walk.segment.offset, c.offset);
        }
    }
    // The len field occupies bytes 24 to 27, so a 27-byte image is one byte too short. This is
    // thrown as an error and not reported as a WalkEnd.
    EXPECT_EQ(error_of([] { walkSegments(Bytes(27, 0), "m", {}, [](const Segment&) { return Walk::Next; }); }),
              "'m': cannot read 4 bytes at offset 0x18: the file is 27 bytes long");
}

TEST(ImgBinUtil, LengthAndTypeUpdates) {
    TempDir dir;
    const std::string path = dir.file("img.bin");

    // Boundary and security segments before the contiguous one: overhead 153.
    Bytes image = concat({header({.len = 0xFFFFFFFF, .imgEndAddr = 0x1FF}), boundarySeg(), securitySeg(),
                          imageSeg(0x100), filler(256 - 165, 3)});
    // The pieces before the filler take 44 + 24 + 85 + 12 = 165 bytes. The later checks rely on
    // the total of 256, hence an ASSERT that ends the test here.
    ASSERT_EQ(image.size(), 256u);
    asFile(image, dir);
    // The length is end - start + 1, here 0x1FF - 0x100 + 1 = 256. It goes into len as it is, and
    // into the image segment's payloadLen less that segment's offset: 256 - 153 = 103.
    updateImgLen(path, 0x100, 0x1FF);
    updateFileType(path, BIN_TYPE_MERGED);
    Bytes out = kit::testing::read_bytes(path);
    EXPECT_EQ(field(out, 36, 4), 0x1FFu);
    EXPECT_EQ(field(out, 24, 4), 256u);
    EXPECT_EQ(field(out, 153 + 4, 4), 256u - 153);
    EXPECT_EQ(out[18], 7);
    // The type is written as a 16-bit little-endian value at offset 18, so its high byte clears
    // imgNo at offset 19.
    EXPECT_EQ(out[19], 0);  // imgNo was 5
    // Nothing else changed.
    Bytes expected = image;
    put(expected, 36, 0x1FF, 4);
    put(expected, 24, 256, 4);
    put(expected, 157, 103, 4);
    put(expected, 18, 7, 2);
    EXPECT_EQ(out, expected);

    // The same steps in memory give the same bytes.
    Bytes memory = image;
    inMemory::updateImgLen(memory, 0x100, 0x1FF, "m");
    inMemory::updateFileType(memory, BIN_TYPE_MERGED, "m");
    EXPECT_EQ(memory, expected);

    // Merged length: imgEndAddr from the image's own startAddr.
    asFile(image, dir);
    // The length comes from the argument and not from the file size: the file has 256 bytes, yet
    // len becomes 240, payloadLen 240 - 153 = 87 and imgEndAddr 0x100 + 0xF0 - 1 = 0x1EF.
    updateMergedImageLen(path, 0xF0);
    out = kit::testing::read_bytes(path);
    EXPECT_EQ(field(out, 36, 4), 0x100u + 0xF0 - 1);
    EXPECT_EQ(field(out, 24, 4), 0xF0u);
    EXPECT_EQ(field(out, 153 + 4, 4), 0xF0u - 153);
    asFile(concat({header({.len = 0xFFFFFFFF}), imageSeg(0), filler(100, 0)}), dir);
    updateMergedImageLen(path, 112);
    out = kit::testing::read_bytes(path);
    EXPECT_EQ(field(out, 36, 4), 111u);
    EXPECT_EQ(field(out, 44 + 4, 4), 112u - 44);
}

TEST(ImgBinUtil, CrcCoversByte12ToTheEnd) {
    TempDir dir;
    const std::string path = dir.file("img.bin");
    Bytes image = concat({header({.len = 64}), imageSeg(0, 1, 20), filler(8, 9)});
    asFile(image, dir);
    EXPECT_EQ(computeCRC32(path), 0);
    Bytes out = kit::testing::read_bytes(path);
    // Computed from the image as it was before the update. The CRC field at bytes 8 to 11 lies
    // outside the covered range, so storing the result does not alter it, and recomputing from the
    // updated file gives the same value.
    const uint32_t crc = kit::crc32(std::span<const uint8_t>(image).subspan(12));
    EXPECT_EQ(field(out, 8, 4), crc);
    EXPECT_EQ(crc32_withOffset(path, 12), crc);

    Bytes memory = image;
    inMemory::computeCRC32(memory, "m");
    EXPECT_EQ(memory, out);

    // Byte 0 lies before the covered range and must leave the CRC alone; byte 12 below is the
    // first one covered, so flipping one bit there must change it.
    Bytes changedId = image;
    changedId[0] = 'X';
    asFile(changedId, dir);
    computeCRC32(path);
    EXPECT_EQ(field(kit::testing::read_bytes(path), 8, 4), crc);
    Bytes changedBody = image;
    changedBody[12] ^= 1;
    asFile(changedBody, dir);
    computeCRC32(path);
    EXPECT_NE(field(kit::testing::read_bytes(path), 8, 4), crc);
    EXPECT_EQ(error_of([&] { crc32_withOffset(path, 65); }),
              "'" + path + "': CRC start offset 65 lies beyond the end of the file (64 bytes)");
}

TEST(ImgBinUtil, FaultsAreClearErrors) {
    TempDir dir;
    const std::string path = dir.file("img.bin");
    const std::string name = "'" + path + "': ";
    struct Case {
        const char* what;
        Bytes image;
        std::function<void()> operation;
        std::string message;
    };
    // The operations capture path by reference and act on whatever the loop has just written
    // there. For the update to end address 59, len becomes 60 and the image segment at 68 is no
    // longer below it. For start 10 and end 8 the length is 8 - 10 + 1 = -1, which is refused and
    // not wrapped to 0xFFFFFFFF.
    const std::vector<Case> cases = {
        {"zero payloadLen", concat({header({}), segment(0, 0, 24), imageSeg(0)}), [&] { getImgSegAddr(path); },
         name + "segment at offset 0x2c has length 0"},
        {"payloadLen shorter than a segment header", concat({header({}), segment(4, 3, 24), imageSeg(0)}),
         [&] { getOverheadSize(path); }, name + "segment at offset 0x2c has length 3, less than its 8-byte header"},
        {"no image segment", concat({header({}), boundarySeg()}), [&] { getImgStartAddr(path); },
         name + "no image segment (contiguous or non-contiguous) below len"},
        {"no image segment under the new len", concat({header({}), boundarySeg(), imageSeg(0), filler(20, 0)}),
         [&] { updateImgLen(path, 0, 59); }, name + "no image segment (contiguous or non-contiguous) below len"},
        {"image shorter than its header", Bytes(20, 0), [&] { getImgEndAddr(path); },
         name + "cannot read 3 bytes at offset 0x24: the file is 20 bytes long"},
        {"len field cut off", Bytes(26, 0), [&] { isSecure(path); },
         name + "cannot read 4 bytes at offset 0x18: the file is 26 bytes long"},
        {"startAddr cut off", truncated(concat({header({}), imageSeg(0)}), 54), [&] { getImgStartAddr(path); },
         name + "cannot read 3 bytes at offset 0x34: the file is 54 bytes long"},
        {"negative length", concat({header({}), imageSeg(0), filler(20, 0)}), [&] { updateImgLen(path, 10, 8); },
         name + "cannot write -1 at offset 0x18: the value does not fit in 4 bytes"},
        {"value too large", concat({header({}), imageSeg(0)}), [&] { writeBytes(path, 18, 0x10000, 2); },
         name + "cannot write 65536 at offset 0x12: the value does not fit in 2 bytes"},
        {"write past the end", concat({header({}), imageSeg(0)}), [&] { writeBytes(path, 54, 1, 4); },
         name + "cannot write 4 bytes at offset 0x36: the file is 56 bytes long"},
        {"write at -1", concat({header({}), imageSeg(0)}), [&] { writeBytes(path, -1, 1, 1); },
         name + "cannot write 1 bytes at offset -1: the file is 56 bytes long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        asFile(c.image, dir);
        EXPECT_EQ(error_of(c.operation), c.message);
        // A refused write never grows the file.
        EXPECT_EQ(kit::testing::read_bytes(path).size(), c.image.size());
    }
    EXPECT_EQ(error_of([&] { getImgEndAddr(dir.file("none.bin")); }),
              "cannot open '" + dir.file("none.bin") + "': No such file or directory");
}

}  // namespace

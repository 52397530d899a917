/*
 * Checks the segment walk, the lookups and length updates that rest on it, the CRC and the
 * decoding of the security segment, on small images put together in memory from a header, segments
 * and filler bytes. The expected offsets are sums of part sizes: 44 for the header, 24 for a
 * boundary segment, 85 for a security segment and 12 for an image segment ahead of its payload.
 * Tests with many cases loop over a table and name the current case in the trace. Update tests
 * change a copy and compare it whole with the input patched by hand, so a stray write shows as
 * well as a missing one. Faults are compared by their full message text.
 */
#include "oadimage/imgBinUtil.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "oadimage/computeCRC32.hpp"
#include "oadimage/testing/image_parts.hpp"
#include "platform/crc32.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/testing/run_program.hpp"
#include "platform/testing/error_text.hpp"

namespace {

using kit::testing::error_text;
using namespace oad;
using namespace oad::testing;
using kit::testing::TempDir;

// Takes its argument by value, so the cut is made on a copy. It only cuts when size is below the
// present length; a larger size would append zeros.
Bytes truncated(Bytes bytes, size_t size) {
    bytes.resize(size);
    return bytes;
}

TEST(ImgBinUtil, AddressReadsAre24Bit) {
    // The bytes are least significant first: FF FF 1E give 0x1EFFFF, and the 0x7F behind them must
    // not reach the result.
    EXPECT_EQ(computeAddr(Bytes{0xFF, 0xFF, 0x1E, 0x7F}), 0x1EFFFFu);
    // Three bytes are enough: 1 + 2 * 256 + 3 * 65536 = 0x030201.
    EXPECT_EQ(computeAddr(Bytes{0x01, 0x02, 0x03}), 0x030201u);

    // Both addresses carry a nonzero top byte, 0x7F and 0xAB, so a lookup that read all four bytes
    // would fail here.
    Bytes image = concat({header({.len = 0xFFFFFFFF, .imgEndAddr = 0x7F1EFFFF}), imageSeg(0xAB038000)});
    EXPECT_EQ(inMemory::getImgEndAddr(image, "img.bin"), 0x1EFFFFu);
    EXPECT_EQ(inMemory::getImgStartAddr(image, "img.bin"), 0x038000u);
}

// Every lookup walks the segments the same way.
TEST(ImgBinUtil, SegmentWalks) {
    // One image and the answers expected of every lookup. The first three numbers are file
    // offsets, with -1 for not found; overhead has no such value, since without an image segment
    // it is 44 plus every segment the walk steps over.
    struct Case {
        const char* what;
        Bytes image;
        int64_t security, contiguous, imageSeg, overhead;
    };
    // 20 bytes behind the 12 of the image segment make up its payloadLen of 32, so the first image
    // ends at 44 + 32 = 76.
    const Bytes payload = filler(20, 1);
    // With all segments present the offsets are 44, 44 + 24 = 68 and 68 + 85 = 153. With len 68
    // the walk ends before the security segment that starts there, so the overhead is 44 + 24 =
    // 68. In the case with both image segment types, getImgSegAddr prefers the contiguous one at
    // 56, while the overhead stops at the first image segment of either type, at 44.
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
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(inMemory::getSegAddr(c.image, SEG_TYPE_SECURITY, "m"), c.security);
        // isSecure has to agree with the lookup above: true exactly when a security segment is
        // found below len and within the file.
        EXPECT_EQ(inMemory::isSecure(c.image, "m"), c.security >= 0);
        EXPECT_EQ(inMemory::getSegAddr(c.image, SEG_TYPE_CONTIGUOUS, "m"), c.contiguous);
        EXPECT_EQ(inMemory::getImgSegAddr(c.image, "m"), c.imageSeg);
        EXPECT_EQ(inMemory::getOverheadSize(c.image, "m"), c.overhead);
    }
}

// The one walk reports how it ended; a verifier of finished images asks
// whether it ended exactly at len with every segment whole in the file.
TEST(ImgBinUtil, SegmentWalkReportsHowItEnded) {
    // The three rule sets differ in what is checked and when. This one checks a segment before the
    // visitor sees it, so a faulty segment is missing from the visited list.
    const WalkRules whole{.wholeSegments = true};
    // The defaults: minStep is 8 and a segment is visited before its length is checked, so a
    // faulty one still appears in the visited list.
    const WalkRules lookup{};
    // With minStep 1 a payloadLen of 1 to 7 is stepped over too; only 0 ends the walk as a short
    // segment.
    const WalkRules report{.minStep = 1};
    const Bytes payload = filler(20, 1);
    // An image, the rules to walk it with and the expected outcome: how and at which offset the
    // walk ended, the offsets the visitor saw in order, and whether the segments met len exactly.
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
    // The finished image ends at 44 + 24 + 85 + 32 = 185, its len. With len 60 the only segment
    // ends at 76: the walk still reports ReachedLen, and only endsAtLen tells the overshoot. The
    // image segment at 68 claims 32 bytes in a file of 80: the whole rules refuse it unvisited at
    // 68, while the lookup rules visit it, step to 100 and report the end of the file.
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
        // The offset is recorded before the answer is given, so the segment that stops the walk
        // counts as visited. The type is compared as an int, which a stopAtType of -1 can never
        // equal.
        const WalkResult walk = walkSegments(c.image, "m", c.rules, [&](const Segment& segment) {
            visited.push_back(segment.offset);
            return segment.type == c.stopAtType ? Walk::Stop : Walk::Next;
        });
        EXPECT_EQ(walk.end, c.end);
        EXPECT_EQ(walk.offset, c.offset);
        EXPECT_EQ(visited, c.visited);
        EXPECT_EQ(walk.endsAtLen(), c.endsAtLen);
        // The result names a segment only for these three ends; for the others its segment field
        // carries no meaning and is not looked at.
        if (c.end == WalkEnd::Stopped || c.end == WalkEnd::ShortSegment || c.end == WalkEnd::SegmentPastFile) {
            EXPECT_EQ(walk.segment.offset, c.offset);
        }
    }
    // len takes bytes 24 to 27, so 27 bytes are one too few. Without len the walk has no bound,
    // which makes this an error and not one of the walk's ends.
    EXPECT_EQ(error_text([] { walkSegments(Bytes(27, 0), "m", {}, [](const Segment&) { return Walk::Next; }); }),
              "'m': cannot read 4 bytes at offset 0x18: the file is 27 bytes long");
}

TEST(ImgBinUtil, LengthAndTypeUpdates) {
    // Only a name for error messages; no file is opened in this test.
    const std::string path = "img.bin";

    // Boundary and security segments before the contiguous one: overhead 153.
    Bytes image = concat({header({.len = 0xFFFFFFFF, .imgEndAddr = 0x1FF}), boundarySeg(), securitySeg(),
                          imageSeg(0x100), filler(256 - 165, 3)});
    // The parts before the filler take 44 + 24 + 85 + 12 = 165 bytes. The size must equal the
    // address range 0x100 to 0x1FF, and the test stops here if it does not.
    ASSERT_EQ(image.size(), 256u);
    Bytes out = image;
    // len becomes 0x1FF - 0x100 + 1 = 256, and the image segment's payloadLen becomes 256 - 153 =
    // 103.
    inMemory::updateImgLen(out, 0x100, 0x1FF, path);
    inMemory::updateFileType(out, BIN_TYPE_MERGED, path);
    EXPECT_EQ(field(out, 36, 4), 0x1FFu);
    EXPECT_EQ(field(out, 24, 4), 256u);
    // The image segment starts at 153 and holds its payloadLen 4 bytes in, at 157.
    EXPECT_EQ(field(out, 153 + 4, 4), 256u - 153);
    EXPECT_EQ(out[18], 7);
    EXPECT_EQ(out[19], 0);  // imgNo was 5
    // Nothing else changed.
    Bytes expected = image;
    put(expected, 36, 0x1FF, 4);
    put(expected, 24, 256, 4);
    put(expected, 157, 103, 4);
    // Two bytes, least significant first: 7 lands in imgType at 18 and 0 in imgNo at 19.
    put(expected, 18, 7, 2);
    EXPECT_EQ(out, expected);

    // Merged length: imgEndAddr from the image's own startAddr.
    out = image;
    // The total is the caller's number, not the buffer's size: 240 is given for an image of 256
    // bytes. The end address becomes 0x100 + 240 - 1 = 0x1EF and the payloadLen 240 - 153 = 87.
    inMemory::updateMergedImageLen(out, 0xF0, path);
    EXPECT_EQ(field(out, 36, 4), 0x100u + 0xF0 - 1);
    EXPECT_EQ(field(out, 24, 4), 0xF0u);
    EXPECT_EQ(field(out, 153 + 4, 4), 0xF0u - 153);
    out = concat({header({.len = 0xFFFFFFFF}), imageSeg(0), filler(100, 0)});
    // A start address of 0 is valid: the last address is then 112 - 1 = 111, and the payloadLen
    // 112 - 44 = 68.
    inMemory::updateMergedImageLen(out, 112, path);
    EXPECT_EQ(field(out, 36, 4), 111u);
    EXPECT_EQ(field(out, 44 + 4, 4), 112u - 44);
}

TEST(ImgBinUtil, CrcCoversByte12ToTheEnd) {
    const std::string path = "img.bin";
    Bytes image = concat({header({.len = 64}), imageSeg(0, 1, 20), filler(8, 9)});
    Bytes out = image;
    inMemory::computeCRC32(out, path);
    // Taken from the untouched input. The CRC field lies at bytes 8 to 11, before the covered
    // range, so storing the result does not change what it covers.
    const uint32_t crc = kit::crc32(std::span<const uint8_t>(image).subspan(12));
    EXPECT_EQ(field(out, 8, 4), crc);
    EXPECT_EQ(inMemory::crc32_withOffset(image, 12, path), crc);
    // Only the CRC field changed.
    Bytes expected = image;
    put(expected, 8, crc, 4);
    EXPECT_EQ(out, expected);

    // Byte 0 lies before the covered range, so a changed id leaves the CRC as it was.
    Bytes changedId = image;
    changedId[0] = 'X';
    inMemory::computeCRC32(changedId, path);
    EXPECT_EQ(field(changedId, 8, 4), crc);
    Bytes changedBody = image;
    // Byte 12 is the first one covered. A single flipped bit always changes a CRC-32, so the
    // inequality below cannot fail by chance.
    changedBody[12] ^= 1;
    inMemory::computeCRC32(changedBody, path);
    EXPECT_NE(field(changedBody, 8, 4), crc);
    EXPECT_EQ(error_text([&] { inMemory::crc32_withOffset(image, 65, path); }),
              "'" + path + "': CRC start offset 65 lies beyond the end of the file (64 bytes)");
}

TEST(ImgBinUtil, FaultsAreClearErrors) {
    TempDir dir;
    const std::string path = dir.file("img.bin");
    // The operations in the table capture this buffer by reference; the loop fills it with the
    // case's image before it runs the operation.
    Bytes work;
    const std::string name = "'" + path + "': ";
    struct Case {
        const char* what;
        Bytes image;
        std::function<void()> operation;
        std::string message;
    };
    // The numbers in the messages follow from the layout. startAddr lies at 44 + 8 = 52 (0x34) and
    // needs 3 bytes, which a 54-byte file does not hold. An end of 8 with a start of 10 gives a
    // len of 8 - 10 + 1 = -1. For the new len of 60, updateImgLen looks for the image segment
    // under the len it has just written, and the one at 68 is no longer below it.
    const std::vector<Case> cases = {
        {"zero payloadLen", concat({header({}), segment(0, 0, 24), imageSeg(0)}),
         [&] { inMemory::getImgSegAddr(work, path); }, name + "segment at offset 0x2c has length 0"},
        {"payloadLen shorter than a segment header", concat({header({}), segment(4, 3, 24), imageSeg(0)}),
         [&] { inMemory::getOverheadSize(work, path); },
         name + "segment at offset 0x2c has length 3, less than its 8-byte header"},
        {"no image segment", concat({header({}), boundarySeg()}), [&] { inMemory::getImgStartAddr(work, path); },
         name + "no image segment (contiguous or non-contiguous) below len"},
        {"no image segment under the new len", concat({header({}), boundarySeg(), imageSeg(0), filler(20, 0)}),
         [&] { inMemory::updateImgLen(work, 0, 59, path); },
         name + "no image segment (contiguous or non-contiguous) below len"},
        {"image shorter than its header", Bytes(20, 0), [&] { inMemory::getImgEndAddr(work, path); },
         name + "cannot read 3 bytes at offset 0x24: the file is 20 bytes long"},
        {"len field cut off", Bytes(26, 0), [&] { inMemory::isSecure(work, path); },
         name + "cannot read 4 bytes at offset 0x18: the file is 26 bytes long"},
        {"startAddr cut off", truncated(concat({header({}), imageSeg(0)}), 54),
         [&] { inMemory::getImgStartAddr(work, path); },
         name + "cannot read 3 bytes at offset 0x34: the file is 54 bytes long"},
        {"negative length", concat({header({}), imageSeg(0), filler(20, 0)}),
         [&] { inMemory::updateImgLen(work, 10, 8, path); },
         name + "cannot write -1 at offset 0x18: the value does not fit in 4 bytes"},
        {"value too large", concat({header({}), imageSeg(0)}),
         [&] { inMemory::writeBytes(work, 18, 0x10000, 2, path); },
         name + "cannot write 65536 at offset 0x12: the value does not fit in 2 bytes"},
        {"write past the end", concat({header({}), imageSeg(0)}), [&] { inMemory::writeBytes(work, 54, 1, 4, path); },
         name + "cannot write 4 bytes at offset 0x36: the file is 56 bytes long"},
        {"write at -1", concat({header({}), imageSeg(0)}), [&] { inMemory::writeBytes(work, -1, 1, 1, path); },
         name + "cannot write 1 bytes at offset -1: the file is 56 bytes long"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Must come before the operation, which would otherwise run on the image the previous case
        // left behind.
        work = c.image;
        EXPECT_EQ(error_text(c.operation), c.message);
        // A refused write never grows the image.
        EXPECT_EQ(work.size(), c.image.size());
    }
    // The image is read at the program's edge; a missing file is the file
    // layer's error.
    EXPECT_EQ(error_text([&] { kit::read_file(dir.file("none.bin")); }),
              "cannot open '" + dir.file("none.bin") + "': No such file or directory");
}

// Every field of the security segment from its own place: each byte of the
// record differs, so a field read from a neighbour's offset shows.
TEST(SecuritySegment, FieldsDecodedFromTheirOffsets) {
    // Ten bytes ahead of the record, so a decoder that ignored the segment's offset would read
    // filler.
    Bytes image = filler(10, 0x01);
    Bytes record(85);
    // The values run from 0x80 to 0xD4 without wrapping, so each byte tells its own position in
    // the record.
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(0x80 + i);
    image.insert(image.end(), record.begin(), record.end());
    const SecuritySegment segment = decodeSecuritySegment(image, 10);
    EXPECT_EQ(segment.segType, 0x80);
    // Bytes 1 and 2 of the record, 0x81 and 0x82, least significant first; the wider fields below
    // read the same way.
    EXPECT_EQ(segment.wirelessTech, 0x8281);
    EXPECT_EQ(segment.rsvd, 0x83);
    EXPECT_EQ(segment.payloadLen, 0x87868584u);
    EXPECT_EQ(segment.secVer, 0x88);
    EXPECT_EQ(segment.timeStamp, 0x8C8B8A89u);
    EXPECT_EQ(Bytes(segment.signerInfo.begin(), segment.signerInfo.end()),
              Bytes(record.begin() + 13, record.begin() + 21));
    EXPECT_EQ(Bytes(segment.signature.begin(), segment.signature.end()), Bytes(record.begin() + 21, record.end()));
    EXPECT_TRUE(segment.signedYet());
    EXPECT_TRUE(segment.carriesSignature());

    // Zeros from the time stamp on: built to be signed later. A signer info
    // alone is a start of signing (prepare), not a signature.
    std::fill(image.begin() + 10 + 9, image.end(), 0);
    EXPECT_FALSE(decodeSecuritySegment(image, 10).signedYet());
    // Offset 13 in the record is the first byte of the signer info; time stamp and signature stay
    // zero.
    image[10 + 13] = 1;
    EXPECT_TRUE(decodeSecuritySegment(image, 10).signedYet());
    EXPECT_FALSE(decodeSecuritySegment(image, 10).carriesSignature());

    // The image is 10 + 85 = 95 bytes long, so a record starting at 11 has only 84 left.
    EXPECT_EQ(error_text([&] { decodeSecuritySegment(image, 11); }), "a security segment needs 85 bytes, got 84");
    // An offset past the end counts as 0 bytes left; a plain unsigned 95 - 200 would wrap to a
    // huge length.
    EXPECT_EQ(error_text([&] { decodeSecuritySegment(image, 200); }), "a security segment needs 85 bytes, got 0");
}

}  // namespace

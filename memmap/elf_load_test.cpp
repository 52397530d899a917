#include "memmap/elf_load.hpp"

#include <gtest/gtest.h>

#include "memmap/intelhex.hpp"
#include "memmap/testing/print_run.hpp"
#include "platform/fileio.hpp"
#include "platform/testing/error_text.hpp"

namespace {

using kit::memmap::MemoryMap;
using MapRun = kit::memmap::Run;
using kit::testing::error_text;
namespace elf = kit::memmap::elf;
using Bytes = std::vector<uint8_t>;

const std::string TESTDATA = KIT_TESTDATA_DIR;

// A program header of a hand-made ELF: `type`, load address, the file bytes.
struct Segment {
    uint32_t type;
    uint32_t paddr;
    Bytes bytes;
    uint32_t offset = 0;  // 0: placed after the headers and the segments before
};

// A 32-bit little-endian ELF of `type` (2: executable) with no sections,
// the segments' bytes after the program header table.
Bytes make_elf(const std::vector<Segment>& segments, uint16_t type = 2) {
    Bytes file(52 + 32 * segments.size());
    auto put = [&](size_t at, uint32_t value, size_t width) {
        for (size_t i = 0; i < width; ++i) file[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 1, 1, 1};
    std::copy(std::begin(ident), std::end(ident), file.begin());
    put(16, type, 2);
    put(18, 40, 2);  // EM_ARM
    put(20, 1, 4);
    put(28, 52, 4);  // e_phoff
    put(40, 52, 2);  // e_ehsize
    put(42, 32, 2);  // e_phentsize
    put(44, static_cast<uint32_t>(segments.size()), 2);
    for (size_t i = 0; i < segments.size(); ++i) {
        const auto& segment = segments[i];
        const size_t at = 52 + 32 * i;
        const auto offset = segment.offset != 0 ? segment.offset : static_cast<uint32_t>(file.size());
        put(at, segment.type, 4);
        put(at + 4, offset, 4);
        put(at + 8, segment.paddr + 0x1000, 4);  // a run-time address unlike the load address
        put(at + 12, segment.paddr, 4);
        put(at + 16, static_cast<uint32_t>(segment.bytes.size()), 4);
        put(at + 20, static_cast<uint32_t>(segment.bytes.size()), 4);
        if (segment.offset == 0) file.insert(file.end(), segment.bytes.begin(), segment.bytes.end());
    }
    return file;
}

TEST(ElfLoad, LoadsTheFileBytesOfEveryLoadableSegmentAtItsLoadAddress) {
    // .data linked > RAM AT> FLASH: the map that objcopy -O ihex makes of it.
    const Bytes linked = kit::read_file(TESTDATA + "/flash_data.elf");
    const MemoryMap expected =
        kit::memmap::intelhex::parse(kit::read_text_file(TESTDATA + "/flash_data.hex"), "flash_data.hex");
    const MemoryMap map = elf::load(linked, "flash_data.elf");
    EXPECT_EQ(map.runs(), expected.runs());
    ASSERT_EQ(map.runs().size(), 1u);
    EXPECT_EQ(map.min_address(), 0x10000u);

    struct Case {
        const char* what;
        Bytes file;
        std::vector<MapRun> runs;
    };
    const Case cases[] = {
        {"64-bit little-endian",
         kit::read_file(TESTDATA + "/tiny_64le.elf"),
         {{0x8000, {0xDE, 0xAD, 0xBE, 0xEF, 1, 2, 3, 4}}}},
        {"segments without file bytes and other types are left out",
         make_elf({{1, 0x100, {}}, {4, 0x200, {9, 9}}, {1, 0x300, {1, 2}}, {6, 0x400, {7}}}),
         {{0x300, {1, 2}}}},
        {"segments out of order, overlapping with the same bytes, at the top",
         make_elf({{1, 0xFFFFFFFE, {5, 6}}, {1, 0x20, {3, 4}}, {1, 0x1E, {1, 2, 3}}}),
         {{0x1E, {1, 2, 3, 4}}, {0xFFFFFFFE, {5, 6}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(elf::load(c.file, "app.elf").runs(), c.runs);
    }
}

TEST(ElfLoad, RefusesWhatIsNoLittleEndianImageWithLoadableBytes) {
    Bytes outside = make_elf({{1, 0x100, {1, 2, 3, 4}}});
    outside.resize(outside.size() - 1);
    struct Case {
        const char* what;
        Bytes file;
        std::string message;
    };
    const Case cases[] = {
        {"big-endian", kit::read_file(TESTDATA + "/tiny_32be.elf"),
         "'app.elf': ELF header: a big-endian file; only little-endian images are read"},
        {"relocatable", make_elf({{1, 0, {1}}}, 1),
         "'app.elf': ELF header: type 1 is not an executable (a linked image is type 2)"},
        {"no program headers", make_elf({}), "'app.elf': program header table: no loadable segment holds file bytes"},
        {"loadable segments without file bytes", make_elf({{1, 0x100, {}}, {4, 0x200, {1}}}),
         "'app.elf': program header table: no loadable segment holds file bytes"},
        {"file bytes past the end of the file", outside,
         "'app.elf': program header 0: its 4 file bytes at offset 0x54 lie outside the file"},
        {"past 4 GiB", make_elf({{1, 0x10, {1}}, {1, 0xFFFFFFFE, {1, 2, 3}}}),
         "'app.elf': program header 1: load address 0xFFFFFFFE with 3 bytes runs past address 0xFFFFFFFF"},
        {"two segments, two values", make_elf({{1, 0x100, {1, 2, 3}}, {4, 0, {}}, {1, 0x101, {2, 9}}}),
         "'app.elf': address 0x102 is given 0x03 by program header 0 and 0x09 by program header 2"},
        {"not an ELF file at all", Bytes{0x7F, 'E', 'L', 'F'}, "'app.elf': not an ELF file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(error_text([&] { elf::load(c.file, "app.elf"); }), c.message);
    }
}

TEST(ElfPatch, ReplacesTheLoadableBytesAndNothingElse) {
    // flash_data.elf: .text at 0x10000 (0x54 bytes, file offset 0x1000),
    // .data's flash copy at 0x10054 (0x10 bytes, file offset 0x2000).
    const Bytes linked = kit::read_file(TESTDATA + "/flash_data.elf");
    const Bytes bytes = {0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7};
    // Across the end of .text into .data's flash copy.
    const Bytes patched = elf::patch(linked, 0x10050, bytes, "flash_data.elf");
    ASSERT_EQ(patched.size(), linked.size());
    for (size_t i = 0; i < linked.size(); ++i) {
        const bool in_text = i >= 0x1050 && i < 0x1054;
        const bool in_data = i >= 0x2000 && i < 0x2004;
        const uint8_t want = in_text ? bytes[i - 0x1050] : in_data ? bytes[4 + i - 0x2000] : linked[i];
        ASSERT_EQ(patched[i], want) << "file offset " << i;
    }
    MemoryMap expected = elf::load(linked, "flash_data.elf");
    expected.add(0x10050, bytes);
    EXPECT_EQ(elf::load(patched, "flash_data.elf").runs(), expected.runs());
    EXPECT_EQ(elf::patch(linked, 0x10000, {}, "flash_data.elf"), linked);

    // Where two segments hold one load address, both get the bytes.
    const Bytes twice = make_elf({{1, 0x100, {1, 2, 3}}, {1, 0x101, {2, 3, 4}}});
    EXPECT_EQ(elf::load(elf::patch(twice, 0x102, Bytes{9, 8}, "t.elf"), "t.elf").runs(),
              (std::vector<MapRun>{{0x100, {1, 2, 9, 8}}}));
}

TEST(ElfPatch, RefusesBytesOutsideTheSegmentsFileBytes) {
    const Bytes linked = kit::read_file(TESTDATA + "/flash_data.elf");
    const Bytes gap = make_elf({{1, 0x100, {1, 2}}, {1, 0x104, {3, 4}}});
    struct Case {
        const Bytes& file;
        uint32_t address;
        size_t size;
        std::string message;
    };
    const Case cases[] = {
        {linked, 0x10060, 8,
         "'app.elf': address 0x10064 of the 8 bytes at 0x10060 lies in no loadable segment's file bytes"},
        {linked, 0xFFFC, 8,
         "'app.elf': address 0xFFFC of the 8 bytes at 0xFFFC lies in no loadable segment's file bytes"},
        {gap, 0x100, 6, "'app.elf': address 0x102 of the 6 bytes at 0x100 lies in no loadable segment's file bytes"},
        {gap, 0xFFFFFFF0, 32, "'app.elf': 32 bytes at 0xFFFFFFF0 run past address 0xFFFFFFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(error_text([&] { elf::patch(c.file, c.address, Bytes(c.size, 0x55), "app.elf"); }), c.message);
    }
    EXPECT_EQ(error_text([] { elf::patch(kit::read_file(TESTDATA + "/tiny_32be.elf"), 0x8000, Bytes{1}, "be.elf"); }),
              "'be.elf': ELF header: a big-endian file; only little-endian images are read");
}

}  // namespace

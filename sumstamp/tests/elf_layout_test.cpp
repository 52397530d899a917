#include "sumstamp/input_file_handlers/elf_layout.hpp"

#include <functional>
#include <gtest/gtest.h>

#include "elfimage/elf_file.hpp"
#include "elfimage/testing/elf_edit.hpp"
#include "platform/error.hpp"
#include "sumstamp/input_file_handlers/elf_handler.hpp"
#include "sumstamp/testing/elf_fixtures.hpp"

namespace sumstamp {
namespace {

using testing::fixture_bytes;
using testing::le32;

using Image = std::vector<uint8_t>;

void set16(Image& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
void set32(Image& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// Offsets inside the fixture, an ELF32 little-endian image.
size_t section_header(const Image& b, size_t index) { return le32(b, 32) + index * 40; }
size_t program_header(const Image& b, size_t index) { return le32(b, 28) + index * 32; }
size_t symtab_index(const Image& b) {
    for (size_t i = 0;; ++i)
        if (le32(b, section_header(b, i) + 4) == 2) return i;
}

ElfLayout layout_of(const Image& image, const std::string& name = "app.elf") {
    return elf_layout(elfimage::read_elf_file(image, name));
}

// The error with which an image is refused when it is read.
std::string layout_error(const Image& image) {
    try {
        ElfHandler handler(image, "app.elf");
    } catch (const kit::Error& error) {
        return error.what();
    }
    return "";
}

TEST(ElfLayout, LoadSegmentsOfTheFixture) {
    ElfLayout layout = layout_of(fixture_bytes("crc_regions.elf"));
    const std::vector<LoadSegment>& segments = layout.segments.segments();
    ASSERT_EQ(segments.size(), 2u);
    const LoadSegment& flash = segments[0];
    const LoadSegment& data = segments[1];
    EXPECT_EQ(flash.vaddr, 0u);
    EXPECT_EQ(flash.paddr, 0u);
    EXPECT_EQ(flash.filesz, 0x84u);
    EXPECT_EQ(data.vaddr, 0x20000000u);
    EXPECT_EQ(data.paddr, 0x84u);   // the flash copy of .data
    EXPECT_EQ(data.filesz, 0x18u);  // .bss has no file bytes
    EXPECT_FALSE(layout.relocatable);
    EXPECT_EQ(layout.headers, (std::vector<FileRange>{{0, 52}, {52, 2 * 32}}));
}

TEST(ElfLayout, FilesThatAreNoLinkedImage) {
    ElfLayout object = layout_of(fixture_bytes("check_region.o"), "check_region.o");
    EXPECT_TRUE(object.relocatable);
    EXPECT_TRUE(object.segments.empty());
    // A debug-only file keeps its program headers, without file bytes.
    ElfLayout debug = layout_of(fixture_bytes("crc_regions.debug"), "crc_regions.debug");
    EXPECT_FALSE(debug.relocatable);
    EXPECT_TRUE(debug.segments.empty());
}

TEST(ElfLayout, RefusesImagesWhoseStructureLeavesTheFile) {
    const Image fixture = fixture_bytes("crc_regions.elf");
    struct Case {
        const char* what;
        std::function<void(Image&)> damage;
        std::string error;
    } cases[] = {
        {"empty", [](Image& b) { b.clear(); }, "'app.elf': not an ELF file"},
        {"text",
         [](Image& b) {
             b.assign({'h', 'e', 'l', 'l', 'o', '\n'});
         },
         "'app.elf': not an ELF file"},
        {"bad magic", [](Image& b) { b[1] = 'e'; }, "'app.elf': not an ELF file"},
        {"class", [](Image& b) { b[4] = 3; }, "'app.elf': unknown ELF class 3"},
        {"encoding", [](Image& b) { b[5] = 0; }, "'app.elf': unknown ELF data encoding 0"},
        {"cut in header", [](Image& b) { b.resize(40); },
         "'app.elf': truncated ELF file: the ELF header needs 52 bytes, the file has 40"},
        {"cut before section headers", [](Image& b) { b.resize(le32(b, 32) + 10); },
         "'app.elf': the section header table lies outside the file"},
        {"program headers outside", [](Image& b) { set32(b, 28, 0xfffffff0); },
         "'app.elf': the program header table lies outside the file"},
        {"small program header entries", [](Image& b) { set16(b, 42, 8); },
         "'app.elf': program header entries of 8 bytes are too small"},
        {"section headers outside", [](Image& b) { set16(b, 48, 0xffff); },
         "'app.elf': the section header table lies outside the file"},
        {"section name table index", [](Image& b) { set16(b, 50, 200); },
         "'app.elf': the section name table index 200 is out of range"},
        {"section outside", [](Image& b) { set32(b, section_header(b, 1) + 16, 0xfffff000); },
         "'app.elf': section 1 (offset 0xfffff000, size 0x50) lies outside the file"},
        {"section too long", [](Image& b) { set32(b, section_header(b, 2) + 20, 0x7fffffff); },
         "'app.elf': section 2 (offset 0x1050, size 0x7fffffff) lies outside the file"},
        // Unused (SHT_NULL) sections and segments are checked too: a table
        // entry that points outside the file is a damaged file.
        {"unused section outside",
         [](Image& b) {
             set32(b, section_header(b, 0) + 16, 0x2c000000);
             set32(b, section_header(b, 0) + 20, 0x1000000);
         },
         "'app.elf': section 0 (offset 0x2c000000, size 0x1000000) lies outside the file"},
        {"unused segment outside",
         [](Image& b) {
             set32(b, program_header(b, 0), 0);  // PT_NULL
             set32(b, program_header(b, 0) + 16, 0x8000000);
         },
         "'app.elf': segment 0 (offset 0x1000, size 0x8000000) lies outside the file"},
        {"segment outside", [](Image& b) { set32(b, program_header(b, 1) + 16, 0x100000); },
         "'app.elf': segment 1 (offset 0x2000, size 0x100000) lies outside the file"},
        {"symbol entry size", [](Image& b) { set32(b, section_header(b, symtab_index(b)) + 36, 0); },
         "'app.elf': symbol table section 7 has entries of 0 bytes, not 16"},
        {"symbol string table", [](Image& b) { set32(b, section_header(b, symtab_index(b)) + 24, 99); },
         "'app.elf': symbol table section 7 links to no string table"},
        {"symbol string table is the null section",
         [](Image& b) { set32(b, section_header(b, symtab_index(b)) + 24, 0); },
         "'app.elf': symbol table section 7 links to no string table"},
    };
    for (const Case& c : cases) {
        Image image = fixture;
        c.damage(image);
        EXPECT_EQ(layout_error(image), c.error) << c.what;
    }
}

TEST(ElfLayout, AcceptsAnImageWithoutSectionHeaders) {
    Image image = fixture_bytes("crc_regions.elf");
    set32(image, 32, 0);
    set16(image, 48, 0);
    set16(image, 50, 0);
    EXPECT_EQ(layout_of(image).segments.segments().size(), 2u);
}

TEST(ElfLayout, AddressesMapThroughOneSegmentByRunTimeThenLoadAddress) {
    SegmentMap map({{0x1000, 0x0, 0x0, 0x84}, {0x2000, 0x20000000, 0x84, 0x18}});
    struct Case {
        uint64_t address, length;
        std::optional<uint64_t> offset;
    } cases[] = {
        {0x0, 5, 0x1000},
        {0x7f, 5, 0x107f},        // last byte is the segment's last file byte
        {0x80, 5, std::nullopt},  // one byte past the first segment
        {0x84, 0x18, 0x2000},     // the flash copy of .data, by load address
        {0x90, 0x0c, 0x200c},
        {0x90, 0x0d, std::nullopt},
        {0x20000000, 0x18, 0x2000},     // run-time address of .data
        {0x20000010, 9, std::nullopt},  // reaches into .bss, which the file does not hold
        {0x08000000, 5, std::nullopt},
        {UINT64_MAX - 2, 5, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(map.file_offset(c.address, c.length), c.offset) << std::hex << c.address << "+" << c.length;
}

TEST(ElfLayout, AddressesMapThroughRowsOfContiguousSegments) {
    SegmentMap map({
        {0x1000, 0x00, 0x00, 0x18},                   // A: vectors
        {0x1018, 0x18, 0x18, 0x04},                   // B: code, right after A in address and file
        {0x101c, 0x1c, 0x1c, 0x1c},                   // C: read-only data, right after B
        {0x2000, 0x38, 0x38, 0x08},                   // D: after C in address, not in the file
        {0x1038, 0x100, 0x38, 0x10},                  // E: .data, after C by load address and in the file
        {0x3000, UINT64_MAX - 7, UINT64_MAX - 7, 8},  // F: at the top of the address space
    });
    struct Case {
        uint64_t address, length;
        std::optional<uint64_t> offset;
    } cases[] = {
        {0x00, 0x38, 0x1000},  // the row A, B, C
        {0x10, 0x20, 0x1010},
        {0x1a, 0x04, 0x101a},
        {0x38, 0x08, 0x2000},  // D alone, by run-time address
        {0x100, 0x10, 0x1038},
        // Past C by run-time address only D follows, which the file holds
        // elsewhere; by load address E continues the row.
        {0x30, 0x0c, 0x1030},
        {0x00, 0x48, 0x1000},
        {0x00, 0x49, std::nullopt},
        {0x104, 0x10, std::nullopt},
        {UINT64_MAX - 7, 8, 0x3000},
        {UINT64_MAX - 3, 8, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(map.file_offset(c.address, c.length), c.offset) << std::hex << c.address << "+" << c.length;
}

TEST(ElfLayout, LoadAddressesMapThroughSegmentsApartInTheFile) {
    // GNU ld's flash image: code, then .data's flash copy in a page of its
    // own, then the CRC field's segment; a second bank after a gap.
    SegmentMap map({
        {0x1000, 0x00, 0x00, 0x20},              // code
        {0x2000, 0x20000000, 0x20, 0x0c},        // .data, loaded right after the code
        {0x202c, 0x2c, 0x2c, 0x04},              // CRC field, right after .data's flash copy
        {0x3000, 0x10000, 0x10000, 0x08},        // second bank
        {0x4000, 0x20001000, 0x20001000, 0x10},  // apart in both
    });
    struct Case {
        uint64_t address, length;
        std::vector<FileRange> bytes;
    } cases[] = {
        {0x00, 0x30, {{0x1000, 0x20}, {0x2000, 0x0c}, {0x202c, 0x04}}},  // flash, in flash order
        {0x10, 0x14, {{0x1010, 0x10}, {0x2000, 0x04}}},
        {0x24, 0x0c, {{0x2004, 0x08}, {0x202c, 0x04}}},
        {0x00, 0x20, {{0x1000, 0x20}}},
        {0x20000004, 0x08, {{0x2004, 0x08}}},  // by run-time address as before
        {0x00, 0x31, {}},                      // the gap before the second bank
        {0x20000000, 0x0d, {}},                // run-time addresses do not follow on through the file
        {0x20001000, 0x11, {}},
    };
    std::vector<AddressRange> ranges;
    for (const Case& c : cases) ranges.push_back({c.address, c.length});
    const std::vector<std::vector<FileRange>> found = map.file_ranges(ranges);
    ASSERT_EQ(found.size(), std::size(cases));
    for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_EQ(found[i], cases[i].bytes) << std::hex << cases[i].address << "+" << cases[i].length;
    // A single run of file bytes only for file_offset.
    EXPECT_EQ(map.file_offset(0x00, 0x30), std::nullopt);
    EXPECT_EQ(map.file_offset(0x20, 0x0c), 0x2000u);
}

TEST(ElfLayout, OverlappingSegmentsFirstInProgramHeaderOrderWins) {
    // Many ranges in one search, each answered as a search of its own would.
    SegmentMap map({
        {0x1000, 0x100, 0x100, 0x40},  // A
        {0x2000, 0x0f0, 0x0f0, 0x20},  // B: overlaps A's start, earlier address
        {0x3000, 0x100, 0x100, 0x80},  // C: A's start, longer
        {0x4000, 0x140, 0x140, 0x10},  // D: inside C, after A
    });
    struct Case {
        uint64_t address, length;
        std::optional<uint64_t> offset;
    } cases[] = {
        {0x100, 0x10, 0x1000}, {0x100, 0x41, 0x3000}, {0x0f0, 0x20, 0x2000}, {0x0f8, 0x20, std::nullopt},
        {0x108, 0x08, 0x1008}, {0x13f, 0x01, 0x103f}, {0x13f, 0x02, 0x303f}, {0x180, 0x01, std::nullopt},
    };
    std::vector<AddressRange> ranges;
    for (const Case& c : cases) ranges.push_back({c.address, c.length});
    const std::vector<std::vector<FileRange>> found = map.file_ranges(ranges);
    for (std::size_t i = 0; i < found.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(map.file_offset(cases[i].address, cases[i].length), cases[i].offset);
        const std::vector<FileRange> expected =
            cases[i].offset ? std::vector<FileRange>{{*cases[i].offset, cases[i].length}} : std::vector<FileRange>{};
        EXPECT_EQ(found[i], expected);
    }
}

}  // namespace
}  // namespace sumstamp

/*
 * Checks the ELF reader against one small 32-bit little-endian image and edited copies of it. The
 * first tests pin down the tables, names and field positions of the intact image and of its
 * extended-numbering form. The later ones overwrite header fields at fixed offsets or cut the file
 * short, then expect a shortened or empty name or an exact error message.
 */
#include "elfimage/elf_file.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "elfimage/testing/elf_edit.hpp"
#include "platform/error.hpp"
#include "platform/testing/run_program.hpp"

namespace elfimage {
namespace {

using Image = std::vector<uint8_t>;
using testing::get32;
using testing::set16;
using testing::set32;

// A Cortex-M image: .text, .ccfg (88 bytes), .bss and the usual tables; 9
// sections, the name table last.
Image example() {
    auto bytes = kit::testing::read_bytes(ELFIMAGE_EXAMPLE_ELF);
    return {bytes.begin(), bytes.end()};
}

std::vector<std::string> names(const Image& image, const ElfFile& elf) {
    std::vector<std::string> result;
    for (const SectionHeader& section : elf.sections) result.emplace_back(section_name(image, elf, section));
    return result;
}

// An image that is read without error gives an empty string, which differs from the message each
// damage case expects, so a missed fault fails the test.
std::string read_error(const Image& image) {
    try {
        read_elf_file(image, "app.elf");
    } catch (const kit::Error& error) {
        return error.what();
    }
    return "";
}

// In section header order, so a position here is a section index: .ccfg is 2 and .shstrtab is 8.
// Section 0 has an empty name.
const std::vector<std::string> EXAMPLE_SECTIONS = {
    "", ".text", ".ccfg", ".bss", ".comment", ".ARM.attributes", ".symtab", ".strtab", ".shstrtab"};

TEST(ElfFile, ReadsTheTablesAndSectionNames) {
    const Image image = example();
    const ElfFile elf = read_elf_file(image, "app.elf");
    EXPECT_FALSE(elf.is64);
    EXPECT_FALSE(elf.big_endian);
    EXPECT_EQ(elf.type, 2);  // ET_EXEC
    EXPECT_EQ(elf.header_size, 52u);
    // The table follows the 52-byte header directly, with 3 entries of 32 bytes.
    EXPECT_EQ(elf.program_header_table, (FileRange{52, 3 * 32}));
    EXPECT_EQ(elf.program_headers.size(), 3u);
    EXPECT_EQ(elf.section_header_table, (FileRange{772, 9 * 40}));
    EXPECT_FALSE(elf.extended_numbering);
    EXPECT_EQ(names(image, elf), EXAMPLE_SECTIONS);

    const SectionHeader* ccfg = find_section(image, elf, ".ccfg");
    ASSERT_NE(ccfg, nullptr);
    EXPECT_EQ(ccfg->offset, 0xb4u);
    EXPECT_EQ(ccfg->size, 88u);
    EXPECT_EQ(ccfg->header_offset, 772u + 2 * 40);
    EXPECT_EQ(elf.type_field(*ccfg), (FileRange{772 + 2 * 40 + 4, 4}));
    EXPECT_EQ(elf.size_field(*ccfg), (FileRange{772 + 2 * 40 + 20, 4}));
    // A shorter and a longer name must both miss, which shows that the lookup compares whole names
    // and not prefixes.
    EXPECT_EQ(find_section(image, elf, ".ccf"), nullptr);
    EXPECT_EQ(find_section(image, elf, ".ccfg2"), nullptr);
}

TEST(ElfFile, ReadsExtendedSectionNumbering) {
    const Image image = testing::with_extended_numbering(example());
    const ElfFile elf = read_elf_file(image, "app.elf");
    EXPECT_TRUE(elf.extended_numbering);
    // The header field now holds 0xffff, so the 8 has to come from section 0's sh_link.
    EXPECT_EQ(elf.shstrndx, 8u);
    EXPECT_EQ(names(image, elf), EXAMPLE_SECTIONS);
    EXPECT_NE(find_section(image, elf, ".ccfg"), nullptr);
}

TEST(ElfFile, SectionNamesStayInsideTheNameTable) {
    Image image = example();
    const uint32_t shoff = get32(image, 32);
    const size_t text = shoff + 40, names_table = shoff + 8 * 40;
    // Taken before the size field is overwritten below. The table then becomes shorter, so this
    // offset stays outside it.
    const uint32_t table_size = get32(image, names_table + 20);
    // A name offset past the table gives no name; a name that runs to the
    // table's end without a NUL ends there.
    set32(image, text, table_size);
    // The start of section 2's name plus 4 keeps exactly four of its characters.
    set32(image, names_table + 20, get32(image, shoff + 2 * 40) + 4);  // the table ends inside ".ccfg"
    const ElfFile elf = read_elf_file(image, "app.elf");
    EXPECT_EQ(section_name(image, elf, elf.sections[1]), "");
    EXPECT_EQ(section_name(image, elf, elf.sections[2]), ".ccf");
    EXPECT_EQ(find_section(image, elf, ".ccfg"), nullptr);

    // Without a name table no section has a name.
    Image unnamed = example();
    // Offset 50 is e_shstrndx in a 32-bit header, and 0 is SHN_UNDEF.
    set16(unnamed, 50, 0);
    const ElfFile no_names = read_elf_file(unnamed, "app.elf");
    EXPECT_EQ(no_names.sections.size(), 9u);
    EXPECT_EQ(find_section(unnamed, no_names, ".ccfg"), nullptr);
}

TEST(ElfFile, RefusesTablesOutsideTheFile) {
    const Image fixture = example();
    const uint32_t shoff = get32(fixture, 32);
    struct Case {
        const char* what;
        std::function<void(Image&)> damage;
        std::string error;
    } cases[] = {
        {"no ELF magic", [](Image& b) { b[0] = 'X'; }, "'app.elf': not an ELF file"},
        {"program header table outside", [](Image& b) { set16(b, 44, 0x1000); },
         "'app.elf': the program header table lies outside the file"},
        {"section name table outside", [&](Image& b) { set32(b, shoff + 8 * 40 + 16, 0x10000); },
         "'app.elf': section 8 (offset 0x10000, size 0x45) lies outside the file"},
        {"section name table without bytes", [&](Image& b) { set32(b, shoff + 8 * 40 + 4, SHT_NOBITS); },
         "'app.elf': the section name table holds no bytes in the file"},
        {"extended count beyond the file",
         [&](Image& b) {
             // The conversion must come first: it writes the true count to the field that the next
             // line replaces.
             b = testing::with_extended_numbering(b);
             set32(b, shoff + 20, 0x10000000);
         },
         "'app.elf': the section header table lies outside the file"},
        {"extended name table index out of range",
         [&](Image& b) {
             b = testing::with_extended_numbering(b);
             // The section indexes run from 0 to 8, so 9 is the first one out of range.
             set32(b, shoff + 24, 9);
         },
         "'app.elf': the section name table index 9 is out of range"},
        {"extended numbering without room for section 0",
         [&](Image& b) {
             // A zero count makes the reader turn to section 0, whose 40-byte header is then cut
             // after 20 bytes, just before its size field.
             set16(b, 48, 0);
             b.resize(shoff + 20);
         },
         "'app.elf': the section header table lies outside the file"},
        {"small section header entries", [](Image& b) { set16(b, 46, 20); },
         "'app.elf': section header entries of 20 bytes are too small"},
    };
    for (const Case& c : cases) {
        // Each case damages a fresh copy, so one edit cannot hide or cause the error of another.
        Image image = fixture;
        c.damage(image);
        EXPECT_EQ(read_error(image), c.error) << c.what;
    }
}

}  // namespace
}  // namespace elfimage

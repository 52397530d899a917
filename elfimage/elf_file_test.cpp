#include "elfimage/elf_file.hpp"
#include "elfimage/elf_symbols.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <functional>

#include "elfimage/testing/elf_edit.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"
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

// Symbol tables, read from fixtures of the sumstamp tests: the same region
// in the two other classes and byte orders, and a shared object with
// versions it defines and needs.
Image symbols_fixture(const std::string& name) {
    auto bytes = kit::testing::read_bytes(std::string(ELFIMAGE_SYMBOLS_DIR) + "/" + name);
    return {bytes.begin(), bytes.end()};
}

SymbolTables tables_of(const Image& image) {
    return read_symbol_tables(image, read_elf_file(image, "app.elf"), "app.elf");
}

std::string symbols_error(const Image& image) {
    try {
        tables_of(image);
    } catch (const kit::Error& error) {
        return error.what();
    }
    return "";
}

TEST(ElfSymbols, BothClassesAndByteOrders) {
    struct Case {
        const char* file;
        uint64_t end;  // the value of __crc_section_check_end
    } cases[] = {{"check_region_64le.elf", 0x1234500008}, {"check_region_32be.elf", 0x8008}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const Image image = symbols_fixture(c.file);  // the names are views of it
        const SymbolTables tables = tables_of(image);
        EXPECT_TRUE(tables.dynamic.empty());
        ASSERT_FALSE(tables.statics.empty());
        EXPECT_EQ(tables.statics[0].name, "");  // the null symbol
        const Symbol* end = nullptr;
        const Symbol* begin = nullptr;
        for (const Symbol& symbol : tables.statics) {
            if (symbol.name == "__crc_section_check_end") end = &symbol;
            if (symbol.name == "__crc_section_check_begin") begin = &symbol;
        }
        ASSERT_TRUE(end && begin);
        EXPECT_EQ(end->value - begin->value, 8u);
        EXPECT_EQ(end->value, c.end);
        EXPECT_EQ(end->binding, 1);  // STB_GLOBAL
        EXPECT_EQ(end->type, 0);     // STT_NOTYPE
        EXPECT_EQ(end->shndx, 1);
        EXPECT_FALSE(end->versioned);
    }
}

TEST(ElfSymbols, DynamicSymbolsWithTheirVersions) {
    const Image image = symbols_fixture("dynamic_symbols.so");  // the names are views of it
    const SymbolTables tables = tables_of(image);
    struct Expected {
        std::string_view name;
        uint16_t version;
        bool found;
        std::string_view version_name;
    } expected[] = {
        {"", 0, false, ""},
        {"plain_log", 1, false, ""},          // unversioned import
        {"host_log", 4, true, "HOST_2.0"},    // a needed version
        {"fw_step", 0x8002, true, "FW_0.9"},  // hidden: the older of two
        {"FW_1.0", 3, true, "FW_0.9"},        // a definition names its parent last
        {"FW_0.9", 2, true, "FW_0.9"},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.name);
        auto found = std::find_if(tables.dynamic.begin(), tables.dynamic.end(),
                                  [&](const Symbol& symbol) { return symbol.name == e.name; });
        ASSERT_NE(found, tables.dynamic.end());
        EXPECT_TRUE(found->versioned);
        EXPECT_EQ(found->version, e.version);
        EXPECT_EQ(found->version_found, e.found);
        EXPECT_EQ(found->version_name, e.version_name);
    }
    EXPECT_EQ(tables.dynamic.size(), 10u);
    EXPECT_EQ(tables.statics.size(), 19u);
    for (const Symbol& symbol : tables.statics) EXPECT_FALSE(symbol.versioned);
}

TEST(ElfSymbols, VersionWalksEndWhereTheirLinksEnd) {
    // The first definition's links lead nowhere (0) while its counts claim
    // the most entries there can be: the walk ends after it.
    Image image = symbols_fixture("dynamic_symbols.so");
    const ElfFile elf = read_elf_file(image, "app.elf");
    const SectionHeader* definitions = find_section(image, elf, ".gnu.version_d");
    ASSERT_NE(definitions, nullptr);
    const auto at = static_cast<std::size_t>(definitions->offset);
    set32(image, at + 16, 0);  // vd_next: the walk ends after the first
    set32(image, at + get32(image, at + 12) + 4, 0);
    set32(image, definitions->header_offset + 44, 0xffffffff);  // sh_info: entries to walk
    set16(image, at + 6, 0xffff);                               // vd_cnt
    const SymbolTables tables = tables_of(image);
    auto fw = std::find_if(tables.dynamic.begin(), tables.dynamic.end(),
                           [](const Symbol& symbol) { return symbol.name == "FW_1.0"; });
    ASSERT_NE(fw, tables.dynamic.end());
    EXPECT_FALSE(fw->version_found);  // definition 3 is no longer reached
}

TEST(ElfSymbols, VersionWalksCostNoMoreThanTheFile) {
    // Sixty thousand more definition sections, all over the same 16 MB chain
    // of definitions that lead one to the next: each walk alone stays inside
    // its section, but together they would read the chain sixty thousand
    // times over (many minutes); they stop once they have read as many entries
    // as the file can hold. The file's own versions are still named.
    Image image = symbols_fixture("dynamic_symbols.so");
    const ElfFile elf = read_elf_file(image, "app.elf");
    const SectionHeader* definitions = find_section(image, elf, ".gnu.version_d");
    ASSERT_NE(definitions, nullptr);
    const std::size_t chain = image.size(), chain_size = 16 << 20;
    image.resize(chain + chain_size);
    for (std::size_t at = chain; at + 20 <= image.size(); at += 20) {
        set16(image, at, 1);        // vd_version
        set16(image, at + 4, 2);    // vd_ndx
        set32(image, at + 16, 20);  // vd_next: the next entry
    }
    const auto shoff = static_cast<std::size_t>(get32(image, 0x28));
    const std::size_t count = elf.sections.size(), added = 60000;
    const std::size_t table = image.size();
    const Image headers(image.begin() + static_cast<std::ptrdiff_t>(shoff),
                        image.begin() + static_cast<std::ptrdiff_t>(shoff + 64 * count));
    const auto header = static_cast<std::ptrdiff_t>(definitions->header_offset);
    const Image copy(image.begin() + header, image.begin() + header + 64);
    image.insert(image.end(), headers.begin(), headers.end());
    for (std::size_t i = 0; i < added; ++i) {
        image.insert(image.end(), copy.begin(), copy.end());
        const std::size_t at = image.size() - 64;
        set32(image, at + 24, static_cast<uint32_t>(chain));  // sh_offset
        set32(image, at + 28, 0);
        set32(image, at + 32, static_cast<uint32_t>(chain_size));  // sh_size
        set32(image, at + 36, 0);
        set32(image, at + 44, 0xffffffff);  // sh_info: entries to walk
    }
    set32(image, 0x28, static_cast<uint32_t>(table));  // e_shoff
    set32(image, 0x2c, 0);
    set16(image, 0x3c, static_cast<uint16_t>(count + added));  // e_shnum
    const SymbolTables tables = tables_of(image);
    auto fw = std::find_if(tables.dynamic.begin(), tables.dynamic.end(),
                           [](const Symbol& symbol) { return symbol.name == "FW_1.0"; });
    ASSERT_NE(fw, tables.dynamic.end());
    EXPECT_TRUE(fw->version_found);
    EXPECT_EQ(fw->version_name, "FW_0.9");
}

TEST(ElfSymbols, RefusesTablesThatLeaveTheirBounds) {
    const Image fixture = symbols_fixture("check_region_64le.elf");
    const ElfFile elf = read_elf_file(fixture, "app.elf");
    const SectionHeader* symtab = find_section(fixture, elf, ".symtab");
    const SectionHeader* strtab = find_section(fixture, elf, ".strtab");
    ASSERT_TRUE(symtab && strtab);
    const auto entry = static_cast<std::size_t>(symtab->offset) + 24;  // symbol 1
    const auto strings = static_cast<uint32_t>(strtab->size);
    struct Case {
        const char* what;
        std::function<void(Image&)> damage;
        std::string error;
    } cases[] = {
        {"name past the string table", [&](Image& b) { set32(b, entry, strings); },
         kit::log::format("'app.elf': symbol 1 of section 2 has its name at offset 0x%x, outside its string table "
                          "(0x%x bytes)",
                          strings, strings)},
        {"name far outside", [&](Image& b) { set32(b, entry, 0xffffffff); },
         kit::log::format("'app.elf': symbol 1 of section 2 has its name at offset 0xffffffff, outside its string "
                          "table (0x%x bytes)",
                          strings)},
        {"entry size", [&](Image& b) { b[symtab->header_offset + 56] = 16; },
         "'app.elf': symbol table section 2 has entries of 16 bytes, not 24"},
        {"table outside the file", [&](Image& b) { b[symtab->header_offset + 24 + 5] = 0x10; },
         kit::log::format("'app.elf': section 2 (offset 0x%" PRIx64 ", size 0x%" PRIx64 ") lies outside the file",
                          symtab->offset + (uint64_t{0x10} << 40), symtab->size)},
    };
    for (const Case& c : cases) {
        Image image = fixture;
        c.damage(image);
        EXPECT_EQ(symbols_error(image), c.error) << c.what;
    }
    // The last byte of the table is a name's first: the empty name, or one
    // that ends with the table when the NUL is missing.
    Image last = fixture;
    set32(last, entry, strings - 1);
    EXPECT_EQ(tables_of(last).statics[1].name, "");
    last[static_cast<std::size_t>(strtab->offset) + strings - 1] = 'x';
    EXPECT_EQ(tables_of(last).statics[1].name, "x");
}

}  // namespace
}  // namespace elfimage

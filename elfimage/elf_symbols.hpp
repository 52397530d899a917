// The symbol tables of an ELF file read straight from its bytes: the static
// and the dynamic table with their string tables, and the versions of the
// dynamic symbols. Both classes and byte orders.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "elfimage/elf_file.hpp"

namespace elfimage {

inline constexpr uint32_t SHT_GNU_VERDEF = 0x6ffffffd;
inline constexpr uint32_t SHT_GNU_VERNEED = 0x6ffffffe;
inline constexpr uint32_t SHT_GNU_VERSYM = 0x6fffffff;

// One entry of a symbol table.
struct Symbol {
    std::string_view name;  // from the table's string table: a view of the image's bytes
    uint64_t value = 0;
    uint64_t size = 0;
    uint8_t type = 0;     // ELF_ST_TYPE(st_info)
    uint8_t binding = 0;  // ELF_ST_BIND(st_info)
    uint16_t shndx = 0;
    // A dynamic symbol of a file with a symbol version table: its entry
    // there (the version index, bit 15 set for a hidden version), whether a
    // version that the file defines or needs has that index (indexes 0 and
    // 1, local and global, are none), and that version's name.
    bool versioned = false;
    uint16_t version = 0;
    bool version_found = false;
    std::string_view version_name;
};

struct SymbolTables {
    // The first SHT_DYNSYM section, read only when a PT_DYNAMIC segment
    // exists (without one no loader reads it), with the versions of
    // SHT_GNU_versym, SHT_GNU_verdef and SHT_GNU_verneed.
    std::vector<Symbol> dynamic;
    // The first SHT_SYMTAB section.
    std::vector<Symbol> statics;
};

// Reads the symbol tables of `image` (see SymbolTables), whose tables
// read_elf_file has read. Every table is checked once, here: first that the
// bytes of every section and segment lie in the file
// (check_contents_in_file), then entries of the class's size, a string
// table linked that holds bytes, every name inside its string table. A name without its terminating NUL
// ends with the table. Version tables are read as far as they are sound: an
// entry or chain that leaves its section ends the walk, and an index that
// no definition or requirement names gets no version name. Cost linear in
// the tables' sizes. Throws kit::Error "'<name>': <fault>".
SymbolTables read_symbol_tables(std::span<const uint8_t> image, const ElfFile& elf, const std::string& name);

}  // namespace elfimage

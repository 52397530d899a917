// The structure of an ELF file read straight from its bytes, without an ELF
// library: the file header, the program header table and the section header
// table, each checked against the file's size, and the names of sections.
// The symbol tables are read by elf_symbols.hpp.
//
// Both classes (32 and 64 bits) and both byte orders are read. Extended
// section numbering (more than 65,279 sections: e_shnum 0 with the real count
// in section 0's sh_size, e_shstrndx SHN_XINDEX with the real index in
// section 0's sh_link) is resolved and reported.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace elfimage {

inline constexpr uint16_t ET_REL = 1;
inline constexpr uint32_t PT_LOAD = 1;
inline constexpr uint32_t PT_DYNAMIC = 2;
inline constexpr uint32_t SHT_NULL = 0;
inline constexpr uint32_t SHT_SYMTAB = 2;
inline constexpr uint32_t SHT_STRTAB = 3;
inline constexpr uint32_t SHT_RELA = 4;
inline constexpr uint32_t SHT_NOBITS = 8;
inline constexpr uint32_t SHT_REL = 9;
inline constexpr uint32_t SHT_DYNSYM = 11;
inline constexpr uint64_t SHF_ALLOC = 2;
inline constexpr uint16_t SHN_UNDEF = 0;
inline constexpr uint16_t SHN_XINDEX = 0xffff;

// A file range: `length` bytes from `offset`.
struct FileRange {
    uint64_t offset = 0;
    uint64_t length = 0;
    // True if the two ranges share a byte. Written with differences so that
    // ranges near the top of the 64-bit space cannot wrap around.
    bool overlaps(const FileRange& other) const {
        if (length == 0 || other.length == 0) return false;
        return offset <= other.offset ? other.offset - offset < length : offset - other.offset < other.length;
    }
    bool operator==(const FileRange&) const = default;
};

struct ProgramHeader {
    uint32_t type = 0;
    uint64_t offset = 0;  // p_offset
    uint64_t vaddr = 0;   // p_vaddr: run-time address
    uint64_t paddr = 0;   // p_paddr: load address
    uint64_t filesz = 0;  // p_filesz: bytes the file holds for the segment
};

struct SectionHeader {
    uint64_t header_offset = 0;  // where this entry of the section header table lies in the file
    uint32_t name = 0;           // sh_name: offset in the section name table
    uint32_t type = 0;
    uint64_t flags = 0;  // sh_flags
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t link = 0;
    uint32_t info = 0;
    uint64_t entsize = 0;
};

struct ElfFile {
    bool is64 = false;
    bool big_endian = false;
    uint16_t type = 0;         // e_type
    uint64_t header_size = 0;  // 52 or 64 bytes: the ELF header of the class
    FileRange program_header_table;
    std::vector<ProgramHeader> program_headers;
    FileRange section_header_table;
    std::vector<SectionHeader> sections;
    uint64_t shstrndx = SHN_UNDEF;    // the section name table; SHN_UNDEF: sections have no names
    bool extended_numbering = false;  // the section count or name table index came from section 0

    // Where e_phnum lies in the file.
    FileRange program_header_count_field() const { return {is64 ? 56u : 44u, 2}; }
    // Where sh_type and sh_size of `section` lie in the file.
    FileRange type_field(const SectionHeader& section) const { return {section.header_offset + 4, 4}; }
    FileRange size_field(const SectionHeader& section) const {
        return is64 ? FileRange{section.header_offset + 32, 8} : FileRange{section.header_offset + 20, 4};
    }
};

// True if `length` bytes from `offset` lie inside `size` bytes.
inline bool fits(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// Reads the header and both tables of `image`, checking that each lies in the
// file, that their entries are large enough, and that the section name table
// holds bytes in the file. Throws kit::Error "'<name>': <fault>".
ElfFile read_elf_file(std::span<const uint8_t> image, const std::string& name);

// Checks that the bytes of every section but SHT_NOBITS ones and of every
// program header lie in the file. read_elf_file checks only the tables
// themselves; a reader of a file's contents calls this once before it reads
// them. Throws kit::Error "'<name>': <fault>".
void check_contents_in_file(std::span<const uint8_t> image, const ElfFile& elf, const std::string& name);

// The name of `section`, from the section name table; empty when the file has
// no such table or the name's offset lies outside it. A name without its
// terminating NUL ends with the table.
std::string_view section_name(std::span<const uint8_t> image, const ElfFile& elf, const SectionHeader& section);

// The first section named `name`, or nullptr.
const SectionHeader* find_section(std::span<const uint8_t> image, const ElfFile& elf, std::string_view name);

}  // namespace elfimage

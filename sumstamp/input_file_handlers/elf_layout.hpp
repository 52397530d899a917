// The ELF structure sumstamp checks itself before it hands an image to LIEF,
// and the mapping of addresses to file offsets through the loadable segments.
//
// LIEF trusts the tables it reads: a truncated image or a table that points
// outside the file gives a partial parse or a crash. So the header, the
// program and section header tables, every section's and segment's file
// range, and the symbol tables with their string tables are checked against
// the file size first; an image that fails is refused with one clear error.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sumstamp {

// A PT_LOAD program header, reduced to what address mapping needs.
struct LoadSegment {
    uint64_t offset = 0;  // p_offset
    uint64_t vaddr = 0;   // p_vaddr: run-time address
    uint64_t paddr = 0;   // p_paddr: load address (the flash copy of .data)
    uint64_t filesz = 0;  // p_filesz: bytes the file holds for the segment
};

struct ElfLayout {
    std::vector<LoadSegment> load_segments;  // in program header order
};

// Checks the structure of `image` against its size and returns its loadable
// segments. Throws kit::Error naming `name` and the fault.
ElfLayout check_elf_layout(std::span<const uint8_t> image, const std::string& name);

// The file offset of the `length` bytes at address `address`, if one
// loadable segment holds all of them in its file-backed bytes (p_vaddr to
// p_vaddr + p_filesz). When no segment does, the load addresses (p_paddr) are
// tried the same way: firmware CRC regions often cover the flash copy of
// initialised data, whose address is a load address. The first segment in
// program header order that holds the bytes wins.
std::optional<uint64_t> find_file_offset(const ElfLayout& layout, uint64_t address, uint64_t length);

}  // namespace sumstamp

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

#include "elfimage/elf_file.hpp"

namespace sumstamp {

using elfimage::FileRange;

// A PT_LOAD program header, reduced to what address mapping needs.
struct LoadSegment {
    uint64_t offset = 0;  // p_offset
    uint64_t vaddr = 0;   // p_vaddr: run-time address
    uint64_t paddr = 0;   // p_paddr: load address (the flash copy of .data)
    uint64_t filesz = 0;  // p_filesz: bytes the file holds for the segment
};

// Maps addresses to file offsets through the loadable segments. A run of
// bytes may span several segments when each one begins, by address and by
// file offset, right where the one before it ends: ld.lld puts the vector
// table, .text and .rodata of one flash image into such a row of segments.
class SegmentMap {
public:
    SegmentMap() = default;
    // `segments` in program header order, each with file bytes.
    explicit SegmentMap(std::vector<LoadSegment> segments);

    const std::vector<LoadSegment>& segments() const { return segments_; }
    bool empty() const { return segments_.empty(); }

    // The file offset of the `length` bytes at `address`, if the file-backed
    // bytes (p_vaddr to p_vaddr + p_filesz) of one segment, or of a row of
    // segments contiguous in address and file, hold all of them. When no
    // segment does, the load addresses (p_paddr) are tried the same way:
    // firmware CRC regions often cover the flash copy of initialised data,
    // whose address is a load address. The first segment in program header
    // order that holds the first byte and whose row holds the rest wins.
    std::optional<uint64_t> file_offset(uint64_t address, uint64_t length) const;

private:
    // Per segment: the bytes from its start to the end of the row of
    // contiguous segments that it begins, by run-time and by load address.
    static std::vector<uint64_t> row_lengths(const std::vector<LoadSegment>& segments, bool by_load_address);

    std::vector<LoadSegment> segments_;
    std::vector<uint64_t> run_time_rows_;
    std::vector<uint64_t> load_rows_;
};

struct ElfLayout {
    SegmentMap segments;
    // A relocatable object (ET_REL): its symbols hold section offsets, not
    // addresses, and it has no loadable segment.
    bool relocatable = false;
    // The ELF header and the program header table, which no CRC region may
    // cover or overwrite even when a loadable segment maps them.
    std::vector<FileRange> headers;
    // Fields of the section header table to clear in the copy of the image
    // that LIEF parses: sh_type and sh_size of every relocation section. LIEF
    // 0.9 parses relocation sections in time that grows with the square of
    // their entries (an image linked with --emit-relocs takes seconds), and
    // sumstamp reads nothing of them.
    std::vector<FileRange> hidden_from_parser;
};

// Checks the structure of `image` against its size and returns its layout.
// Throws kit::Error naming `name` and the fault. Extended section numbering,
// which LIEF cannot read, is refused.
ElfLayout check_elf_layout(std::span<const uint8_t> image, const std::string& name);

// The file offset of the `length` bytes at `address` (see SegmentMap).
inline std::optional<uint64_t> find_file_offset(const ElfLayout& layout, uint64_t address, uint64_t length) {
    return layout.segments.file_offset(address, length);
}

}  // namespace sumstamp

// What sumstamp takes from an ELF image's structure besides its symbols: the
// mapping of addresses to file offsets through the loadable segments, and the
// file ranges that no CRC region may cover.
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

// A run of addresses: `length` bytes from `address`.
struct AddressRange {
    uint64_t address = 0;
    uint64_t length = 0;
};

// Maps addresses to file offsets through the loadable segments. A run of
// bytes may span several segments when each one begins, by address and by
// file offset, right where the one before it ends: ld.lld puts the vector
// table, .text and .rodata of one flash image into such a row of segments.
// By load address a row may also continue where the file bytes do not: GNU
// ld puts the flash copy of .data in a page-aligned segment of its own, whose
// load address follows the flash image's while its file bytes lie further on.
class SegmentMap {
public:
    SegmentMap() = default;
    // `segments` in program header order, each with file bytes.
    explicit SegmentMap(std::vector<LoadSegment> segments);

    const std::vector<LoadSegment>& segments() const { return segments_; }
    bool empty() const { return segments_.empty(); }

    // For each range, the file bytes that hold it, in address order, file
    // ranges that follow each other in the file joined; empty when none do.
    // Tried in turn until one holds the range: the file-backed bytes (p_vaddr
    // to p_vaddr + p_filesz) of one segment, or of a row of segments
    // contiguous in address and file; the same by load address (p_paddr):
    // firmware CRC regions often cover the flash copy of initialised data,
    // whose address is a load address; a row of segments contiguous in load
    // address alone, the bytes as they land in flash. Each time the first
    // segment in program header order that holds the first byte and whose
    // row holds the rest wins. All ranges together cost
    // O((ranges + segments) · log segments) and the size of the result.
    std::vector<std::vector<FileRange>> file_ranges(std::span<const AddressRange> ranges) const;

    // The file offset of the `length` bytes at `address` when they lie in
    // one run of file bytes (see file_ranges).
    std::optional<uint64_t> file_offset(uint64_t address, uint64_t length) const;

private:
    // How a row of segments continues: by run-time address and file offset,
    // by load address and file offset, or by load address alone.
    enum class Rows { RunTime, Load, LoadOnly };
    struct RowTable {
        // Per segment: the segment that continues its row (or count), and
        // the bytes from its start to the end of its row.
        std::vector<std::size_t> next;
        std::vector<uint64_t> length;
    };
    uint64_t start(const LoadSegment& segment, Rows rows) const {
        return rows == Rows::RunTime ? segment.vaddr : segment.paddr;
    }
    RowTable row_table(Rows rows) const;
    // For each range not yet found, the first segment in program header
    // order that holds its first byte and whose row holds the rest.
    void find_rows(Rows rows, std::span<const AddressRange> ranges, std::vector<std::size_t>& first) const;

    std::vector<LoadSegment> segments_;
    RowTable tables_[3];
};

struct ElfLayout {
    SegmentMap segments;
    // A relocatable object (ET_REL): its symbols hold section offsets, not
    // addresses, and it has no loadable segment.
    bool relocatable = false;
    // The ELF header and the program header table, which no CRC region may
    // cover or overwrite even when a loadable segment maps them.
    std::vector<FileRange> headers;
};

// The layout of a file whose tables elfimage::read_elf_file has read and
// whose segments elfimage::check_contents_in_file has found in the file.
ElfLayout elf_layout(const elfimage::ElfFile& elf);

}  // namespace sumstamp

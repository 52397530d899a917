#include "sumstamp/input_file_handlers/elf_layout.hpp"

#include <algorithm>
#include <cinttypes>
#include <map>
#include <numeric>
#include <utility>

#include "platform/error.hpp"
#include "platform/log.hpp"

namespace sumstamp {

using elfimage::fits;

SegmentMap::SegmentMap(std::vector<LoadSegment> segments)
    : segments_(std::move(segments)),
      run_time_rows_(row_lengths(segments_, false)),
      load_rows_(row_lengths(segments_, true)) {}

std::vector<uint64_t> SegmentMap::row_lengths(const std::vector<LoadSegment>& segments, bool by_load_address) {
    auto start = [&](const LoadSegment& segment) { return by_load_address ? segment.paddr : segment.vaddr; };
    const std::size_t count = segments.size();

    // The segment that continues each one: the first in program header order
    // that begins at its end address and at its end in the file.
    std::map<std::pair<uint64_t, uint64_t>, std::size_t> by_start;
    for (std::size_t i = 0; i < count; ++i) by_start.emplace(std::make_pair(start(segments[i]), segments[i].offset), i);
    std::vector<std::size_t> next(count, count);
    for (std::size_t i = 0; i < count; ++i) {
        const LoadSegment& segment = segments[i];
        if (start(segment) > UINT64_MAX - segment.filesz) continue;
        auto found = by_start.find({start(segment) + segment.filesz, segment.offset + segment.filesz});
        if (found != by_start.end()) next[i] = found->second;
    }

    // A continuing segment begins at a higher address, so going from the
    // highest start down finds each row's rest already measured. A row is
    // contiguous in the file, so its length stays below the file's size.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return start(segments[a]) > start(segments[b]); });
    std::vector<uint64_t> rows(count, 0);
    for (std::size_t i : order) rows[i] = segments[i].filesz + (next[i] < count ? rows[next[i]] : 0);
    return rows;
}

std::optional<uint64_t> SegmentMap::file_offset(uint64_t address, uint64_t length) const {
    for (bool by_load_address : {false, true}) {
        const std::vector<uint64_t>& rows = by_load_address ? load_rows_ : run_time_rows_;
        for (std::size_t i = 0; i < segments_.size(); ++i) {
            const LoadSegment& segment = segments_[i];
            const uint64_t start = by_load_address ? segment.paddr : segment.vaddr;
            if (address < start || address - start >= segment.filesz) continue;
            const uint64_t into = address - start;
            if (length <= rows[i] - into) return segment.offset + into;
        }
    }
    return std::nullopt;
}

ElfLayout check_elf_layout(std::span<const uint8_t> image, const std::string& name) {
    const std::string quoted = "'" + name + "'";
    auto fail = [&](const std::string& what) -> void { throw kit::Error(quoted + ": " + what); };
    const uint64_t size = image.size();

    const elfimage::ElfFile elf = elfimage::read_elf_file(image, name);
    // LIEF 0.9 reads e_shnum as it stands and so finds no section, and no
    // symbol, in such a file.
    if (elf.extended_numbering) fail("extended section numbering (more than 65279 sections) is not supported");

    ElfLayout layout;
    std::vector<LoadSegment> load_segments;
    for (std::size_t i = 0; i < elf.program_headers.size(); ++i) {
        const elfimage::ProgramHeader& header = elf.program_headers[i];
        // Checked whatever the type: LIEF reads the contents of every
        // segment, unused ones (PT_NULL) included.
        if (header.filesz > 0 && !fits(header.offset, header.filesz, size))
            fail(kit::log::format("segment %zu (offset 0x%" PRIx64 ", size 0x%" PRIx64 ") lies outside the file", i,
                                  header.offset, header.filesz));
        if (header.type == elfimage::PT_LOAD && header.filesz > 0)
            load_segments.push_back({header.offset, header.vaddr, header.paddr, header.filesz});
    }
    layout.segments = SegmentMap(std::move(load_segments));

    const auto& sections = elf.sections;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const elfimage::SectionHeader& s = sections[i];
        // Checked whatever the type but NOBITS: LIEF reads the contents of
        // every other section, unused ones (SHT_NULL) included.
        if (s.type != elfimage::SHT_NOBITS && s.size > 0 && !fits(s.offset, s.size, size))
            fail(kit::log::format("section %zu (offset 0x%" PRIx64 ", size 0x%" PRIx64 ") lies outside the file", i,
                                  s.offset, s.size));
    }

    // Symbol tables: entries of a sane size, and a string table in the file.
    const uint64_t sym_size = elf.is64 ? 24 : 16;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const elfimage::SectionHeader& s = sections[i];
        if (s.type != elfimage::SHT_SYMTAB && s.type != elfimage::SHT_DYNSYM) continue;
        if (s.entsize != sym_size)
            fail(kit::log::format("symbol table section %zu has entries of %" PRIu64 " bytes, not %" PRIu64, i,
                                  s.entsize, sym_size));
        if (s.link == 0 || s.link >= sections.size() || sections[s.link].type == elfimage::SHT_NOBITS ||
            sections[s.link].type == elfimage::SHT_NULL)
            fail(kit::log::format("symbol table section %zu links to no string table", i));
    }

    layout.relocatable = elf.type == elfimage::ET_REL;
    layout.headers.push_back({0, elf.header_size});
    if (elf.program_header_table.length > 0) layout.headers.push_back(elf.program_header_table);
    for (const elfimage::SectionHeader& s : sections) {
        if (s.type != elfimage::SHT_REL && s.type != elfimage::SHT_RELA) continue;
        layout.hidden_from_parser.push_back(elf.type_field(s));
        layout.hidden_from_parser.push_back(elf.size_field(s));
    }
    return layout;
}

}  // namespace sumstamp

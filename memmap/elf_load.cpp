#include "memmap/elf_load.hpp"

#include <algorithm>
#include <cstring>

#include "elfimage/elf_file.hpp"
#include "memmap/record_text.hpp"
#include "platform/bytes.hpp"
#include "platform/error.hpp"

namespace kit::memmap::elf {

namespace {

constexpr uint16_t ET_EXEC = 2;

// A PT_LOAD segment's file bytes at their load address, checked to lie in
// the file and below 4 GiB.
struct Segment {
    size_t index;  // in the program header table
    uint32_t address;
    uint64_t offset;
    uint64_t size;
};

// The segments of `file` that hold file bytes, in table order. Throws for
// a file that is not a little-endian executable and for a segment whose
// bytes lie outside the file or past 0xFFFFFFFF.
std::vector<Segment> loadable_segments(std::span<const uint8_t> image, const elfimage::ElfFile& file,
                                       const std::string& name) {
    const std::string quoted = "'" + name + "': ";
    if (file.big_endian) throw Error(quoted + "ELF header: a big-endian file; only little-endian images are read");
    if (file.type != ET_EXEC)
        throw Error(quoted + "ELF header: type " + std::to_string(file.type) +
                    " is not an executable (a linked image is type 2)");
    std::vector<Segment> segments;
    for (size_t i = 0; i < file.program_headers.size(); ++i) {
        const auto& header = file.program_headers[i];
        if (header.type != elfimage::PT_LOAD || header.filesz == 0) continue;
        const std::string where = quoted + "program header " + std::to_string(i) + ": ";
        if (!elfimage::fits(header.offset, header.filesz, image.size()))
            throw Error(where + "its " + std::to_string(header.filesz) + " file bytes at offset " +
                        hex_number(header.offset) + " lie outside the file");
        if (header.paddr >= detail::ADDRESS_LIMIT || header.filesz > detail::ADDRESS_LIMIT - header.paddr)
            throw Error(where + "load address " + hex_number(header.paddr) + " with " + std::to_string(header.filesz) +
                        " bytes runs past address 0xFFFFFFFF");
        segments.push_back(Segment{i, static_cast<uint32_t>(header.paddr), header.offset, header.filesz});
    }
    if (segments.empty()) throw Error(quoted + "program header table: no loadable segment holds file bytes");
    return segments;
}

// The parts of the segments that allocated sections with file bytes fill,
// each at its load address: the bytes objcopy converts, which leave out
// what a segment holds between its sections (alignment padding, the ELF
// headers), so the map equals that of the image as Intel HEX or S-records.
// A file without a section table keeps its segments whole.
std::vector<Segment> section_parts(const elfimage::ElfFile& file, const std::vector<Segment>& segments) {
    if (file.sections.empty()) return segments;
    // The sections' file ranges, sorted and joined where they overlap or
    // touch, so that each segment is cut along disjoint ranges.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;  // [from, to)
    for (const auto& section : file.sections) {
        if ((section.flags & elfimage::SHF_ALLOC) == 0 || section.type == elfimage::SHT_NOBITS || section.size == 0)
            continue;
        if (section.offset > UINT64_MAX - section.size) continue;  // no segment's bytes reach it
        ranges.emplace_back(section.offset, section.offset + section.size);
    }
    std::sort(ranges.begin(), ranges.end());
    std::vector<std::pair<uint64_t, uint64_t>> joined;
    for (const auto& range : ranges) {
        if (!joined.empty() && range.first <= joined.back().second)
            joined.back().second = std::max(joined.back().second, range.second);
        else
            joined.push_back(range);
    }
    std::vector<Segment> parts;
    for (const auto& segment : segments) {
        const uint64_t end = segment.offset + segment.size;
        auto it = std::upper_bound(joined.begin(), joined.end(), segment.offset,
                                   [](uint64_t offset, const auto& range) { return offset < range.second; });
        for (; it != joined.end() && it->first < end; ++it) {
            const uint64_t from = std::max(it->first, segment.offset);
            const uint64_t to = std::min(it->second, end);
            parts.push_back(Segment{segment.index, static_cast<uint32_t>(segment.address + (from - segment.offset)),
                                    from, to - from});
        }
    }
    return parts;
}

}  // namespace

MemoryMap load(std::span<const uint8_t> elf, const std::string& name) {
    const elfimage::ElfFile file = elfimage::read_elf_file(elf, name);
    const std::vector<Segment> segments = section_parts(file, loadable_segments(elf, file, name));
    if (segments.empty())
        throw Error("'" + name + "': section header table: no allocated section holds bytes in a loadable segment");
    uint64_t total = 0;
    for (const auto& segment : segments) total += segment.size;
    detail::RunCollector runs(static_cast<size_t>(std::min<uint64_t>(total, elf.size())));
    for (const auto& segment : segments)
        runs.add(segment.address, elf.data() + segment.offset, static_cast<size_t>(segment.size));
    return runs.finish([&](uint32_t address) {
        // The first segment in table order that gives the address a value,
        // and the first later one that gives it another.
        const Segment* first = nullptr;
        for (const auto& segment : segments) {
            if (address < segment.address || address - segment.address >= segment.size) continue;
            const uint8_t value = elf[segment.offset + (address - segment.address)];
            if (first == nullptr) {
                first = &segment;
            } else {
                const uint8_t first_value = elf[first->offset + (address - first->address)];
                if (value != first_value)
                    throw Error("'" + name + "': address " + hex_number(address) + " is given " +
                                detail::byte_text(first_value) + " by program header " + std::to_string(first->index) +
                                " and " + detail::byte_text(value) + " by program header " +
                                std::to_string(segment.index));
            }
        }
        throw Error("'" + name + "': address " + hex_number(address) + " is given two different values");
    });
}

std::vector<uint8_t> patch(std::span<const uint8_t> elf, uint32_t address, std::span<const uint8_t> bytes,
                           const std::string& name) {
    const elfimage::ElfFile file = elfimage::read_elf_file(elf, name);
    const std::vector<Segment> segments = loadable_segments(elf, file, name);
    const std::vector<Segment> parts = section_parts(file, segments);
    std::vector<uint8_t> patched(elf.begin(), elf.end());
    const uint64_t first = address;
    const uint64_t end = first + bytes.size();
    if (end > detail::ADDRESS_LIMIT)
        throw Error("'" + name + "': " + std::to_string(bytes.size()) + " bytes at " + hex_number(address) +
                    " run past address 0xFFFFFFFF");

    // Writes the bytes of [from, to) that `piece` holds into its file bytes.
    std::vector<std::pair<uint64_t, uint64_t>> covered;  // [from, to), addresses written
    auto write = [&](const Segment& piece, uint64_t from, uint64_t to) {
        from = std::max<uint64_t>(from, piece.address);
        to = std::min<uint64_t>(to, uint64_t{piece.address} + piece.size);
        if (from >= to) return;
        std::memcpy(patched.data() + piece.offset + (from - piece.address), bytes.data() + (from - first),
                    static_cast<size_t>(to - from));
        covered.emplace_back(from, to);
    };
    // The bytes the map takes (the sections' parts) first; then, where no
    // part holds an address, a segment's own file bytes there (the padding
    // between sections, which the finished image fills), so a patch with
    // the map's own bytes leaves the file as it was.
    for (const auto& part : parts) write(part, first, end);
    std::sort(covered.begin(), covered.end());
    std::vector<std::pair<uint64_t, uint64_t>> by_parts;  // joined, disjoint
    for (const auto& range : covered) {
        if (!by_parts.empty() && range.first <= by_parts.back().second)
            by_parts.back().second = std::max(by_parts.back().second, range.second);
        else
            by_parts.push_back(range);
    }
    for (const auto& segment : segments) {
        uint64_t at = std::max<uint64_t>(first, segment.address);
        const uint64_t to = std::min<uint64_t>(end, uint64_t{segment.address} + segment.size);
        auto it = std::upper_bound(by_parts.begin(), by_parts.end(), at,
                                   [](uint64_t value, const auto& range) { return value < range.second; });
        while (at < to) {
            const uint64_t gap_end = it == by_parts.end() ? to : std::min<uint64_t>(to, it->first);
            if (at < gap_end) write(segment, at, gap_end);
            if (it == by_parts.end()) break;
            at = std::max(at, it->second);
            ++it;
        }
    }

    // The parts written must together cover all of the bytes.
    std::sort(covered.begin(), covered.end());
    uint64_t reached = first;
    for (const auto& [from, to] : covered) {
        if (from > reached) break;
        reached = std::max(reached, to);
    }
    if (reached < end)
        throw Error("'" + name + "': address " + hex_number(reached) + " of the " + std::to_string(bytes.size()) +
                    " bytes at " + hex_number(address) + " lies in no loadable segment's file bytes");
    return patched;
}

}  // namespace kit::memmap::elf

#include "sumstamp/input_file_handlers/elf_layout.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <utility>

namespace sumstamp {

namespace {

// Sums of an address and a length, compared without wrapping around.
__extension__ typedef unsigned __int128 Wide;

constexpr std::size_t NONE = SIZE_MAX;

// The lowest value over a range of positions, values set one by one.
class MinTree {
public:
    explicit MinTree(std::size_t size) : size_(size), values_(2 * size, NONE) {}
    void set(std::size_t at, std::size_t value) {
        at += size_;
        values_[at] = value;
        for (at /= 2; at > 0; at /= 2) values_[at] = std::min(values_[2 * at], values_[2 * at + 1]);
    }
    // The lowest value at positions from `first` to the end.
    std::size_t lowest_from(std::size_t first) const {
        std::size_t lowest = NONE;
        for (std::size_t low = first + size_, high = 2 * size_; low < high; low /= 2, high /= 2) {
            if (low & 1) lowest = std::min(lowest, values_[low++]);
            if (high & 1) lowest = std::min(lowest, values_[--high]);
        }
        return lowest;
    }

private:
    std::size_t size_;
    std::vector<std::size_t> values_;
};

}  // namespace

SegmentMap::SegmentMap(std::vector<LoadSegment> segments) : segments_(std::move(segments)) {
    for (Rows rows : {Rows::RunTime, Rows::Load, Rows::LoadOnly}) tables_[static_cast<int>(rows)] = row_table(rows);
}

SegmentMap::RowTable SegmentMap::row_table(Rows rows) const {
    const std::size_t count = segments_.size();

    // The segment that continues each one: the first in program header order
    // that begins at its end address and at its end in the file; by load
    // address alone, failing that, the first that begins at its end address.
    std::map<std::pair<uint64_t, uint64_t>, std::size_t> by_start;
    std::map<uint64_t, std::size_t> by_address;
    for (std::size_t i = 0; i < count; ++i) {
        by_start.emplace(std::make_pair(start(segments_[i], rows), segments_[i].offset), i);
        if (rows == Rows::LoadOnly) by_address.emplace(start(segments_[i], rows), i);
    }
    RowTable table{std::vector<std::size_t>(count, count), std::vector<uint64_t>(count, 0)};
    for (std::size_t i = 0; i < count; ++i) {
        const LoadSegment& segment = segments_[i];
        if (start(segment, rows) > UINT64_MAX - segment.filesz) continue;
        const uint64_t end = start(segment, rows) + segment.filesz;
        auto found = by_start.find({end, segment.offset + segment.filesz});
        if (found != by_start.end()) {
            table.next[i] = found->second;
        } else if (rows == Rows::LoadOnly) {
            auto next = by_address.find(end);
            if (next != by_address.end()) table.next[i] = next->second;
        }
    }

    // A continuing segment begins at a higher address, so going from the
    // highest start down finds each row's rest already measured. A row holds
    // each segment once, so its length stays below the sum of their sizes.
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(),
              [&](std::size_t a, std::size_t b) { return start(segments_[a], rows) > start(segments_[b], rows); });
    for (std::size_t i : order)
        table.length[i] = segments_[i].filesz + (table.next[i] < count ? table.length[table.next[i]] : 0);
    return table;
}

void SegmentMap::find_rows(Rows rows, std::span<const AddressRange> ranges, std::vector<std::size_t>& first) const {
    const RowTable& table = tables_[static_cast<int>(rows)];
    const std::size_t count = segments_.size();
    auto seg_start = [&](std::size_t i) -> Wide { return start(segments_[i], rows); };
    auto seg_end = [&](std::size_t i) -> Wide { return seg_start(i) + segments_[i].filesz; };
    auto row_end = [&](std::size_t i) -> Wide { return seg_start(i) + table.length[i]; };

    // The ranges by address, the segments by start and by the end of their
    // rows. Going up through the ranges, the segments that hold a range's
    // first byte are those begun at or below it and not yet ended; of those
    // whose row reaches the range's end, the tree gives the first in program
    // header order.
    std::vector<std::size_t> pending;
    for (std::size_t r = 0; r < ranges.size(); ++r)
        if (first[r] == NONE) pending.push_back(r);
    std::sort(pending.begin(), pending.end(),
              [&](std::size_t a, std::size_t b) { return ranges[a].address < ranges[b].address; });
    std::vector<std::size_t> by_start(count), by_row_end(count), rank(count);
    std::iota(by_start.begin(), by_start.end(), std::size_t{0});
    std::iota(by_row_end.begin(), by_row_end.end(), std::size_t{0});
    std::sort(by_start.begin(), by_start.end(),
              [&](std::size_t a, std::size_t b) { return seg_start(a) < seg_start(b); });
    std::sort(by_row_end.begin(), by_row_end.end(),
              [&](std::size_t a, std::size_t b) { return row_end(a) < row_end(b); });
    for (std::size_t i = 0; i < count; ++i) rank[by_row_end[i]] = i;

    MinTree holding(count);
    auto ends_later = [&](std::size_t a, std::size_t b) { return seg_end(a) > seg_end(b); };
    std::vector<std::size_t> open;  // a heap of the segments begun, soonest end on top
    std::size_t next = 0;
    for (std::size_t r : pending) {
        const Wide address = ranges[r].address;
        for (; next < count && seg_start(by_start[next]) <= address; ++next) {
            holding.set(rank[by_start[next]], by_start[next]);
            open.push_back(by_start[next]);
            std::push_heap(open.begin(), open.end(), ends_later);
        }
        while (!open.empty() && seg_end(open.front()) <= address) {
            holding.set(rank[open.front()], NONE);
            std::pop_heap(open.begin(), open.end(), ends_later);
            open.pop_back();
        }
        const Wide end = address + ranges[r].length;
        auto reaching =
            std::partition_point(by_row_end.begin(), by_row_end.end(), [&](std::size_t i) { return row_end(i) < end; });
        first[r] = holding.lowest_from(static_cast<std::size_t>(reaching - by_row_end.begin()));
    }
}

std::vector<std::vector<FileRange>> SegmentMap::file_ranges(std::span<const AddressRange> ranges) const {
    std::vector<std::vector<FileRange>> found(ranges.size());
    std::vector<std::size_t> first(ranges.size(), NONE);
    for (Rows rows : {Rows::RunTime, Rows::Load, Rows::LoadOnly}) {
        find_rows(rows, ranges, first);
        for (std::size_t r = 0; r < ranges.size(); ++r) {
            if (first[r] == NONE || !found[r].empty()) continue;
            // Along the row from the segment that holds the first byte: at
            // most one piece per segment, no more than the range's bytes.
            const std::vector<std::size_t>& next = tables_[static_cast<int>(rows)].next;
            uint64_t into = ranges[r].address - start(segments_[first[r]], rows);
            uint64_t left = ranges[r].length;
            for (std::size_t i = first[r]; i < segments_.size(); i = next[i], into = 0) {
                const LoadSegment& segment = segments_[i];
                const uint64_t take = std::min(left, segment.filesz - into);
                const uint64_t offset = segment.offset + into;
                if (!found[r].empty() && found[r].back().offset + found[r].back().length == offset)
                    found[r].back().length += take;
                else
                    found[r].push_back({offset, take});
                left -= take;
                if (left == 0) break;
            }
        }
    }
    return found;
}

std::optional<uint64_t> SegmentMap::file_offset(uint64_t address, uint64_t length) const {
    const AddressRange range{address, length};
    const std::vector<FileRange> found = file_ranges({&range, 1}).front();
    if (found.size() != 1) return std::nullopt;
    return found.front().offset;
}

ElfLayout elf_layout(const elfimage::ElfFile& elf) {
    ElfLayout layout;
    std::vector<LoadSegment> load_segments;
    for (const elfimage::ProgramHeader& header : elf.program_headers)
        if (header.type == elfimage::PT_LOAD && header.filesz > 0)
            load_segments.push_back({header.offset, header.vaddr, header.paddr, header.filesz});
    layout.segments = SegmentMap(std::move(load_segments));
    layout.relocatable = elf.type == elfimage::ET_REL;
    layout.headers.push_back({0, elf.header_size});
    if (elf.program_header_table.length > 0) layout.headers.push_back(elf.program_header_table);
    return layout;
}

}  // namespace sumstamp

/*
 * Turns loose runs of bytes into a sorted list without overlaps or touching neighbours, and turns
 * that list into flat images or into views that only point at the bytes. Adding and merging both
 * append to the run list and hand it to from_pieces, which restores the order that the searches
 * and copy loops rely on. Flat images share one range check and one clipping copy, and addresses
 * without data come out as 0xFF. Views hold spans into the runs, so they must be used before the
 * map behind them changes or goes away.
 */
#include "memmap/memory_map.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>

#include "platform/bytes.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"

namespace kit::memmap {

namespace {

constexpr uint64_t ADDRESS_LIMIT = uint64_t{1} << 32;  // one past 0xFFFFFFFF

// Joins touching runs of a list that is already sorted and disjoint.
std::vector<Run> join_touching(std::vector<Run> runs) {
    std::vector<Run> joined;
    joined.reserve(runs.size());
    for (auto& run : runs) {
        // Equality is enough because the input is disjoint: a run of 4 bytes at 0x100 ends at
        // 0x104 and absorbs a run that starts there.
        if (!joined.empty() && joined.back().end() == run.address) {
            auto& bytes = joined.back().bytes;
            bytes.insert(bytes.end(), run.bytes.begin(), run.bytes.end());
        } else {
            joined.push_back(std::move(run));
        }
    }
    return joined;
}

}  // namespace

// ---------------------------------------------------------------------------
// MemoryMap

uint64_t MemoryMap::byte_count() const {
    uint64_t count = 0;
    for (const auto& run : runs_) count += run.bytes.size();
    return count;
}

uint32_t MemoryMap::min_address() const { return runs_.front().address; }

// The subtraction is done in 64 bits, so a run whose end() is 0x100000000 yields 0xFFFFFFFF.
uint32_t MemoryMap::max_address() const { return static_cast<uint32_t>(runs_.back().end() - 1); }

MemoryMap MemoryMap::from_pieces(std::vector<Run> pieces) {
    // Empty pieces go first, since one that survived would become a run without bytes, which a map
    // must not hold.
    std::erase_if(pieces, [](const Run& run) { return run.bytes.empty(); });
    for (const auto& piece : pieces) {
        if (piece.end() > ADDRESS_LIMIT)
            throw Error("data at " + hex_number(piece.address) + " runs past address 0xFFFFFFFF");
    }

    MemoryMap map;
    bool sorted_disjoint = true;
    // Touching pieces pass this test and are joined afterwards. Input with no piece or a single
    // one passes too.
    for (size_t i = 1; i < pieces.size() && sorted_disjoint; ++i)
        sorted_disjoint = pieces[i].address >= pieces[i - 1].end();
    if (sorted_disjoint) {
        map.runs_ = join_touching(std::move(pieces));
        return map;
    }

    // General case: find the extents of overlapping or touching pieces, then
    // copy the pieces into them in order of precedence, so later ones win.
    std::vector<size_t> order(pieces.size());
    // Sorting indexes leaves the pieces in their given order, which the copy loop below needs to
    // decide who wins.
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return pieces[a].address < pieces[b].address; });
    std::vector<std::pair<uint32_t, uint64_t>> extents;  // [start, end)
    for (size_t index : order) {
        const auto& piece = pieces[index];
        // The <= puts touching pieces in one extent, and the max keeps a short piece inside a
        // longer one from shrinking it. Pieces [0x10, 0x20), [0x14, 0x18) and [0x20, 0x24) give
        // the single extent [0x10, 0x24).
        if (!extents.empty() && piece.address <= extents.back().second)
            extents.back().second = std::max(extents.back().second, piece.end());
        else
            extents.emplace_back(piece.address, piece.end());
    }
    map.runs_.reserve(extents.size());
    for (const auto& [start, end] : extents) {
        Run run;
        run.address = start;
        // The zeros written here don't survive: an extent is the union of its pieces, so the
        // copies below cover it entirely.
        run.bytes.resize(static_cast<size_t>(end - start));
        map.runs_.push_back(std::move(run));
    }
    for (const auto& piece : pieces) {
        auto home = std::upper_bound(map.runs_.begin(), map.runs_.end(), piece.address,
                                     [](uint32_t address, const Run& run) { return address < run.address; });
        --home;  // the extent that starts at or before the piece contains it
        std::memcpy(home->bytes.data() + (piece.address - home->address), piece.bytes.data(), piece.bytes.size());
    }
    return map;
}

void MemoryMap::add(uint32_t address, std::span<const uint8_t> bytes) {
    std::vector<Run> pieces = std::move(runs_);
    // The new piece goes last, which gives it precedence over the bytes already held.
    pieces.push_back(Run{address, std::vector<uint8_t>(bytes.begin(), bytes.end())});
    *this = from_pieces(std::move(pieces));
}

void MemoryMap::merge(const MemoryMap& later) {
    std::vector<Run> pieces = std::move(runs_);
    pieces.insert(pieces.end(), later.runs_.begin(), later.runs_.end());
    *this = from_pieces(std::move(pieces));
}

MemoryMap MemoryMap::slice(uint32_t first, uint32_t last) const {
    MemoryMap part;
    // An inverted range gives an empty map here, whereas the raw image functions throw for it.
    if (first > last) return part;
    // Finds the first run that ends past `first`. The search is valid because the ends of sorted,
    // disjoint runs ascend as well.
    auto it = std::upper_bound(runs_.begin(), runs_.end(), uint64_t{first},
                               [](uint64_t address, const Run& run) { return address < run.end(); });
    for (; it != runs_.end() && it->address <= last; ++it) {
        uint64_t from = std::max<uint64_t>(first, it->address);
        // Widening before the + 1 matters: with `last` at 0xFFFFFFFF a 32-bit sum would wrap to 0.
        uint64_t to = std::min<uint64_t>(uint64_t{last} + 1, it->end());
        auto begin = it->bytes.begin() + static_cast<ptrdiff_t>(from - it->address);
        // Clipping runs that neither overlap nor touch can't make them do so, so the result needs
        // no pass through from_pieces.
        part.runs_.push_back(
            Run{static_cast<uint32_t>(from), std::vector<uint8_t>(begin, begin + static_cast<ptrdiff_t>(to - from))});
    }
    return part;
}

namespace {

// The size of the raw image of [first, last]; throws for an inverted range
// or one larger than MAX_RAW_IMAGE_SIZE.
size_t raw_size(uint32_t first, uint32_t last) {
    if (first > last) throw Error("address range " + hex_number(first) + " to " + hex_number(last) + " is empty");
    uint64_t size = uint64_t{last} - first + 1;
    if (size > MAX_RAW_IMAGE_SIZE)
        throw Error("address range " + hex_number(first) + " to " + hex_number(last) + " spans more than " +
                    std::to_string(MAX_RAW_IMAGE_SIZE >> 20) + " MiB");
    return static_cast<size_t>(size);
}

// Copies the pieces of `view` within [first, last] into `image`, the raw
// image of that range.
void place(const MapView& view, uint32_t first, uint32_t last, uint8_t* image) {
    // Both the skip and the early stop depend on the pieces being in address order. Image bytes
    // that no piece covers are left as they were.
    for (const Piece& piece : view) {
        if (piece.end() <= first) continue;
        if (piece.address > last) break;
        const uint64_t from = std::max<uint64_t>(first, piece.address);
        const uint64_t to = std::min<uint64_t>(uint64_t{last} + 1, piece.end());
        // For the range 0x100 to 0x1FF and a piece of 0x20 bytes at 0xF0, `from` is 0x100 and `to`
        // is 0x110, so 16 bytes go from piece offset 0x10 to image offset 0.
        std::memcpy(image + (from - first), piece.bytes.data() + (from - piece.address),
                    static_cast<size_t>(to - from));
    }
}

// A fresh raw image of `size` bytes of 0xFF, its memory offered huge pages.
std::vector<uint8_t> filled_image(size_t size) {
    std::vector<uint8_t> image;
    // reserve allocates without writing any elements, so the advice is given before resize first
    // fills the memory.
    image.reserve(size);
    advise_huge_pages(image.data(), image.capacity());
    image.resize(size, 0xFF);
    return image;
}

}  // namespace

std::vector<uint8_t> MemoryMap::to_binary(uint32_t first, uint32_t last) const {
    // The namespace is spelled out because the member to_binary hides the free function of that
    // name.
    return memmap::to_binary(view(*this, first, last), first, last);
}

std::vector<uint8_t> MemoryMap::take_binary(uint32_t first, uint32_t last) {
    // Checked before any bytes are moved, so a refused range leaves the map intact.
    const size_t size = raw_size(first, last);
    std::vector<uint8_t> image;
    if (!runs_.empty() && runs_.front().address == first) {
        // The first run's bytes are the image's start already; what follows
        // them is filled, and the other runs are copied in.
        image = std::move(runs_.front().bytes);
        // With no bytes its end() equals `first`, and view starts at the first run that ends past
        // `first`.
        runs_.front().bytes.clear();  // left out of the view of the rest
        // This can also cut: if `last` lies inside the first run, the surplus bytes are dropped.
        // For a map of one run taken whole, the size already matches and nothing changes.
        image.resize(size, 0xFF);
        place(view(*this, first, last), first, last, image.data());
    } else {
        image = to_binary(first, last);
    }
    runs_.clear();
    return image;
}

std::vector<uint8_t> to_binary(const MemoryMap& map, const std::string& name) {
    // Must come before min_address and max_address, which read the first and last run unchecked.
    if (map.empty()) throw Error("'" + name + "' holds no data");
    try {
        return map.to_binary(map.min_address(), map.max_address());
    } catch (const Error& error) {
        throw Error("'" + name + "': " + error.what());
    }
}

std::vector<uint8_t> take_binary(MemoryMap&& map, const std::string& name) {
    if (map.empty()) throw Error("'" + name + "' holds no data");
    try {
        // Starting at min_address means the first run begins at `first`, so this call always
        // reuses that run's buffer.
        return map.take_binary(map.min_address(), map.max_address());
    } catch (const Error& error) {
        throw Error("'" + name + "': " + error.what());
    }
}

// ---------------------------------------------------------------------------
// Views

MapView view(const MemoryMap& map, uint32_t first, uint32_t last) {
    MapView part;
    if (first > last) return part;
    const auto& runs = map.runs();
    auto it = std::upper_bound(runs.begin(), runs.end(), uint64_t{first},
                               [](uint64_t address, const Run& run) { return address < run.end(); });
    for (; it != runs.end() && it->address <= last; ++it) {
        const uint64_t from = std::max<uint64_t>(first, it->address);
        const uint64_t to = std::min<uint64_t>(uint64_t{last} + 1, it->end());
        // The span points into the map's own run, so no bytes are copied.
        part.push_back(Piece{static_cast<uint32_t>(from),
                             std::span<const uint8_t>(it->bytes).subspan(static_cast<size_t>(from - it->address),
                                                                         static_cast<size_t>(to - from))});
    }
    return part;
}

MapView view(const MapView& whole, uint32_t first, uint32_t last) {
    MapView part;
    if (first > last) return part;
    for (const Piece& piece : whole) {
        if (piece.end() <= first) continue;
        if (piece.address > last) break;
        const uint64_t from = std::max<uint64_t>(first, piece.address);
        const uint64_t to = std::min<uint64_t>(uint64_t{last} + 1, piece.end());
        part.push_back(Piece{static_cast<uint32_t>(from), piece.bytes.subspan(static_cast<size_t>(from - piece.address),
                                                                              static_cast<size_t>(to - from))});
    }
    return part;
}

MapView overlay(const MapView& lower, const MapView& upper) {
    // Each lower piece loses what upper pieces cover; the rest and the upper
    // pieces are merged in address order.
    MapView uncovered;
    // The first upper piece that can still reach the current lower piece. It only moves forward,
    // because lower pieces ascend and an upper piece that ends before one of them can't cover a
    // later one.
    size_t u = 0;
    for (const Piece& piece : lower) {
        uint64_t at = piece.address;
        const uint64_t end = piece.end();
        while (u < upper.size() && upper[u].end() <= at) ++u;
        // A separate index is used because an upper piece may reach into the next lower piece too.
        // Lower [0x00, 0x10) under upper [0x04, 0x08) and [0x0C, 0x20) leaves [0x00, 0x04) and
        // [0x08, 0x0C); `at` is then 0x20, past the end, so no tail is added.
        for (size_t k = u; at < end && k < upper.size() && upper[k].address < end; ++k) {
            if (upper[k].address > at)
                uncovered.push_back(
                    Piece{static_cast<uint32_t>(at), piece.bytes.subspan(static_cast<size_t>(at - piece.address),
                                                                         static_cast<size_t>(upper[k].address - at))});
            at = std::max(at, upper[k].end());
        }
        if (at < end)
            uncovered.push_back(
                Piece{static_cast<uint32_t>(at), piece.bytes.subspan(static_cast<size_t>(at - piece.address))});
    }
    // Sized in advance because std::merge writes through a plain iterator and doesn't grow the
    // vector.
    MapView merged(uncovered.size() + upper.size());
    std::merge(uncovered.begin(), uncovered.end(), upper.begin(), upper.end(), merged.begin(),
               [](const Piece& a, const Piece& b) { return a.address < b.address; });
    return merged;
}

std::vector<uint8_t> to_binary(const MapView& view, uint32_t first, uint32_t last) {
    std::vector<uint8_t> image = filled_image(raw_size(first, last));
    place(view, first, last, image.data());
    return image;
}

void put_binary(const MapView& view, uint32_t first, uint32_t last, const ByteSink& put) {
    // Called only for its exceptions, before the first put, so a refused range produces no output.
    raw_size(first, last);
    static const std::array<uint8_t, 64 << 10> FILL = [] {
        std::array<uint8_t, 64 << 10> fill;
        fill.fill(0xFF);
        return fill;
    }();
    auto put_fill = [&](uint64_t count) {
        // A gap of 150000 bytes goes out as 65536, 65536 and 18928; a count of 0 puts nothing.
        for (; count > 0; count -= std::min<uint64_t>(count, FILL.size()))
            put(std::span<const uint8_t>(FILL.data(), static_cast<size_t>(std::min<uint64_t>(count, FILL.size()))));
    };
    // The next address to be put, in 64 bits because it can reach 0x100000000.
    uint64_t at = first;
    for (const Piece& piece : kit::memmap::view(view, first, last)) {
        // Can't go below zero, since the clipped pieces are sorted and disjoint and start at
        // `first` or later.
        put_fill(piece.address - at);
        put(piece.bytes);
        at = piece.end();
    }
    // Fills the tail after the last piece, or the whole range when the view has no data in it.
    put_fill(uint64_t{last} + 1 - at);
}

}  // namespace kit::memmap

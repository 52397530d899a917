// The format-neutral image of a firmware file: a sparse 32-bit address map.
//
// The map is a sorted vector of runs of contiguous bytes; runs never overlap
// and never touch (touching runs are joined), so every byte has one home and
// no heap node exists per byte. Addresses are 32-bit; a run may end at
// 0xFFFFFFFF but never wraps past it. Every reader of an image form (Intel
// HEX, S-record, @-address text, ELF) fills one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/fileio.hpp"

namespace kit::memmap {

struct Run {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;  // never empty inside a MemoryMap

    // One past the last address; 64-bit so a run ending at 0xFFFFFFFF fits.
    uint64_t end() const { return uint64_t{address} + bytes.size(); }
    bool operator==(const Run&) const = default;
};

// The largest raw image a conversion produces. Flash images are a few MiB; a
// HEX file with data at both ends of the 4 GiB space is refused instead of
// being turned into a file of gigabytes.
inline constexpr uint64_t MAX_RAW_IMAGE_SIZE = 256u << 20;

class MemoryMap {
public:
    MemoryMap() = default;

    const std::vector<Run>& runs() const { return runs_; }
    bool empty() const { return runs_.empty(); }
    uint64_t byte_count() const;
    uint32_t min_address() const;  // requires !empty()
    uint32_t max_address() const;  // requires !empty()

    // Stores `bytes` at `address`, replacing what the map held there.
    // Throws kit::Error when the bytes would run past 0xFFFFFFFF.
    void add(uint32_t address, std::span<const uint8_t> bytes);

    // The part of the map within [first, last], as a new map.
    MemoryMap slice(uint32_t first, uint32_t last) const;

    // Merges `later` into this map; where both hold a byte, `later` wins.
    void merge(const MemoryMap& later);

    // Raw image of [first, last]: byte k is the byte at first + k, 0xFF where
    // the map holds none. Throws kit::Error for an inverted range or one
    // larger than MAX_RAW_IMAGE_SIZE.
    std::vector<uint8_t> to_binary(uint32_t first, uint32_t last) const;

    // The raw image of [first, last] as to_binary makes it, made of the
    // map's own bytes where its first run starts at `first`: a map of one
    // run becomes its image without a copy. The map is left empty.
    std::vector<uint8_t> take_binary(uint32_t first, uint32_t last);

    // Builds a map from pieces given in order of precedence (a later piece
    // wins where pieces overlap).
    static MemoryMap from_pieces(std::vector<Run> pieces);

private:
    std::vector<Run> runs_;
};

// Raw image of the whole map: lowest to highest address holding data, gaps
// 0xFF. An empty map is an error "'<name>' holds no data".
std::vector<uint8_t> to_binary(const MemoryMap& map, const std::string& name);
// The same, taking the map's bytes as MemoryMap::take_binary does.
std::vector<uint8_t> take_binary(MemoryMap&& map, const std::string& name);

// Bytes held elsewhere (a map's run, an image) placed at an address.
struct Piece {
    uint32_t address = 0;
    std::span<const uint8_t> bytes;

    uint64_t end() const { return uint64_t{address} + bytes.size(); }
};

// The data of maps seen as one without a copy: pieces sorted by address,
// never empty and never overlapping. Pieces may touch (the parts of two maps
// that meet) and are then one run, as in a map. A view is valid while the
// bytes it looks at are.
using MapView = std::vector<Piece>;

// The part of `map`, or of `view`, within [first, last].
MapView view(const MemoryMap& map, uint32_t first = 0, uint32_t last = 0xFFFFFFFF);
MapView view(const MapView& view, uint32_t first, uint32_t last);

// `lower` with `upper` laid over it: where both hold a byte, upper's wins,
// as MemoryMap::merge has it.
MapView overlay(const MapView& lower, const MapView& upper);

// Raw image of [first, last], as MemoryMap::to_binary makes it (its errors
// too).
std::vector<uint8_t> to_binary(const MapView& view, uint32_t first, uint32_t last);

// The same raw image handed to `put` in pieces, the view's bytes where they
// lie and 0xFF between them, never held whole.
void put_binary(const MapView& view, uint32_t first, uint32_t last, const ByteSink& put);

}  // namespace kit::memmap

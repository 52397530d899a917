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

    // Builds a map from pieces given in order of precedence (a later piece
    // wins where pieces overlap).
    static MemoryMap from_pieces(std::vector<Run> pieces);

private:
    std::vector<Run> runs_;
};

// Raw image of the whole map: lowest to highest address holding data, gaps
// 0xFF. An empty map is an error "'<name>' holds no data".
std::vector<uint8_t> to_binary(const MemoryMap& map, const std::string& name);

}  // namespace kit::memmap

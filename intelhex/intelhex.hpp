// Intel HEX reader and writer over a sparse address map.
//
// The map is a sorted vector of runs of contiguous bytes; runs never overlap
// and never touch (touching runs are joined), so every byte has one home and
// no heap node exists per byte. Addresses are 32-bit; a run may end at
// 0xFFFFFFFF but never wraps past it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kit::intelhex {

struct Run {
    uint32_t address = 0;
    std::vector<uint8_t> bytes;  // never empty inside a HexMap

    // One past the last address; 64-bit so a run ending at 0xFFFFFFFF fits.
    uint64_t end() const { return uint64_t{address} + bytes.size(); }
    bool operator==(const Run&) const = default;
};

// The largest raw image a conversion produces. Flash images are a few MiB; a
// HEX file with data at both ends of the 4 GiB space is refused instead of
// being turned into a file of gigabytes.
inline constexpr uint64_t MAX_RAW_IMAGE_SIZE = 256u << 20;

class HexMap {
public:
    HexMap() = default;

    const std::vector<Run>& runs() const { return runs_; }
    bool empty() const { return runs_.empty(); }
    uint64_t byte_count() const;
    uint32_t min_address() const;  // requires !empty()
    uint32_t max_address() const;  // requires !empty()

    // Stores `bytes` at `address`, replacing what the map held there.
    // Throws kit::Error when the bytes would run past 0xFFFFFFFF.
    void add(uint32_t address, std::span<const uint8_t> bytes);

    // The part of the map within [first, last], as a new map.
    HexMap slice(uint32_t first, uint32_t last) const;

    // Merges `later` into this map; where both hold a byte, `later` wins.
    void merge(const HexMap& later);

    // Raw image of [first, last]: byte k is the byte at first + k, 0xFF where
    // the map holds none. Throws kit::Error for an inverted range or one
    // larger than MAX_RAW_IMAGE_SIZE.
    std::vector<uint8_t> to_binary(uint32_t first, uint32_t last) const;

    // Builds a map from pieces given in order of precedence (a later piece
    // wins where pieces overlap).
    static HexMap from_pieces(std::vector<Run> pieces);

private:
    std::vector<Run> runs_;
};

// Parses Intel HEX text in one pass. `name` names the source in errors:
// "'app.hex': line 12: checksum mismatch". Records 00 (data), 01 (end of
// file), 02 (extended segment address), 03 (start segment address), 04
// (extended linear address) and 05 (start linear address) are understood;
// the start address records are checked and otherwise ignored. Byte counts
// and checksums are verified; CR LF and LF line ends are accepted, blank
// lines are skipped, and everything after the end-of-file record is ignored.
// A file holding only white space gives an empty map; any other file must
// end with an end-of-file record, so a file cut short is an error.
// Under an extended segment address (02) record, addresses wrap within the
// 64 KiB segment: byte i of a record at offset o lands at base + ((o + i) mod
// 0x10000). Under an extended linear address (04) record, or none, they run
// on past offset 0xFFFF. Records may come in any order and may repeat bytes
// that earlier records gave, but two records that give one address different
// values are an error naming the address and both lines:
// "'app.hex': address 0x1234 is given 0x55 on line 12 and 0xAA on line 40"
// (the first record in file order that contradicts an earlier one, at its
// first such byte).
HexMap parse(std::string_view text, const std::string& name);

// Reads and parses the file at `path`.
HexMap read(const std::string& path);

// Standard Intel HEX: data records of at most 16 bytes that never cross a
// 64 KiB boundary, an extended linear address record whenever the upper 16
// address bits change (none while they are 0), upper-case digits, LF line
// ends, no start address record, and the end-of-file record.
std::string to_text(const HexMap& map);

// Writes `map` as Intel HEX to `path` (checked writes).
void write(const std::string& path, const HexMap& map);

// Raw image of the whole map: lowest to highest address holding data, gaps
// 0xFF. An empty map is an error "'<name>' holds no data".
std::vector<uint8_t> to_binary(const HexMap& map, const std::string& name);

}  // namespace kit::intelhex

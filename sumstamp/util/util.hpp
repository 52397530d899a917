// Helpers shared by the two use cases: the ordered maps of the CRC region
// map, the overlap test of CRC write regions, the text renderings used in log
// lines and errors, and byte/CRC conversions.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "elfimage/elf_file.hpp"

namespace sumstamp {

// A map that keeps the order in which its keys were first inserted; setting
// a key again replaces its value and keeps its place.
template <typename Value>
class OrderedMap {
public:
    using Entry = std::pair<std::string, Value>;

    void set(const std::string& key, Value value) {
        auto [it, inserted] = index_.try_emplace(key, entries_.size());
        if (inserted)
            entries_.emplace_back(key, std::move(value));
        else
            entries_[it->second].second = std::move(value);
    }
    const Value* find(const std::string& key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    Value* find(const std::string& key) {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : &entries_[it->second].second;
    }
    bool contains(const std::string& key) const { return index_.count(key) != 0; }
    bool empty() const { return entries_.empty(); }
    std::size_t size() const { return entries_.size(); }
    const std::vector<Entry>& entries() const { return entries_; }
    auto begin() const { return entries_.begin(); }
    auto end() const { return entries_.end(); }

private:
    std::vector<Entry> entries_;
    std::unordered_map<std::string, std::size_t> index_;
};

// A CRC region: the addresses of its first and of its last byte.
struct Region {
    uint64_t begin = 0;
    uint64_t end = 0;
    bool operator==(const Region&) const = default;
};

// A CRC region as patch-image stamps it: its stem, its addresses, and the
// file offset of its first byte (its CRC field follows its last).
struct CrcRegion {
    std::string stem;
    Region region;
    uint64_t offset = 0;
    std::vector<elfimage::FileRange> bytes;
    uint64_t field = 0;
};

// A region's stored CRC and the CRC of its bytes, as verify-image finds them.
struct CrcCheck {
    CrcRegion where;
    uint32_t stored = 0;
    uint32_t computed = 0;
    bool ok() const { return stored == computed; }
};

using SymbolValueMap = OrderedMap<uint64_t>;                  // symbol name -> value
using SymbolPairMap = OrderedMap<Region>;                     // stem -> (begin, end)
using OverlapMapping = OrderedMap<std::vector<std::string>>;  // stem -> stems

// True if the 4-byte CRC fields after the two regions share a byte, that is
// if their end addresses are at most 3 apart. Begin addresses play no part.
bool do_crc_write_regions_overlap(const Region& a, const Region& b);

// Every pair of stems whose CRC write regions overlap, listed once under the
// stem that comes first in the pair map; keys in pair-map order.
// A hostile image can name a huge number of regions with the same end
// address; the listing stops after `max_pairs` pairs (the mapping is then not
// empty, which is all the caller needs to refuse the image) and
// `*truncated` tells so.
OverlapMapping get_keys_with_overlapping_write_regions(const SymbolPairMap& pairs, std::size_t max_pairs = SIZE_MAX,
                                                       bool* truncated = nullptr);

// Names, stems and tokens come from the input file and are shown through
// kit::printable: control bytes and invalid UTF-8 as \xNN.

// "{'name': 0x0000abcd, ...}"
std::string get_symbol_value_map_string(const SymbolValueMap& map);
// "{'stem': (0x00000010, 0x0000001f), ...}"
std::string get_symbol_pair_map_string(const SymbolPairMap& map);
// "{'a': {'b', 'c'}, 'b': {'c'}}"
std::string get_overlap_mapping_string(const OverlapMapping& mapping);
// A name or token from the input file in single quotes, made printable.
std::string quoted(std::string_view text);
// "['0x01', '02']"; with `shown`, each text is shown as that function gives it.
std::string get_quoted_list_string(std::span<const std::string_view> texts,
                                   std::string_view (*shown)(std::string_view) = nullptr);
// "[0xff, 0xfe, 0x1]"
std::string int_list_to_hex_string_list(std::span<const uint8_t> values);
// "[255, 254, 1]"
std::string int_list_to_decimal_string_list(std::span<const uint8_t> values);

// The CRC-32 of `bytes` as exactly 4 bytes, least significant first.
std::array<uint8_t, 4> get_crc_bytes(std::span<const uint8_t> bytes);

// The unsigned integer that up to 8 bytes form, least significant byte first;
// an empty sequence gives 0. More than 8 bytes is an error.
uint64_t get_int_from_byte_list(std::span<const uint8_t> bytes);

}  // namespace sumstamp

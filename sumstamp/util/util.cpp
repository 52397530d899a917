/*
 * Finds stems whose CRC fields would collide, renders names, maps and byte lists as text, and
 * converts between byte sequences and integers. No state is kept between calls. The overlap search
 * narrows its candidates by end address and leaves the final decision to
 * do_crc_write_regions_overlap. The map and list renderings send names through quoted(), so bytes
 * from an input file are made printable in one place. get_crc_bytes and get_int_from_byte_list
 * share one byte order, so feeding the result of the first to the second gives back the CRC as a
 * number.
 */
#include "sumstamp/util/util.hpp"

#include <algorithm>
#include <cinttypes>

#include "platform/crc32.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"
#include "platform/text.hpp"
#include "sumstamp/util/consts.hpp"

namespace sumstamp {

std::string quoted(std::string_view text) { return "'" + kit::printable(text) + "'"; }

bool do_crc_write_regions_overlap(const Region& a, const Region& b) {
    // The write regions are end+1 .. end+4; they share a byte exactly when the
    // ends differ by less than CRC_BYTE_COUNT. Written as a distance so that
    // ends near the top of the address space cannot wrap around.
    uint64_t distance = a.end > b.end ? a.end - b.end : b.end - a.end;
    // Ends 0x1f and 0x22 are 3 apart: the fields 0x20..0x23 and 0x23..0x26 share 0x23. Ends 0x1f
    // and 0x23 are 4 apart, and their fields merely adjoin.
    return distance < CRC_BYTE_COUNT;
}

// Searches a window of nearby end addresses for each stem. `*truncated` means that the limit was
// reached, not that further pairs are known to exist.
OverlapMapping get_keys_with_overlapping_write_regions(const SymbolPairMap& pairs, std::size_t max_pairs,
                                                       bool* truncated) {
    if (truncated) *truncated = false;
    const auto& entries = pairs.entries();
    // Entries sorted by end address (then by map position): the stems whose
    // write regions overlap one entry's form one short run of this order, so
    // the search costs O(n log n) instead of comparing every pair.
    std::vector<std::size_t> by_end(entries.size());
    // Sorting indices leaves the entries in place, and each index still tells the stem's position
    // in the map.
    for (std::size_t i = 0; i < by_end.size(); ++i) by_end[i] = i;
    std::stable_sort(by_end.begin(), by_end.end(),
                     [&](std::size_t x, std::size_t y) { return entries[x].second.end < entries[y].second.end; });
    OverlapMapping mapping;
    std::size_t listed = 0;
    constexpr uint64_t reach = CRC_BYTE_COUNT - 1;
    for (std::size_t a = 0; a < entries.size(); ++a) {
        uint64_t end = entries[a].second.end;
        // Both bounds are clamped, since a wrapped bound would give a wrong window. An end of 0x22
        // gives 0x1f..0x25; an end of 1 gives 0..4.
        uint64_t low = end >= reach ? end - reach : 0;
        uint64_t high = end <= UINT64_MAX - reach ? end + reach : UINT64_MAX;
        auto first = std::partition_point(by_end.begin(), by_end.end(),
                                          [&](std::size_t i) { return entries[i].second.end < low; });
        std::vector<std::size_t> later;  // overlapping stems after `a`, by map position
        bool full = false;
        // The order by end address lets the walk stop at the first end above `high`. The window
        // also holds `a` itself, which the b <= a test drops.
        for (auto it = first; it != by_end.end() && entries[*it].second.end <= high; ++it) {
            std::size_t b = *it;
            // A pair is listed under the stem that comes first in map order.
            if (b <= a || !do_crc_write_regions_overlap(entries[a].second, entries[b].second)) continue;
            later.push_back(b);
            // `listed` counts pairs across all stems, so the limit bounds the whole mapping and
            // not one stem's list.
            if (++listed >= max_pairs) {
                full = true;
                break;
            }
        }
        // A stem without a later partner gets no key, so an empty mapping means that no fields
        // overlap.
        if (!later.empty()) {
            // The walk met the stems by end address; sorting their indices restores map order.
            std::sort(later.begin(), later.end());
            std::vector<std::string> stems;
            stems.reserve(later.size());
            for (std::size_t b : later) stems.push_back(entries[b].first);
            mapping.set(entries[a].first, std::move(stems));
        }
        // Tested after the list is stored, so the pairs found for the last stem are kept.
        if (full) {
            if (truncated) *truncated = true;
            break;
        }
    }
    return mapping;
}

// The width of 8 is a minimum: a value above 32 bits is printed with all its digits.
std::string get_symbol_value_map_string(const SymbolValueMap& map) {
    std::string text = "{";
    bool first = true;
    for (const auto& [name, value] : map) {
        if (!first) text += ", ";
        first = false;
        text += quoted(name) + ": " + kit::log::format("0x%08" PRIx64, value);
    }
    return text + "}";
}

std::string get_symbol_pair_map_string(const SymbolPairMap& map) {
    std::string text = "{";
    bool first = true;
    for (const auto& [stem, region] : map) {
        if (!first) text += ", ";
        first = false;
        text += quoted(stem) + ": " + kit::log::format("(0x%08" PRIx64 ", 0x%08" PRIx64 ")", region.begin, region.end);
    }
    return text + "}";
}

std::string get_overlap_mapping_string(const OverlapMapping& mapping) {
    std::string text = "{";
    bool first = true;
    for (const auto& [stem, others] : mapping) {
        if (!first) text += ", ";
        first = false;
        text += quoted(stem) + ": {";
        for (std::size_t i = 0; i < others.size(); ++i) {
            if (i) text += ", ";
            text += quoted(others[i]);
        }
        text += "}";
    }
    return text + "}";
}

std::string get_quoted_list_string(std::span<const std::string_view> texts,
                                   std::string_view (*shown)(std::string_view)) {
    std::string text = "[";
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) text += ", ";
        // `shown` is applied before quoting, so its result is made printable as well.
        text += quoted(shown ? shown(texts[i]) : texts[i]);
    }
    return text + "]";
}

namespace {

std::string render_list(std::span<const uint8_t> values, const char* format) {
    std::string text = "[";
    // The longest item is "0xff", 4 characters and a terminator, so nothing is cut and n is the
    // exact length to append.
    char item[8];
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) text += ", ";
        int n = std::snprintf(item, sizeof item, format, static_cast<unsigned>(values[i]));
        text.append(item, static_cast<std::size_t>(n));
    }
    return text + "]";
}

}  // namespace

std::string int_list_to_hex_string_list(std::span<const uint8_t> values) { return render_list(values, "0x%x"); }

std::string int_list_to_decimal_string_list(std::span<const uint8_t> values) { return render_list(values, "%u"); }

std::array<uint8_t, 4> get_crc_bytes(std::span<const uint8_t> bytes) {
    uint32_t crc = kit::crc32(bytes);
    // Each cast keeps the low 8 bits: 0x2e826bee becomes ee, 6b, 82, 2e.
    return {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc >> 16),
            static_cast<uint8_t>(crc >> 24)};
}

uint64_t get_int_from_byte_list(std::span<const uint8_t> bytes) {
    if (bytes.size() > sizeof(uint64_t))
        throw kit::Error("cannot form an integer of more than 8 bytes (" + std::to_string(bytes.size()) + " given)");
    uint64_t value = 0;
    // Runs from the last byte to the first: {0x34, 0x12} gives 0x12, then 0x1234. Testing i before
    // decrementing it ends the loop at 0 without wrapping and skips it for empty input.
    for (std::size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace sumstamp

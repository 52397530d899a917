/*
 * Pins the helpers that hold symbols in insertion order, find regions whose ends lie too close
 * together, render maps and byte lists as text, and convert between CRC bytes and integers. The
 * overlap tests build a map, reduce it to an overlap mapping and compare its rendering, so one
 * string covers keys, members and their order. Byte order is least significant first in both
 * directions.
 */
#include "sumstamp/util/util.hpp"

#include <gtest/gtest.h>

#include "platform/error.hpp"

namespace sumstamp {
namespace {

// Entries go in one at a time in list order, and that order later decides which stem of a pair
// becomes the key.
SymbolPairMap pair_map(const std::vector<std::pair<std::string, Region>>& entries) {
    SymbolPairMap map;
    for (const auto& [stem, region] : entries) map.set(stem, region);
    return map;
}

// Setting b_end again replaces 1 with 3 but leaves the entry at index 0, so iteration order does
// not depend on later updates.
TEST(OrderedMap, RepeatedKeyKeepsItsFirstPlaceAndTakesTheLaterValue) {
    SymbolValueMap map;
    map.set("b_end", 1);
    map.set("a_begin", 2);
    map.set("b_end", 3);
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.entries()[0], (SymbolValueMap::Entry{"b_end", 3}));
    EXPECT_EQ(map.entries()[1], (SymbolValueMap::Entry{"a_begin", 2}));
}

// Two regions overlap when their ends are less than four apart: 0x100 and 0x103 do, 0x100 and
// 0x104 do not. The rows at UINT64_MAX guard against wraparound. An unsigned 0 - UINT64_MAX is 1
// and would look close, so the smaller end has to be subtracted from the larger.
TEST(CrcWriteRegions, OverlapDependsOnlyOnTheEndAddresses) {
    struct Case {
        Region a, b;
        bool overlap;
    } cases[] = {
        {{0x000, 0x100}, {0x000, 0x103}, true},       {{0x000, 0x100}, {0x000, 0x104}, false},
        {{0x0f0, 0x104}, {0x000, 0x100}, false},      {{0x050, 0x100}, {0x0ff, 0x100}, true},  // same end
        {{0x000, 0x1000}, {0x100, 0x200}, false},  // nested data, ends far apart
        {{0, UINT64_MAX}, {0, UINT64_MAX - 3}, true}, {{0, UINT64_MAX}, {0, 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(do_crc_write_regions_overlap(c.a, c.b), c.overlap) << std::hex << c.a.end << " " << c.b.end;
        // The relation is symmetric, so swapping the arguments must not change the answer.
        EXPECT_EQ(do_crc_write_regions_overlap(c.b, c.a), c.overlap);
    }
}

// Earlier means inserted first, not lower in address: late ends at 0x300 and still becomes the key
// for early at 0x2fe. Overlap is not transitive either. In the second row a and b end 3 apart and
// b and c 1 apart, but a and c are 4 apart, so c is listed under b alone.
TEST(CrcWriteRegions, EachOverlappingPairIsListedUnderItsEarlierStem) {
    struct Case {
        std::vector<std::pair<std::string, Region>> pairs;
        std::string rendering;
    } cases[] = {
        {{{"a", {0, 0x100}}, {"b", {0, 0x102}}, {"c", {0, 0x101}}}, "{'a': {'b', 'c'}, 'b': {'c'}}"},
        {{{"x", {0, 0x10}}, {"a", {0, 0x200}}, {"b", {0, 0x203}}, {"c", {0, 0x204}}}, "{'a': {'b'}, 'b': {'c'}}"},
        // A stem whose overlaps are all with earlier stems is no key.
        {{{"late", {0, 0x300}}, {"early", {0, 0x2fe}}, {"alone", {0, 0x10}}}, "{'late': {'early'}}"},
        {{{"outer", {0x00, 0x40}}, {"inner", {0x10, 0x20}}, {"next", {0x41, 0x44}}}, "{}"},
        {{}, "{}"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(get_overlap_mapping_string(get_keys_with_overlapping_write_regions(pair_map(c.pairs))), c.rendering);
}

TEST(CrcWriteRegions, ListingStopsAfterTheLimitOfPairs) {
    SymbolPairMap map;
    // Equal ends make all stems overlap one another, which would be 5000 * 4999 / 2 = 12,497,500
    // pairs without a limit. With a limit of 10 the listing ends while still on s0.
    for (int i = 0; i < 5000; ++i) map.set("s" + std::to_string(i), {0, 0x1000});
    bool truncated = false;
    OverlapMapping mapping = get_keys_with_overlapping_write_regions(map, 10, &truncated);
    EXPECT_TRUE(truncated);
    EXPECT_EQ(get_overlap_mapping_string(mapping),
              "{'s0': {'s1', 's2', 's3', 's4', 's5', 's6', 's7', 's8', 's9', 's10'}}");
}

// Addresses in maps are padded to at least eight hex digits and grow beyond that when needed, as
// 0x123456789a does. Bytes in lists are not padded, so 1 is shown as 0x1.
TEST(Renderings, MapsAndListsRenderAsTheLogLinesShowThem) {
    SymbolValueMap values;
    EXPECT_EQ(get_symbol_value_map_string(values), "{}");
    values.set("__crc_section_begin", 0x1f);
    values.set("__crc_section_end", 0x123456789a);
    EXPECT_EQ(get_symbol_value_map_string(values),
              "{'__crc_section_begin': 0x0000001f, '__crc_section_end': 0x123456789a}");

    EXPECT_EQ(get_symbol_pair_map_string(SymbolPairMap{}), "{}");
    EXPECT_EQ(get_symbol_pair_map_string(pair_map({{"a", {0x10, 0x1f}}, {"b", {0, 0xabcdef012}}})),
              "{'a': (0x00000010, 0x0000001f), 'b': (0x00000000, 0xabcdef012)}");

    const std::vector<uint8_t> bytes = {255, 254, 1, 0};
    EXPECT_EQ(int_list_to_hex_string_list(bytes), "[0xff, 0xfe, 0x1, 0x0]");
    EXPECT_EQ(int_list_to_decimal_string_list(bytes), "[255, 254, 1, 0]");
    EXPECT_EQ(int_list_to_hex_string_list(std::vector<uint8_t>{}), "[]");
    EXPECT_EQ(get_quoted_list_string(std::vector<std::string_view>{"0x01", "02"}), "['0x01', '02']");
    EXPECT_EQ(get_quoted_list_string({}), "[]");
}

// Names from the file are shown printable in every rendering.
TEST(Renderings, ShowNamesPrintable) {
    const std::string hostile = "__crc_\x1b]0;\x07\x1b[2J";
    // The raw string keeps the backslashes literal: a control byte must come out as the four
    // characters \x1b, not as the byte itself, which a terminal would act on.
    const std::string shown = R"('__crc_\x1b]0;\x07\x1b[2J')";
    SymbolValueMap values;
    values.set(hostile, 1);
    EXPECT_EQ(get_symbol_value_map_string(values), "{" + shown + ": 0x00000001}");
    EXPECT_EQ(get_symbol_pair_map_string(pair_map({{hostile, {0, 1}}})), "{" + shown + ": (0x00000000, 0x00000001)}");
    OverlapMapping overlaps;
    // The name is used both as key and as member, since the two are rendered at different places
    // in the output.
    overlaps.set(hostile, {hostile, "b"});
    EXPECT_EQ(get_overlap_mapping_string(overlaps), "{" + shown + ": {" + shown + ", 'b'}}");
    EXPECT_EQ(get_quoted_list_string(std::vector<std::string_view>{hostile}), "[" + shown + "]");
}

// The first row is the well-known CRC-32 check value 0xcbf43926, stored reversed. The second
// passes an explicit length of 4, because a string built from the bare literal would end at its
// first zero byte.
TEST(CrcBytes, AreTheCrc32LeastSignificantByteFirst) {
    struct Case {
        std::string data;
        std::array<uint8_t, 4> crc;
    } cases[] = {
        {"123456789", {0x26, 0x39, 0xf4, 0xcb}},
        {std::string("\x7c\x00\x00\x00", 4), {0x38, 0xc0, 0xad, 0x00}},  // most significant byte zero
        {"", {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(c.data.data()), c.data.size());
        EXPECT_EQ(get_crc_bytes(bytes), c.crc) << c.data;
    }
}

// The inverse of the CRC byte order: 38 c0 ad 00 reads back as 0x00adc038. An empty list is zero
// and eight bytes fill the 64-bit result.
TEST(IntFromByteList, ReadsLeastSignificantByteFirst) {
    EXPECT_EQ(get_int_from_byte_list(std::vector<uint8_t>{}), 0u);
    EXPECT_EQ(get_int_from_byte_list(std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}), 0x12345678u);
    EXPECT_EQ(get_int_from_byte_list(std::vector<uint8_t>{0x38, 0xc0, 0xad, 0x00}), 0x00adc038u);
    EXPECT_EQ(get_int_from_byte_list(std::vector<uint8_t>(8, 0xff)), UINT64_MAX);
    // Nine bytes are refused by count, even though their value here is zero and would fit.
    EXPECT_THROW(get_int_from_byte_list(std::vector<uint8_t>(9, 0)), kit::Error);
}

}  // namespace
}  // namespace sumstamp

#include "memmap/memory_map.hpp"

#include <gtest/gtest.h>

#include "memmap/testing/print_run.hpp"
#include "platform/bytes.hpp"
#include "platform/testing/error_text.hpp"

namespace {

using kit::memmap::MemoryMap;
using kit::testing::error_text;
using HexRun = kit::memmap::Run;

using Bytes = std::vector<uint8_t>;

MemoryMap map_of(std::vector<HexRun> runs) { return MemoryMap::from_pieces(std::move(runs)); }

TEST(MemoryMap, SliceMergeAndRawImage) {
    const MemoryMap map = map_of({{0x10, {1, 2, 3, 4}}, {0x20, {5, 6}}});
    EXPECT_EQ(map.slice(0x12, 0x20).runs(), (std::vector<HexRun>{{0x12, {3, 4}}, {0x20, {5}}}));
    EXPECT_EQ(map.slice(0x14, 0x1F).runs(), std::vector<HexRun>{});
    EXPECT_EQ(map.slice(0, 0xFFFFFFFF).runs(), map.runs());
    EXPECT_EQ(map.slice(5, 4).runs(), std::vector<HexRun>{});

    MemoryMap merged = map;
    merged.merge(map_of({{0x13, {0xA, 0xB}}, {0x22, {0xC}}, {0x08, {0xD}}}));
    EXPECT_EQ(merged.runs(), (std::vector<HexRun>{{0x08, {0xD}}, {0x10, {1, 2, 3, 0xA, 0xB}}, {0x20, {5, 6, 0xC}}}));

    EXPECT_EQ(map.to_binary(0x0E, 0x13), (Bytes{0xFF, 0xFF, 1, 2, 3, 4}));
    EXPECT_EQ(map.to_binary(0x13, 0x21),
              (Bytes{4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 5, 6}));
    EXPECT_EQ(kit::memmap::to_binary(map, "m.hex").size(), 0x12u);

    MemoryMap top = map_of({{0xFFFFFFFC, {1, 2, 3, 4}}});
    EXPECT_EQ(top.to_binary(0xFFFFFFFA, 0xFFFFFFFF), (Bytes{0xFF, 0xFF, 1, 2, 3, 4}));
    EXPECT_EQ(top.slice(0xFFFFFFFE, 0xFFFFFFFF).runs(), (std::vector<HexRun>{{0xFFFFFFFE, {3, 4}}}));
    EXPECT_EQ(top.max_address(), 0xFFFFFFFFu);

    MemoryMap added;
    added.add(4, Bytes{1, 2});
    added.add(3, Bytes{9, 9});
    EXPECT_EQ(added.runs(), (std::vector<HexRun>{{3, {9, 9, 2}}}));
}

TEST(MemoryMap, RefusesWhatCannotBeConverted) {
    EXPECT_EQ(error_text([] { kit::memmap::to_binary(MemoryMap{}, "empty.hex"); }), "'empty.hex' holds no data");
    const MemoryMap spread = map_of({{0, {1}}, {0xFFFFFFFF, {2}}});
    EXPECT_EQ(error_text([&] { kit::memmap::to_binary(spread, "s.hex"); }),
              "'s.hex': address range 0x0 to 0xFFFFFFFF spans more than 256 MiB");
    EXPECT_EQ(error_text([&] { spread.to_binary(5, 4); }), "address range 0x5 to 0x4 is empty");
    EXPECT_EQ(error_text([] { map_of({{0xFFFFFFFF, {1, 2}}}); }), "data at 0xFFFFFFFF runs past address 0xFFFFFFFF");
}

}  // namespace

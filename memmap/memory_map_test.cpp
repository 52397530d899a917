/*
 * Checks MemoryMap and the free functions around it by building small maps from literal runs and
 * comparing the runs, raw images or error texts that come out. Expected values are written out by
 * hand for the basic operations; the overlay and take_binary tests instead use merge and to_binary
 * as the reference, so a fault in those two can surface there as well. Ranges are given throughout
 * as first and last address, both included.
 */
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
    // The last address is included: 5 at 0x20 is kept and 6 at 0x21 is dropped.
    EXPECT_EQ(map.slice(0x12, 0x20).runs(), (std::vector<HexRun>{{0x12, {3, 4}}, {0x20, {5}}}));
    EXPECT_EQ(map.slice(0x14, 0x1F).runs(), std::vector<HexRun>{});
    EXPECT_EQ(map.slice(0, 0xFFFFFFFF).runs(), map.runs());
    // A reversed range gives an empty slice, whereas to_binary throws for the same 5 to 4.
    EXPECT_EQ(map.slice(5, 4).runs(), std::vector<HexRun>{});

    MemoryMap merged = map;
    // The piece at 0x13 replaces the 4 there and lengthens the run to 0x14; the one at 0x22
    // directly follows 0x21, so it must join that run instead of standing alone.
    merged.merge(map_of({{0x13, {0xA, 0xB}}, {0x22, {0xC}}, {0x08, {0xD}}}));
    EXPECT_EQ(merged.runs(), (std::vector<HexRun>{{0x08, {0xD}}, {0x10, {1, 2, 3, 0xA, 0xB}}, {0x20, {5, 6, 0xC}}}));

    EXPECT_EQ(map.to_binary(0x0E, 0x13), (Bytes{0xFF, 0xFF, 1, 2, 3, 4}));
    EXPECT_EQ(map.to_binary(0x13, 0x21),
              (Bytes{4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 5, 6}));
    // Without an explicit range the image spans the map's own data, 0x10 to 0x21, hence 0x12
    // bytes.
    EXPECT_EQ(kit::memmap::to_binary(map, "m.hex").size(), 0x12u);

    // This run ends on the highest 32-bit address, where one past the end would wrap to 0 in a
    // uint32_t.
    MemoryMap top = map_of({{0xFFFFFFFC, {1, 2, 3, 4}}});
    EXPECT_EQ(top.to_binary(0xFFFFFFFA, 0xFFFFFFFF), (Bytes{0xFF, 0xFF, 1, 2, 3, 4}));
    EXPECT_EQ(top.slice(0xFFFFFFFE, 0xFFFFFFFF).runs(), (std::vector<HexRun>{{0xFFFFFFFE, {3, 4}}}));
    EXPECT_EQ(top.max_address(), 0xFFFFFFFFu);

    MemoryMap added;
    added.add(4, Bytes{1, 2});
    // The later add wins where they overlap: address 4 turns from 1 to 9, while the 2 at address 5
    // stays.
    added.add(3, Bytes{9, 9});
    EXPECT_EQ(added.runs(), (std::vector<HexRun>{{3, {9, 9, 2}}}));
}

TEST(MemoryMap, RefusesWhatCannotBeConverted) {
    EXPECT_EQ(error_text([] { kit::memmap::to_binary(MemoryMap{}, "empty.hex"); }), "'empty.hex' holds no data");
    // Two bytes of data are enough to be refused, because the limit applies to the span of
    // addresses.
    const MemoryMap spread = map_of({{0, {1}}, {0xFFFFFFFF, {2}}});
    EXPECT_EQ(error_text([&] { kit::memmap::to_binary(spread, "s.hex"); }),
              "'s.hex': address range 0x0 to 0xFFFFFFFF spans more than 256 MiB");
    EXPECT_EQ(error_text([&] { spread.to_binary(5, 4); }), "address range 0x5 to 0x4 is empty");
    EXPECT_EQ(error_text([] { map_of({{0xFFFFFFFF, {1, 2}}}); }), "data at 0xFFFFFFFF runs past address 0xFFFFFFFF");
}

// Views look at maps' bytes without copying them; overlaid, the upper
// view's bytes win as merge has it, and a view's raw image, made whole or in
// pieces, is the one the merged map gives.
TEST(MemoryMap, ViewsOverlayAsMergeDoes) {
    const MemoryMap lower = map_of({{0x10, {1, 2, 3, 4, 5, 6}}, {0x20, {7, 8}}, {0x30, {9}}});
    // These runs cover the start of a lower run, its middle, its end and one byte beyond, and the
    // last byte of the next; the run at 0x30 stays uncovered.
    const MemoryMap upper = map_of({{0x0E, {0xA, 0xB, 0xC}}, {0x13, {0xD}}, {0x15, {0xE, 0xF}}, {0x21, {0x11}}});
    const kit::memmap::MapView seen = kit::memmap::view(lower, 0x11, 0x20);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].address, 0x11u);
    EXPECT_EQ(seen[0].bytes.data(), lower.runs()[0].bytes.data() + 1) << "a view copies nothing";
    EXPECT_EQ(Bytes(seen[1].bytes.begin(), seen[1].bytes.end()), Bytes{7});

    MemoryMap merged = lower;
    merged.merge(upper);
    const kit::memmap::MapView both = kit::memmap::overlay(kit::memmap::view(lower), kit::memmap::view(upper));
    // Neighbouring pieces may touch but not overlap, and must ascend.
    for (size_t i = 1; i < both.size(); ++i) EXPECT_GE(both[i].address, both[i - 1].end());
    EXPECT_EQ(kit::memmap::to_binary(both, 0x0C, 0x31), merged.to_binary(0x0C, 0x31));
    Bytes pieces;
    kit::memmap::put_binary(both, 0x0C, 0x31, [&](std::span<const uint8_t> piece) {
        EXPECT_FALSE(piece.empty());
        pieces.insert(pieces.end(), piece.begin(), piece.end());
    });
    EXPECT_EQ(pieces, merged.to_binary(0x0C, 0x31));
    const kit::memmap::MapView cut = kit::memmap::view(both, 0x12, 0x14);
    EXPECT_EQ(kit::memmap::to_binary(cut, 0x12, 0x14), (Bytes{3, 0xD, 5}));
    EXPECT_EQ(kit::memmap::overlay({}, kit::memmap::view(upper)).size(), upper.runs().size());
    EXPECT_EQ(error_text([&] { kit::memmap::put_binary(both, 5, 4, [](std::span<const uint8_t>) {}); }),
              "address range 0x5 to 0x4 is empty");
}

// take_binary gives to_binary's image, its first run's bytes moved rather
// than copied when that run starts the range, and empties the map.
TEST(MemoryMap, TakenImageIsTheRawImage) {
    const MemoryMap map = map_of({{0x100, {1, 2, 3}}, {0x108, {4}}});
    struct Case {
        uint32_t first, last;
    };
    for (const Case c : {Case{0x100, 0x101}, Case{0x100, 0x10A}, Case{0xFE, 0x108}, Case{0x102, 0x108}}) {
        SCOPED_TRACE(c.first);
        MemoryMap taken = map;
        // Noted before the call, since the map is empty afterwards.
        const uint8_t* first_run = taken.runs()[0].bytes.data();
        const Bytes image = taken.take_binary(c.first, c.last);
        EXPECT_EQ(image, map.to_binary(c.first, c.last));
        EXPECT_TRUE(taken.empty());
        // Only this range lies wholly inside the first run, so the image needs no room beyond that
        // run's buffer and the address can be compared.
        if (c.first == 0x100 && c.last == 0x101) {
            EXPECT_EQ(image.data(), first_run) << "the run's bytes were copied";
        }
    }
    // A temporary copy is consumed, leaving the map intact for the comparison.
    EXPECT_EQ(kit::memmap::take_binary(MemoryMap(map), "m.hex"), kit::memmap::to_binary(map, "m.hex"));
    EXPECT_EQ(error_text([] { kit::memmap::take_binary(MemoryMap{}, "empty.hex"); }), "'empty.hex' holds no data");
    MemoryMap spread = map_of({{0, {1}}, {0xFFFFFFFF, {2}}});
    EXPECT_EQ(error_text([&] { kit::memmap::take_binary(std::move(spread), "s.hex"); }),
              "'s.hex': address range 0x0 to 0xFFFFFFFF spans more than 256 MiB");
}

}  // namespace

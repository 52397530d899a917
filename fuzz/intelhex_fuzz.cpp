// libFuzzer target: the Intel HEX reader, writer and address map. Every input
// must parse or end in a kit::Error; whatever parses must survive a round
// trip through the writer unchanged, also with every record given twice, and
// slicing, merging and range conversion must agree with the map they came
// from.
#include <cstdint>
#include <cstring>
#include <string_view>

#include "platform/error.hpp"
#include "memmap/intelhex.hpp"

namespace hex = kit::memmap::intelhex;
using kit::memmap::MemoryMap;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MemoryMap map;
    try {
        map = hex::parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.hex");
    } catch (const kit::Error&) {
        return 0;
    }

    const std::string text = hex::to_text(map);
    if (hex::parse(text, "again.hex").runs() != map.runs()) __builtin_trap();
    // The same records given twice repeat every byte with its own value,
    // which is no conflict: the map stays as it is.
    const std::string twice = text.substr(0, text.size() - 12) + ":020000040000FA\n" + text;
    if (hex::parse(twice, "twice.hex").runs() != map.runs()) __builtin_trap();
    if (map.empty()) return 0;

    // A window around the middle of the data, at most 64 KiB wide.
    const uint32_t first =
        map.min_address() + static_cast<uint32_t>((uint64_t{map.max_address()} - map.min_address()) / 2);
    const uint32_t last = first + std::min<uint32_t>(0xFFFF, 0xFFFFFFFF - first);
    const MemoryMap part = map.slice(first, last);
    const std::vector<uint8_t> window = map.to_binary(first, last);
    if (part.to_binary(first, last) != window) __builtin_trap();
    for (const auto& run : part.runs()) {
        if (run.address < first || run.end() > uint64_t{last} + 1 || run.bytes.empty()) __builtin_trap();
        if (std::memcmp(window.data() + (run.address - first), run.bytes.data(), run.bytes.size()) != 0)
            __builtin_trap();
    }

    // Merging a part back changes nothing; merging the map into its part
    // gives the map.
    MemoryMap merged = map;
    merged.merge(part);
    if (merged.runs() != map.runs()) __builtin_trap();
    MemoryMap rebuilt = part;
    rebuilt.merge(map);
    if (rebuilt.runs() != map.runs()) __builtin_trap();
    return 0;
}

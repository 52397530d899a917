// Test failures show a run as its address and bytes.
#pragma once

#include <ostream>

#include "memmap/memory_map.hpp"
#include "platform/bytes.hpp"

namespace kit::memmap {

inline void PrintTo(const Run& run, std::ostream* out) {
    *out << hex_number(run.address) << ":";
    for (auto b : run.bytes) *out << " " << static_cast<int>(b);
}

}  // namespace kit::memmap

// libFuzzer target: the S-record reader and writer. Every input must parse
// or end in a kit::Error; whatever parses must come back unchanged through
// the S-record writer and through the Intel HEX writer and reader.
#include <cstdint>
#include <string_view>

#include "memmap/intelhex.hpp"
#include "memmap/srecord.hpp"
#include "platform/error.hpp"

namespace srec = kit::memmap::srecord;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kit::memmap::MemoryMap map;
    try {
        map = srec::parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.s19");
    } catch (const kit::Error&) {
        return 0;
    }
    if (srec::parse(srec::to_text(map), "again.srec").runs() != map.runs()) __builtin_trap();
    if (kit::memmap::intelhex::parse(kit::memmap::intelhex::to_text(map), "again.hex").runs() != map.runs())
        __builtin_trap();
    return 0;
}

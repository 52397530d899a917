// libFuzzer target: the @-address text reader. Every input must parse or end
// in a kit::Error; whatever parses, written again as @-address text (one
// section per run, sixteen bytes a line), must parse to the same map.
#include <cstdint>
#include <string>
#include <string_view>

#include "memmap/address_text.hpp"
#include "platform/error.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kit::memmap::MemoryMap map;
    try {
        map = kit::memmap::address_text::parse(std::string_view(reinterpret_cast<const char*>(data), size), "fuzz.txt");
    } catch (const kit::Error&) {
        return 0;
    }
    static const char hex[] = "0123456789ABCDEF";
    std::string text;
    for (const auto& run : map.runs()) {
        text += '@';
        for (int shift = 28; shift >= 0; shift -= 4) text += hex[(run.address >> shift) & 0xF];
        for (size_t i = 0; i < run.bytes.size(); ++i) {
            text += i % 16 == 0 ? '\n' : ' ';
            text += hex[run.bytes[i] >> 4];
            text += hex[run.bytes[i] & 0xF];
        }
        text += '\n';
    }
    text += "q\n";
    if (kit::memmap::address_text::parse(text, "again.txt").runs() != map.runs()) __builtin_trap();
    return 0;
}

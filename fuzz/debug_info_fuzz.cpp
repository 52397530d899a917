// libFuzzer target: DebugInfo decoding with fuzzed record counts. The first
// 4 bytes of the input give the four counts (one signed byte each, with 127
// standing for the largest int and -128 for the smallest); the rest is the
// dump. Every input must end in a result or in a kit::Error (a mismatch);
// a short read that escapes the decoders, a crash, a hang, a huge allocation
// or any other exception is a finding.
#include <climits>
#include <cstdint>
#include <cstdio>
#include <span>

#include "platform/bytes.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"
#include "tracedump/core/debug_info.hpp"

namespace {

int count_from(uint8_t byte) {
    auto value = static_cast<int8_t>(byte);
    if (value == INT8_MAX) return INT_MAX;
    if (value == INT8_MIN) return INT_MIN;
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool configured = [] {
        // DEBUG lines exercise the renderings; they go nowhere.
        auto& log = kit::log::root();
        log.set_threshold(kit::log::Level::Debug);
        log.set_stream(std::fopen("/dev/null", "w"));
        return true;
    }();
    (void)configured;

    if (size < 4) return 0;
    tracedump::core::DebugInfo debug_info(count_from(data[0]), count_from(data[1]), count_from(data[2]),
                                          count_from(data[3]));
    try {
        auto result = debug_info.parse(std::span<const uint8_t>(data + 4, size - 4));
        auto text = tracedump::core::json_text(result);
        if (text.empty()) __builtin_trap();
    } catch (const kit::ByteCursor::ShortRead&) {
        __builtin_trap();  // a shortage is a described result, never an error
    } catch (const kit::Error&) {
    }
    return 0;
}

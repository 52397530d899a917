/*
 * Supplies a signature's 32-bit time stamp from a fixed time or a clock.
 * signingTimeFromEnvironment stores the parsed variable in `fixed`, which timeStamp returns
 * without asking the clock; otherwise each timeStamp call reads the clock anew, so two calls may
 * differ.
 */
#include "keysource/signingTime.hpp"

#include <chrono>

#include "platform/environment.hpp"
#include "platform/error.hpp"
#include "platform/text.hpp"

namespace oad {

int64_t systemUtcSeconds() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

uint32_t SigningTime::timeStamp() const {
    if (fixed) return *fixed;
    const int64_t seconds = clock();
    // Checked before the cast, which would wrap silently: 4294967296 would become 0.
    if (seconds < 0 || seconds > 0xFFFFFFFFLL)
        throw kit::Error("the system time " + std::to_string(seconds) +
                         " does not fit the 4-byte time stamp of the security segment");
    return static_cast<uint32_t>(seconds);
}

uint32_t parseSourceDateEpoch(const std::string& value) {
    // The value comes from the environment: shown printable.
    const std::string shown = std::string(SOURCE_DATE_EPOCH) + " '" + kit::printable(value) + "'";
    // Both loops below would pass over an empty value and give 0, a valid time stamp.
    if (value.empty()) throw kit::Error(shown + " is empty; it must be a decimal number of seconds since 1970");
    for (char c : value)
        if (c < '0' || c > '9')
            throw kit::Error(shown + " is not a plain decimal number of seconds since 1970 (digits only)");
    uint64_t seconds = 0;
    for (char c : value) {
        // `seconds` is at most 0xFFFFFFFF here, so the product fits 64 bits. Leading zeros are
        // harmless: "007" gives 7.
        seconds = seconds * 10 + static_cast<uint64_t>(c - '0');
        // Checked digit by digit, so that no number of digits overflows.
        if (seconds > 0xFFFFFFFF) throw kit::Error(shown + " does not fit the 4-byte time stamp (0 to 4294967295)");
    }
    return static_cast<uint32_t>(seconds);
}

SigningTime signingTimeFromEnvironment() {
    SigningTime time;
    if (const auto value = kit::environment_variable(SOURCE_DATE_EPOCH)) time.fixed = parseSourceDateEpoch(*value);
    return time;
}

}  // namespace oad

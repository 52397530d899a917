// The time stamp a signature carries, and whether the signature is made to
// be reproducible: the clock, or the fixed time of the SOURCE_DATE_EPOCH
// environment variable (the reproducible-builds convention). SOURCE_DATE_EPOCH
// is the only environment variable the kit reads, and it is read here alone.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace oad {

inline constexpr const char* SOURCE_DATE_EPOCH = "SOURCE_DATE_EPOCH";

// Whole seconds since 1970-01-01 00:00:00 UTC. Signing asks a TimeSource for
// the time stamp so that tests can fix the clock.
using TimeSource = std::function<int64_t()>;
int64_t systemUtcSeconds();

// Where the ECDSA nonce of a signature comes from: fresh random bytes, or
// derived from the key and the message as RFC 6979 describes, so that the
// same key and message give the same signature.
enum class Nonce { Random, Deterministic };

struct SigningTime {
    // The time SOURCE_DATE_EPOCH gives; signatures are then reproducible.
    std::optional<uint32_t> fixed;
    // Read for each time stamp when there is no fixed time.
    TimeSource clock = systemUtcSeconds;

    // The fixed time, or the clock's, which must fit the 4-byte timeStamp
    // field (a kit::Error otherwise).
    uint32_t timeStamp() const;
    // Deterministic with a fixed time, random otherwise.
    Nonce nonce() const { return fixed ? Nonce::Deterministic : Nonce::Random; }
};

// The value of SOURCE_DATE_EPOCH as a time stamp: a plain decimal number of
// seconds (digits only: no sign, no space, not empty) from 0 to 4294967295.
// Any other value is a kit::Error naming the variable and the value.
uint32_t parseSourceDateEpoch(const std::string& value);

// The signing time the environment asks for: SOURCE_DATE_EPOCH's when it is
// set (a bad value is a kit::Error), the clock's otherwise.
SigningTime signingTimeFromEnvironment();

}  // namespace oad

// Decoder of the error domain (domainType 0x0004): an error counter and the
// history of error codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "tracedump/core/decode_util.hpp"

namespace tracedump::core {

// The link layer's error codes.
enum class DbginfError : uint16_t {
    SCHED_SUBMIT_FAILS = 1,
    LL_OUT_OF_TX_MEM = 2,
};

extern const std::span<const EnumName> DBGINF_ERROR_NAMES;

struct ErrorRecord {
    FrameHeader frame;
    uint8_t errorCnt = 0;
    uint8_t reserved = 0;
    std::vector<uint16_t> errorHistory;
};

class ErrorDomain {
public:
    static constexpr int DBGINF_ERROR_MAX_NUM_OF_ERROR_RECORDS = 11;
    static constexpr uint16_t DOMAIN_TYPE = 0x0004;
    static constexpr size_t FIXED_LEN = 6;  // frame bytes before the history
    static constexpr size_t ENTRY_LEN = 2;  // bytes per history entry

    explicit ErrorDomain(std::optional<int> error_max_num_of_error_records = std::nullopt)
        : error_max_num_of_error_records_(
              error_max_num_of_error_records.value_or(DBGINF_ERROR_MAX_NUM_OF_ERROR_RECORDS)) {}

    // Decodes the frame at the start of `data`; returns domainDataLen + 4, or
    // 0 after a shortage (logged at ERROR). A wrong domainType or a negative
    // record count throws kit::Error.
    size_t parse(std::span<const uint8_t> data);

    // {"error_domain": {...}} after a successful parse, else {}.
    Json as_json() const;

    const std::optional<ErrorRecord>& record() const { return record_; }
    // The shortage text of the last parse that ran short, else empty.
    const std::string& shortage() const { return shortage_; }

private:
    int error_max_num_of_error_records_;
    std::optional<ErrorRecord> record_;
    std::string shortage_;
};

}  // namespace tracedump::core

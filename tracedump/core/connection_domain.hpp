// Decoder of the connection domain (domainType 0x0002): connection counts,
// termination statistics and the lists of established and terminated
// connections.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "tracedump/core/decode_util.hpp"

namespace tracedump::core {

// Order of the termination-reason counters in `termReasonStat`.
enum class DbginfConnTerm : uint8_t {
    AUTH_FAILURE = 0,
    CONN_TIMEOUT = 1,
    PEER_TERM = 2,
    PEER_TERM_LOW_RESOURCES = 3,
    PEER_TERM_POWER_OFF = 4,
    HOST_TERM = 5,
    UNSUPPORTED_REMOTE_FEATURE = 6,
    TIMEOUT = 7,
    INSTANT_PASSED = 8,
    KEY_PAIRING_NOT_SUPPORTED = 9,
    UNACCEPTABLE_CONN_PARAMETERS = 10,
    MIC_FAILURE = 11,
    CONN_FAILED_TO_BE_ESTABLISHED = 12,
};

// The link layer's termination reason codes (Bluetooth error codes), as
// stored in `termReason`.
enum class DbginfConnTermLL : uint8_t {
    AUTH_FAILURE = 0x05,
    CONN_TIMEOUT = 0x08,
    PEER_TERM = 0x13,
    PEER_TERM_LOW_RESOURCES = 0x14,
    PEER_TERM_POWER_OFF = 0x15,
    HOST_TERM = 0x16,
    UNSUPPORTED_REMOTE_FEATURE = 0x1A,
    TIMEOUT = 0x22,
    INSTANT_PASSED = 0x28,
    KEY_PAIRING_NOT_SUPPORTED = 0x29,
    UNACCEPTABLE_CONN_PARAMETERS = 0x3B,
    MIC_FAILURE = 0x3D,
    CONN_FAILED_TO_BE_ESTABLISHED = 0x3E,
};

extern const std::span<const EnumName> DBGINF_CONN_TERM_LL_NAMES;

// A connection interval stored in units of 1.25 ms, as whole milliseconds
// (the fraction cut off).
struct ConnectionInterval {
    static uint32_t decode(uint16_t units) { return uint32_t{units} * 5 / 4; }
};

struct ConnectionEstRecord {
    uint8_t flags = 0;
    uint8_t reserved = 0;
    uint16_t eventNumEst = 0;
};

struct ConnectionTermRecord {
    std::array<uint8_t, 2> peerAddr{};
    uint8_t termReason = 0;
    uint8_t flags = 0;
    uint16_t connInterval = 0;
    uint16_t connEvent = 0;
    uint16_t eventNumEst = 0;
    uint16_t eventNumTerm = 0;
};

struct ConnectionRecord {
    FrameHeader frame;
    uint8_t numActiveConns = 0;
    uint8_t maxActiveConns = 0;
    uint16_t eventCtr = 0;
    std::array<uint16_t, 13> termReasonStat{};
    uint8_t connTermCnt = 0;
    uint8_t reserved = 0;
    std::vector<ConnectionEstRecord> connEst;
    std::vector<ConnectionTermRecord> connTerm;
};

class ConnectionDomain {
public:
    static constexpr int DBGINF_CONN_MAX_NUM_OF_EST_RECORDS = 1;
    static constexpr int DBGINF_CONN_MAX_NUM_OF_TERM_RECORDS = 4;
    static constexpr size_t DBGINF_CONN_NUM_OF_TERM_STAT = 13;
    static constexpr uint16_t DOMAIN_TYPE = 0x0002;
    static constexpr size_t FIXED_LEN = 36;        // frame bytes before the lists
    static constexpr size_t EST_RECORD_LEN = 4;    // bytes per established record
    static constexpr size_t TERM_RECORD_LEN = 12;  // bytes per terminated record

    ConnectionDomain(std::optional<int> max_num_est_rec = std::nullopt,
                     std::optional<int> conn_max_num_of_term_records = std::nullopt)
        : max_num_est_rec_(max_num_est_rec.value_or(DBGINF_CONN_MAX_NUM_OF_EST_RECORDS)),
          conn_max_num_of_term_records_(conn_max_num_of_term_records.value_or(DBGINF_CONN_MAX_NUM_OF_TERM_RECORDS)) {}

    // Decodes the frame at the start of `data`; returns domainDataLen + 4, or
    // 0 after a shortage (logged at ERROR). A wrong domainType or a negative
    // record count throws kit::Error.
    size_t parse(std::span<const uint8_t> data);

    // {"connection_domain": {...}} after a successful parse, else {}.
    Json as_json() const;

    const std::optional<ConnectionRecord>& record() const { return record_; }
    // The shortage text of the last parse that ran short, else empty.
    const std::string& shortage() const { return shortage_; }

private:
    int max_num_est_rec_;
    int conn_max_num_of_term_records_;
    std::optional<ConnectionRecord> record_;
    std::string shortage_;
};

}  // namespace tracedump::core

// Decoder of the scheduler domain (domainType 0x0001): active tasks, the
// start of the last scheduler command and the history of scheduled tasks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <span>
#include <vector>

#include "tracedump/core/decode_util.hpp"

namespace tracedump::core {

// Link-layer task identifiers; the task values double as the masks of the
// `activeTasks` bits.
enum class LLTaskID : uint8_t {
    ADVERTISER = 1,
    SCANNER = 2,
    INITIATOR = 4,
    PERIODIC_ADVERTISER = 8,
    PERIODIC_SCANNER = 16,
    RX_WINDOW = 32,
    PERIPHERAL = 64,
    CENTRAL = 128,
    NONE = 255,
};

// Link-layer states (15 and 16 are not members).
enum class LLState : uint8_t {
    IDLE = 0,
    ADV_UNDIRECTED = 1,
    ADV_DIRECTED = 2,
    ADV_SCANNABLE = 3,
    ADV_NONCONN = 4,
    SCAN = 5,
    INIT = 6,
    CONN_PERIPHERAL = 7,
    CONN_CENTRAL = 8,
    DIRECT_TEST_MODE_TX = 9,
    DIRECT_TEST_MODE_RX = 10,
    MODEM_TEST_TX = 11,
    MODEM_TEST_RX = 12,
    MODEM_TEST_TX_FREQ_HOPPING = 13,
    SDAA_RX_WINDOW = 14,
    ADV = 17,
    PERIODIC_ADV = 18,
    PERIODIC_SCAN = 19,
};

extern const std::span<const EnumName> LL_TASK_ID_NAMES;
extern const std::span<const EnumName> LL_STATE_NAMES;

// A scheduler time stamp or duration: a tick count, 4000 ticks to 1.0.
struct SchedulerTime {
    static constexpr double TICKS_PER_UNIT = 4000.0;
    static double decode(uint32_t ticks) { return ticks / TICKS_PER_UNIT; }
};

struct SchedulerHistoryRecord {
    uint8_t taskID = 0;
    uint8_t llState = 0;
    uint16_t reserved = 0;
    uint32_t startTimeDelta = 0;
    uint32_t taskDuration = 0;
};

struct SchedulerRecord {
    FrameHeader frame;
    uint8_t activeTasks = 0;
    uint8_t recCnt = 0;
    uint16_t reserved = 0;
    uint32_t lastCmdStartTime = 0;
    std::vector<SchedulerHistoryRecord> schedHistory;
};

class SchedulerDomain {
public:
    static constexpr int DBGINF_SCHED_MAX_NUM_OF_RECORDS = 10;
    static constexpr uint16_t DOMAIN_TYPE = 0x0001;
    static constexpr size_t FIXED_LEN = 12;   // frame bytes before the history
    static constexpr size_t RECORD_LEN = 12;  // bytes per history record

    explicit SchedulerDomain(std::optional<int> max_num_of_sched_records = std::nullopt)
        : max_num_of_sched_records_(max_num_of_sched_records.value_or(DBGINF_SCHED_MAX_NUM_OF_RECORDS)) {}

    // Decodes the frame at the start of `data`; returns domainDataLen + 4, or
    // 0 after a shortage (logged at ERROR). A wrong domainType or a negative
    // record count throws kit::Error.
    size_t parse(std::span<const uint8_t> data);

    // {"scheduler_domain": {...}} after a successful parse, else {}.
    Json as_json() const;

    const std::optional<SchedulerRecord>& record() const { return record_; }
    // The shortage text of the last parse that ran short, else empty.
    const std::string& shortage() const { return shortage_; }

private:
    int max_num_of_sched_records_;
    std::optional<SchedulerRecord> record_;
    std::string shortage_;
};

}  // namespace tracedump::core

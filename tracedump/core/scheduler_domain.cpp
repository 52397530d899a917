/*
 * Decodes one scheduler frame, a bit set of active tasks followed by a history of task records,
 * and renders it as JSON. decode fills a SchedulerRecord with the stored numbers; fields_json
 * later adds the names and passes the time values through SchedulerTime::decode. parse runs both
 * through parse_frame, which keeps either the record or the shortage text in the object, and
 * as_json renders a kept record. The history length comes from the object's own count, not from
 * recCnt.
 */
#include "tracedump/core/scheduler_domain.hpp"

#include <array>

#include "platform/log.hpp"

namespace tracedump::core {

namespace {

// Rows are matched by value, not by position, so their order does not matter. The array size must
// equal the number of rows: a larger one would add entries with value 0 and an empty name, which a
// lookup of 0 could return.
constexpr std::array<EnumName, 9> task_id_names{{
    {value_of(LLTaskID::ADVERTISER), "ADVERTISER"},
    {value_of(LLTaskID::SCANNER), "SCANNER"},
    {value_of(LLTaskID::INITIATOR), "INITIATOR"},
    {value_of(LLTaskID::PERIODIC_ADVERTISER), "PERIODIC_ADVERTISER"},
    {value_of(LLTaskID::PERIODIC_SCANNER), "PERIODIC_SCANNER"},
    {value_of(LLTaskID::RX_WINDOW), "RX_WINDOW"},
    {value_of(LLTaskID::PERIPHERAL), "PERIPHERAL"},
    {value_of(LLTaskID::CENTRAL), "CENTRAL"},
    {value_of(LLTaskID::NONE), "NONE"},
}};

constexpr std::array<EnumName, 18> state_names{{
    {value_of(LLState::IDLE), "IDLE"},
    {value_of(LLState::ADV_UNDIRECTED), "ADV_UNDIRECTED"},
    {value_of(LLState::ADV_DIRECTED), "ADV_DIRECTED"},
    {value_of(LLState::ADV_SCANNABLE), "ADV_SCANNABLE"},
    {value_of(LLState::ADV_NONCONN), "ADV_NONCONN"},
    {value_of(LLState::SCAN), "SCAN"},
    {value_of(LLState::INIT), "INIT"},
    {value_of(LLState::CONN_PERIPHERAL), "CONN_PERIPHERAL"},
    {value_of(LLState::CONN_CENTRAL), "CONN_CENTRAL"},
    {value_of(LLState::DIRECT_TEST_MODE_TX), "DIRECT_TEST_MODE_TX"},
    {value_of(LLState::DIRECT_TEST_MODE_RX), "DIRECT_TEST_MODE_RX"},
    {value_of(LLState::MODEM_TEST_TX), "MODEM_TEST_TX"},
    {value_of(LLState::MODEM_TEST_RX), "MODEM_TEST_RX"},
    {value_of(LLState::MODEM_TEST_TX_FREQ_HOPPING), "MODEM_TEST_TX_FREQ_HOPPING"},
    {value_of(LLState::SDAA_RX_WINDOW), "SDAA_RX_WINDOW"},
    {value_of(LLState::ADV), "ADV"},
    {value_of(LLState::PERIODIC_ADV), "PERIODIC_ADV"},
    {value_of(LLState::PERIODIC_SCAN), "PERIODIC_SCAN"},
}};

// The JSON keys of the `activeTasks` bits, bit 0 first.
constexpr std::array<const char*, 8> active_task_keys{
    "advertiser",       "scanner",   "initiator",  "periodic_advertiser",
    "periodic_scanner", "rx_window", "peripheral", "central",
};

SchedulerRecord decode(std::span<const uint8_t> data, int record_count) {
    kit::ByteCursor cursor(data);
    SchedulerRecord record;
    record.frame = read_frame_header(cursor, SchedulerDomain::DOMAIN_TYPE, "scheduler domain");
    record.activeTasks = cursor.u8();
    record.recCnt = cursor.u8();
    record.reserved = cursor.u16();
    record.lastCmdStartTime = cursor.u32();
    // Twelve bytes precede the history and each pass of the loop reads twelve more, so two entries
    // need 36 bytes in all. RECORD_LEN must equal what one pass reads, or this check would not
    // cover the loop.
    size_t count = list_length(cursor, record_count, SchedulerDomain::RECORD_LEN, "schedHistory");
    record.schedHistory.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        SchedulerHistoryRecord entry;
        entry.taskID = cursor.u8();
        entry.llState = cursor.u8();
        entry.reserved = cursor.u16();
        entry.startTimeDelta = cursor.u32();
        entry.taskDuration = cursor.u32();
        record.schedHistory.push_back(entry);
    }
    return record;
}

Json fields_json(const SchedulerRecord& record) {
    Json active = Json::object();
    // Bit number and key index are the same: activeTasks 0x41 has bits 0 and 6 set, so advertiser
    // and peripheral are true and the other six false.
    for (size_t bit = 0; bit < active_task_keys.size(); ++bit)
        active[active_task_keys[bit]] = ((record.activeTasks >> bit) & 1) != 0;
    Json history = Json::array();
    for (const auto& entry : record.schedHistory) {
        Json item = Json::object();
        item["taskID"] = enum_value(entry.taskID, LL_TASK_ID_NAMES);
        item["llState"] = enum_value(entry.llState, LL_STATE_NAMES);
        item["reserved"] = entry.reserved;
        item["startTimeDelta"] = SchedulerTime::decode(entry.startTimeDelta);
        item["taskDuration"] = SchedulerTime::decode(entry.taskDuration);
        history.push_back(std::move(item));
    }
    Json fields = Json::object();
    fields["activeTasks"] = std::move(active);
    fields["recCnt"] = record.recCnt;
    fields["reserved"] = record.reserved;
    fields["lastCmdStartTime"] = SchedulerTime::decode(record.lastCmdStartTime);
    fields["schedHistory"] = std::move(history);
    return fields;
}

}  // namespace

// Views of the two static tables above, without a copy. fields_json already uses both names before
// this point, so they depend on an earlier declaration.
const std::span<const EnumName> LL_TASK_ID_NAMES{task_id_names};
const std::span<const EnumName> LL_STATE_NAMES{state_names};

size_t SchedulerDomain::parse(std::span<const uint8_t> data) {
    return parse_frame(
        data, "scheduler domain structure", record_, shortage_,
        [&](std::span<const uint8_t> bytes) { return decode(bytes, max_num_of_sched_records_); },
        [](const auto& record) { return fields_json(record); });
}

// Builds the JSON anew on each call. Without a record the object is empty, so merging it into a
// result adds nothing.
Json SchedulerDomain::as_json() const {
    Json result = Json::object();
    if (record_) result["scheduler_domain"] = fields_json(*record_);
    return result;
}

}  // namespace tracedump::core

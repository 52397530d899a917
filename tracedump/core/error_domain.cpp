/*
 * Decodes one error frame and renders it as JSON. parse passes decode and fields_json to
 * parse_frame, which stores the record or the shortage text, and as_json shows the stored record
 * under its own key. The history length comes from the constructor, while errorCnt is only
 * reported.
 */
#include "tracedump/core/error_domain.hpp"

#include <array>

#include "platform/log.hpp"

namespace tracedump::core {

namespace {

constexpr std::array<EnumName, 2> error_names{{
    {value_of(DbginfError::SCHED_SUBMIT_FAILS), "SCHED_SUBMIT_FAILS"},
    {value_of(DbginfError::LL_OUT_OF_TX_MEM), "LL_OUT_OF_TX_MEM"},
}};

ErrorRecord decode(std::span<const uint8_t> data, int record_count) {
    kit::ByteCursor cursor(data);
    ErrorRecord record;
    record.frame = read_frame_header(cursor, ErrorDomain::DOMAIN_TYPE, "error domain");
    record.errorCnt = cursor.u8();
    record.reserved = cursor.u8();
    // With the default of 11 entries the history takes 22 bytes from offset 6, so the data must
    // hold at least 28 bytes.
    size_t count = list_length(cursor, record_count, ErrorDomain::ENTRY_LEN, "errorHistory");
    record.errorHistory.reserve(count);
    for (size_t i = 0; i < count; ++i) record.errorHistory.push_back(cursor.u16());
    return record;
}

Json fields_json(const ErrorRecord& record) {
    Json history = Json::array();
    // A code without a name stays in the history as a number, so no entry is lost.
    for (uint16_t code : record.errorHistory) history.push_back(enum_value(code, DBGINF_ERROR_NAMES));
    Json fields = Json::object();
    fields["errorCnt"] = record.errorCnt;
    fields["reserved"] = record.reserved;
    fields["errorHistory"] = std::move(history);
    return fields;
}

}  // namespace

const std::span<const EnumName> DBGINF_ERROR_NAMES{error_names};

size_t ErrorDomain::parse(std::span<const uint8_t> data) {
    return parse_frame(
        data, "error domain structure", record_, shortage_,
        [&](std::span<const uint8_t> bytes) { return decode(bytes, error_max_num_of_error_records_); },
        [](const auto& record) { return fields_json(record); });
}

Json ErrorDomain::as_json() const {
    Json result = Json::object();
    if (record_) result["error_domain"] = fields_json(*record_);
    return result;
}

}  // namespace tracedump::core

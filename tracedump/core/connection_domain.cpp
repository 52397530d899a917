/*
 * Turns the bytes of one connection frame into a ConnectionRecord and that record into JSON. The
 * local decode reads the fields strictly in frame order through one cursor, and fields_json builds
 * the output from the finished record. parse hands both to parse_frame, which keeps the record or
 * the shortage text in the object, and as_json renders what was kept. The lengths of the two lists
 * come from the constructor's counts, not from the frame, so they must match the layout of the
 * dump.
 */
#include "tracedump/core/connection_domain.hpp"

#include "platform/log.hpp"

namespace tracedump::core {

namespace {

// Searched by value in enum_value, so the order of the rows is free, but a repeated code would
// only show its first name. Code 0x13 prints as PEER_TERM, while a code without a row, such as
// 0x10, prints as the number 16.
constexpr std::array<EnumName, 13> term_reason_names{{
    {value_of(DbginfConnTermLL::AUTH_FAILURE), "AUTH_FAILURE"},
    {value_of(DbginfConnTermLL::CONN_TIMEOUT), "CONN_TIMEOUT"},
    {value_of(DbginfConnTermLL::PEER_TERM), "PEER_TERM"},
    {value_of(DbginfConnTermLL::PEER_TERM_LOW_RESOURCES), "PEER_TERM_LOW_RESOURCES"},
    {value_of(DbginfConnTermLL::PEER_TERM_POWER_OFF), "PEER_TERM_POWER_OFF"},
    {value_of(DbginfConnTermLL::HOST_TERM), "HOST_TERM"},
    {value_of(DbginfConnTermLL::UNSUPPORTED_REMOTE_FEATURE), "UNSUPPORTED_REMOTE_FEATURE"},
    {value_of(DbginfConnTermLL::TIMEOUT), "TIMEOUT"},
    {value_of(DbginfConnTermLL::INSTANT_PASSED), "INSTANT_PASSED"},
    {value_of(DbginfConnTermLL::KEY_PAIRING_NOT_SUPPORTED), "KEY_PAIRING_NOT_SUPPORTED"},
    {value_of(DbginfConnTermLL::UNACCEPTABLE_CONN_PARAMETERS), "UNACCEPTABLE_CONN_PARAMETERS"},
    {value_of(DbginfConnTermLL::MIC_FAILURE), "MIC_FAILURE"},
    {value_of(DbginfConnTermLL::CONN_FAILED_TO_BE_ESTABLISHED), "CONN_FAILED_TO_BE_ESTABLISHED"},
}};

// JSON keys of the termination-reason counters, in DbginfConnTerm order.
constexpr std::array<const char*, ConnectionDomain::DBGINF_CONN_NUM_OF_TERM_STAT> term_stat_keys{
    "auth_failure",
    "conn_timeout",
    "peer_term",
    "peer_term_low_resources",
    "peer_term_power_off",
    "host_term",
    "unsupported_remote_feature",
    "timeout",
    "instant_passed",
    "key_pairing_not_supported",
    "unacceptable_conn_parameters",
    "mic_failure",
    "conn_failed_to_be_established",
};
// Ties the last enumerator to the number of keys, 12 + 1 == 13. It compares counts only, so
// swapping two keys would still compile and mislabel the counters.
static_assert(static_cast<size_t>(DbginfConnTerm::CONN_FAILED_TO_BE_ESTABLISHED) + 1 == term_stat_keys.size());

ConnectionRecord decode(std::span<const uint8_t> data, int est_count, int term_count) {
    kit::ByteCursor cursor(data);
    ConnectionRecord record;
    record.frame = read_frame_header(cursor, ConnectionDomain::DOMAIN_TYPE, "connection domain");
    record.numActiveConns = cursor.u8();
    record.maxActiveConns = cursor.u8();
    record.eventCtr = cursor.u16();
    for (auto& counter : record.termReasonStat) counter = cursor.u16();
    record.connTermCnt = cursor.u8();
    record.reserved = cursor.u8();

    // The cursor stands at byte 36 here: 4 header bytes, 4 bytes of counts, 26 of counters and 2
    // more. connTermCnt is only reported and sizes neither list.
    size_t est = list_length(cursor, est_count, ConnectionDomain::EST_RECORD_LEN, "connEst");
    record.connEst.reserve(est);
    for (size_t i = 0; i < est; ++i) {
        ConnectionEstRecord entry;
        entry.flags = cursor.u8();
        entry.reserved = cursor.u8();
        entry.eventNumEst = cursor.u16();
        record.connEst.push_back(entry);
    }

    // This check has to follow the first list because it measures from the cursor. With the
    // default counts 1 and 4 the list needs 48 bytes from offset 40, so 80 bytes of data leave
    // only 40 and the whole record is dropped as a shortage.
    size_t term = list_length(cursor, term_count, ConnectionDomain::TERM_RECORD_LEN, "connTerm");
    record.connTerm.reserve(term);
    for (size_t i = 0; i < term; ++i) {
        ConnectionTermRecord entry;
        entry.peerAddr[0] = cursor.u8();
        entry.peerAddr[1] = cursor.u8();
        entry.termReason = cursor.u8();
        entry.flags = cursor.u8();
        entry.connInterval = cursor.u16();
        entry.connEvent = cursor.u16();
        entry.eventNumEst = cursor.u16();
        entry.eventNumTerm = cursor.u16();
        record.connTerm.push_back(entry);
    }
    return record;
}

// The flags byte of both record kinds; bits 3 to 7 are not interpreted.
Json flags_json(uint8_t flags) {
    // For example, 0x05 gives connection_active true, central_role false and encryption true. The
    // reserved entry is null whatever the upper bits hold.
    Json value = Json::object();
    value["connection_active"] = (flags & 0x01) != 0;
    value["central_role"] = (flags & 0x02) != 0;
    value["encryption"] = (flags & 0x04) != 0;
    value["reserved"] = nullptr;
    return value;
}

Json fields_json(const ConnectionRecord& record) {
    Json stats = Json::object();
    // Index k pairs key and counter, so the keys must follow the stored order.
    for (size_t k = 0; k < term_stat_keys.size(); ++k) stats[term_stat_keys[k]] = record.termReasonStat[k];

    Json established = Json::array();
    for (const auto& entry : record.connEst) {
        Json item = Json::object();
        item["flags"] = flags_json(entry.flags);
        item["reserved"] = entry.reserved;
        item["eventNumEst"] = entry.eventNumEst;
        established.push_back(std::move(item));
    }

    Json terminated = Json::array();
    for (const auto& entry : record.connTerm) {
        Json item = Json::object();
        item["peerAddr"] = hex_text(entry.peerAddr);
        item["termReason"] = enum_value(entry.termReason, DBGINF_CONN_TERM_LL_NAMES);
        item["flags"] = flags_json(entry.flags);
        // 39 units give 39 * 5 / 4 = 48, where the exact interval is 48.75 ms.
        item["connInterval"] = ConnectionInterval::decode(entry.connInterval);
        item["connEvent"] = entry.connEvent;
        item["eventNumEst"] = entry.eventNumEst;
        item["eventNumTerm"] = entry.eventNumTerm;
        terminated.push_back(std::move(item));
    }

    Json fields = Json::object();
    fields["numActiveConns"] = record.numActiveConns;
    fields["maxActiveConns"] = record.maxActiveConns;
    fields["eventCtr"] = record.eventCtr;
    fields["termReasonStat"] = std::move(stats);
    fields["connTermCnt"] = record.connTermCnt;
    fields["reserved"] = record.reserved;
    fields["connEst"] = std::move(established);
    fields["connTerm"] = std::move(terminated);
    return fields;
}

}  // namespace

const std::span<const EnumName> DBGINF_CONN_TERM_LL_NAMES{term_reason_names};

// A kit::Error from decode passes through parse_frame, which has by then cleared the record and
// shortage of an earlier parse.
size_t ConnectionDomain::parse(std::span<const uint8_t> data) {
    return parse_frame(
        data, "connection domain structure", record_, shortage_,
        [&](std::span<const uint8_t> bytes) { return decode(bytes, max_num_est_rec_, conn_max_num_of_term_records_); },
        [](const auto& record) { return fields_json(record); });
}

Json ConnectionDomain::as_json() const {
    Json result = Json::object();
    if (record_) result["connection_domain"] = fields_json(*record_);
    return result;
}

}  // namespace tracedump::core

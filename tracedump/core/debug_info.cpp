#include "tracedump/core/debug_info.hpp"

#include <algorithm>
#include <optional>

#include "platform/error.hpp"
#include "platform/log.hpp"

namespace tracedump::core {

namespace {

constexpr const char* general_structure = "general structure";

// Reads the header fields in order; the first read that runs short ends
// the decoding with ShortRead.
DumpHeader decode_header(std::span<const uint8_t> dump) {
    kit::ByteCursor cursor(dump);
    DumpHeader header;
    auto mark = cursor.take(4);
    std::copy(mark.begin(), mark.end(), header.waterMark.begin());
    // The mark is checked before the two lengths are read, so four or more bytes with another mark
    // throw kit::Error even when the header is incomplete.
    if (header.waterMark != DebugInfo::WATER_MARK)
        throw kit::Error("waterMark " + hex_text(mark) + " found where the debug information block begins with " +
                         hex_text(DebugInfo::WATER_MARK));
    header.totalLen = cursor.u16();
    header.bitmap = cursor.u16();
    return header;
}

// 0xFFF8 clears the three known bits: bitmap 0x0013 shows scheduler and connection as true and
// undefine=0x0010.
std::string header_text(const DumpHeader& header) {
    return kit::log::format(
        "General structure: waterMark=%s totalLen=%u bitmap=0x%04X (scheduler=%s connection=%s error=%s "
        "undefine=0x%04X) data=%zu bytes rest=%zu bytes",
        hex_text(header.waterMark).c_str(), header.totalLen, header.bitmap,
        (header.bitmap & DebugInfo::BITMAP_SCHEDULER) ? "true" : "false",
        (header.bitmap & DebugInfo::BITMAP_CONNECTION) ? "true" : "false",
        (header.bitmap & DebugInfo::BITMAP_ERROR) ? "true" : "false", header.bitmap & 0xFFF8u, header.data.size(),
        header.rest.size());
}

void merge(Json& result, const Json& member) {
    for (const auto& [key, value] : member.items()) result[key] = value;
}

}  // namespace

Json DebugInfo::parse(std::span<const uint8_t> dump) const { return result_json(decode(dump)); }

DecodedDump DebugInfo::decode(std::span<const uint8_t> dump) const {
    auto& log = kit::log::root();
    log.info("Parsing general structure");

    DecodedDump decoded;
    DumpHeader header;
    try {
        header = decode_header(dump);
    } catch (const kit::ByteCursor::ShortRead& shortage) {
        decoded.header_shortage = shortage_text(general_structure, shortage, dump.size());
        log.error(decoded.header_shortage);
        return decoded;
    }
    decoded.totalLen = header.totalLen;
    decoded.bitmap = header.bitmap;
    // totalLen counts the header too. Without this check a totalLen of 5 would wrap the unsigned
    // subtraction below to a huge area length.
    if (header.totalLen < HEADER_LEN) {
        decoded.header_shortage =
            kit::log::format("Not enough data to parse %s: totalLen %u is less than the %zu header bytes",
                             general_structure, header.totalLen, HEADER_LEN);
        log.error(decoded.header_shortage);
        return decoded;
    }
    size_t area_len = header.totalLen - HEADER_LEN;
    // decode_header has read eight bytes by now, so this subtraction cannot wrap. With totalLen
    // 108 and a dump of 58 bytes, 100 bytes are wanted at offset 8 and 50 are available.
    if (dump.size() - HEADER_LEN < area_len) {
        decoded.header_shortage = shortage_text(general_structure, {HEADER_LEN, area_len}, dump.size());
        log.error(decoded.header_shortage);
        return decoded;
    }
    header.data = dump.subspan(HEADER_LEN, area_len);
    header.rest = dump.subspan(header.totalLen);
    decoded.rest_len = header.rest.size();
    if (log.enabled(kit::log::Level::Debug)) log.debug(header_text(header));
    if (!header.rest.empty()) log.info("Note: Provided memory dump data is more than expected!");

    // Each announced domain decodes from the cursor to the end of the domain
    // area; a failed one consumes nothing, so the next starts at the same
    // place. The cursor never moves past the end of the area.
    size_t cursor = 0;
    // If 100 bytes are left and a frame claims 120, the cursor stops at the end and the next
    // decoder gets an empty span.
    auto dispatch = [&](auto& decoder) {
        size_t consumed = decoder.parse(header.data.subspan(cursor));
        cursor += std::min(consumed, header.data.size() - cursor);
    };
    // A frame is found only by the lengths of those before it, so these lines must keep the stored
    // order. emplace builds each decoder inside decoded, so its record or shortage outlives this
    // call.
    if (header.bitmap & BITMAP_SCHEDULER) dispatch(decoded.scheduler.emplace(num_sched_rec));
    if (header.bitmap & BITMAP_CONNECTION) dispatch(decoded.connection.emplace(max_num_est_rec, num_conn_term_rec));
    if (header.bitmap & BITMAP_ERROR) dispatch(decoded.error.emplace(num_err_rec));
    return decoded;
}

Json result_json(const DecodedDump& decoded) {
    // Null means a header shortage; an empty object means that no domain yielded a record, as with
    // bitmap 0.
    if (!decoded.header_decoded()) return nullptr;
    Json result = Json::object();
    if (decoded.scheduler) merge(result, decoded.scheduler->as_json());
    if (decoded.connection) merge(result, decoded.connection->as_json());
    if (decoded.error) merge(result, decoded.error->as_json());
    return result;
}

std::string json_text(const Json& result) { return kit::json::text(result, 4, true); }

}  // namespace tracedump::core

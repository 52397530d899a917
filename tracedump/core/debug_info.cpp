#include "tracedump/core/debug_info.hpp"

#include <algorithm>
#include <optional>

#include "platform/error.hpp"
#include "platform/log.hpp"
#include "tracedump/core/connection_domain.hpp"
#include "tracedump/core/error_domain.hpp"
#include "tracedump/core/scheduler_domain.hpp"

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
    if (header.waterMark != DebugInfo::WATER_MARK)
        throw kit::Error("waterMark " + hex_text(mark) + " found where the debug information block begins with " +
                         hex_text(DebugInfo::WATER_MARK));
    header.totalLen = cursor.u16();
    header.bitmap = cursor.u16();
    return header;
}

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

Json DebugInfo::parse(std::span<const uint8_t> dump) const {
    auto& log = kit::log::root();
    log.info("Parsing general structure");

    DumpHeader header;
    try {
        header = decode_header(dump);
    } catch (const kit::ByteCursor::ShortRead& shortage) {
        log.error(shortage_text(general_structure, shortage, dump.size()));
        return nullptr;
    }
    if (header.totalLen < HEADER_LEN) {
        log.error(kit::log::format("Not enough data to parse %s: totalLen %u is less than the %zu header bytes",
                                   general_structure, header.totalLen, HEADER_LEN));
        return nullptr;
    }
    size_t area_len = header.totalLen - HEADER_LEN;
    if (dump.size() - HEADER_LEN < area_len) {
        log.error(shortage_text(general_structure, {HEADER_LEN, area_len}, dump.size()));
        return nullptr;
    }
    header.data = dump.subspan(HEADER_LEN, area_len);
    header.rest = dump.subspan(header.totalLen);
    if (log.enabled(kit::log::Level::Debug)) log.debug(header_text(header));
    if (!header.rest.empty()) log.info("Note: Provided memory dump data is more than expected!");

    // Each announced domain decodes from the cursor to the end of the domain
    // area; a failed one consumes nothing, so the next starts at the same
    // place. The cursor never moves past the end of the area.
    Json result = Json::object();
    size_t cursor = 0;
    auto dispatch = [&](auto&& decoder) {
        size_t consumed = decoder.parse(header.data.subspan(cursor));
        cursor += std::min(consumed, header.data.size() - cursor);
        merge(result, decoder.as_json());
    };
    if (header.bitmap & BITMAP_SCHEDULER) dispatch(SchedulerDomain(num_sched_rec));
    if (header.bitmap & BITMAP_CONNECTION) dispatch(ConnectionDomain(max_num_est_rec, num_conn_term_rec));
    if (header.bitmap & BITMAP_ERROR) dispatch(ErrorDomain(num_err_rec));
    return result;
}

std::string json_text(const Json& result) { return result.dump(4, ' ', true); }

}  // namespace tracedump::core

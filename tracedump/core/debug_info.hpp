// The debug-information block of a memory dump: the header, the domain area
// and the dispatch to the three domain decoders in the fixed order
// scheduler, connection, error. This is the package's entry point.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "tracedump/core/connection_domain.hpp"
#include "tracedump/core/decode_util.hpp"
#include "tracedump/core/error_domain.hpp"
#include "tracedump/core/scheduler_domain.hpp"

namespace tracedump::core {

// The decoded block header, with views of the domain area and of the
// trailing bytes behind the block.
struct DumpHeader {
    std::array<uint8_t, 4> waterMark{};
    uint16_t totalLen = 0;
    uint16_t bitmap = 0;
    std::span<const uint8_t> data;
    std::span<const uint8_t> rest;
};

// All that one decoding of a dump found, for the JSON document and for the
// views built on the records. When the header or the domain area runs
// short, `header_shortage` holds its text and no domain is present; else
// each announced domain is present, holding its record or its shortage.
struct DecodedDump {
    std::string header_shortage;
    uint16_t totalLen = 0;
    uint16_t bitmap = 0;
    size_t rest_len = 0;  // trailing bytes behind the block
    std::optional<SchedulerDomain> scheduler;
    std::optional<ConnectionDomain> connection;
    std::optional<ErrorDomain> error;

    bool header_decoded() const { return header_shortage.empty(); }
};

class DebugInfo {
public:
    static constexpr std::array<uint8_t, 4> WATER_MARK{0xDB, 0xDB, 0xDB, 0xDB};
    static constexpr size_t HEADER_LEN = 8;
    // Bits of `bitmap`; each equals the domainType of its domain.
    static constexpr uint16_t BITMAP_SCHEDULER = 0x0001;
    static constexpr uint16_t BITMAP_CONNECTION = 0x0002;
    static constexpr uint16_t BITMAP_ERROR = 0x0004;

    DebugInfo(int sched_records, int est_records, int term_records, int err_records)
        : num_sched_rec(sched_records),
          max_num_est_rec(est_records),
          num_conn_term_rec(term_records),
          num_err_rec(err_records) {}

    // Decodes a whole dump. Returns the ordered result object, or null when
    // the header or the domain area runs short (logged at ERROR). A wrong
    // water mark, a frame of an unexpected domain or a negative record count
    // throws kit::Error.
    Json parse(std::span<const uint8_t> dump) const;

    // The same decoding, with the same log records and the same errors, as
    // the decoded records and shortages.
    DecodedDump decode(std::span<const uint8_t> dump) const;

    int num_sched_rec;
    int max_num_est_rec;
    int num_conn_term_rec;
    int num_err_rec;
};

// The JSON text of a result: 4-space indentation, ASCII only, no line break
// at the end; a null result is "null".
std::string json_text(const Json& result);

// The result object of a decoding: null after a header shortage, else the
// members of the domains that decoded, in domain order.
Json result_json(const DecodedDump& decoded);

}  // namespace tracedump::core

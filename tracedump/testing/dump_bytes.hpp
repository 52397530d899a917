// Builders of dump bytes and a capture of the process-wide log, shared by
// the tracedump tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "platform/log.hpp"
#include "platform/testing/log_capture.hpp"

namespace tracedump::testing {

using Bytes = std::vector<uint8_t>;

inline void put_u8(Bytes& out, uint32_t value) { out.push_back(static_cast<uint8_t>(value)); }
inline void put_u16(Bytes& out, uint32_t value) {
    put_u8(out, value);
    put_u8(out, value >> 8);
}
inline void put_u32(Bytes& out, uint32_t value) {
    put_u16(out, value);
    put_u16(out, value >> 16);
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// A domain frame: domainType, domainDataLen (by default the body's length)
// and the body.
inline Bytes frame(uint16_t type, const Bytes& body, std::optional<uint16_t> data_len = std::nullopt) {
    Bytes out;
    put_u16(out, type);
    put_u16(out, data_len.value_or(static_cast<uint16_t>(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// A whole block: water mark, totalLen (by default 8 + the area's length),
// bitmap, the domain area, then trailing bytes.
inline Bytes block(uint16_t bitmap, const Bytes& area, const Bytes& rest = {},
                   std::optional<uint16_t> total_len = std::nullopt) {
    Bytes out{0xDB, 0xDB, 0xDB, 0xDB};
    put_u16(out, total_len.value_or(static_cast<uint16_t>(8 + area.size())));
    put_u16(out, bitmap);
    out.insert(out.end(), area.begin(), area.end());
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// Scheduler frame body with `records` history records whose fields count
// up from `seed`, so every record differs.
inline Bytes scheduler_body(int records, uint8_t active_tasks = 0x81) {
    Bytes body;
    put_u8(body, active_tasks);
    put_u8(body, 3);        // recCnt
    put_u16(body, 0x0102);  // reserved
    put_u32(body, 6000);    // lastCmdStartTime
    static const uint8_t task_ids[] = {255, 3, 0, 1, 128};
    static const uint8_t states[] = {17, 15, 0, 7, 19};
    static const uint32_t times[] = {0, 1, 4000, 6000, 4294967295u};
    for (int i = 0; i < records; ++i) {
        put_u8(body, task_ids[i % 5]);
        put_u8(body, states[i % 5]);
        put_u16(body, static_cast<uint32_t>(i));
        put_u32(body, times[i % 5]);
        put_u32(body, times[(i + 1) % 5]);
    }
    return body;
}

// Connection frame body with `est` established and `term` terminated
// records.
inline Bytes connection_body(int est, int term) {
    Bytes body;
    put_u8(body, 2);        // numActiveConns
    put_u8(body, 8);        // maxActiveConns
    put_u16(body, 0xBEEF);  // eventCtr
    for (uint32_t k = 0; k < 13; ++k) put_u16(body, k * 257);
    put_u8(body, 5);  // connTermCnt
    put_u8(body, 9);  // reserved
    static const uint8_t flags[] = {0xFF, 0x04, 0x00, 0x03};
    for (int i = 0; i < est; ++i) {
        put_u8(body, flags[i % 4]);
        put_u8(body, 0x10 + static_cast<uint32_t>(i));
        put_u16(body, 1000 + static_cast<uint32_t>(i));
    }
    static const uint8_t reasons[] = {0x13, 0x3E, 0x00, 0x07};
    static const uint16_t intervals[] = {6, 7, 24, 65535};
    for (int i = 0; i < term; ++i) {
        put_u8(body, 0xAB);
        put_u8(body, 0x01 + static_cast<uint32_t>(i));
        put_u8(body, reasons[i % 4]);
        put_u8(body, flags[(i + 1) % 4]);
        put_u16(body, intervals[i % 4]);
        put_u16(body, 300 + static_cast<uint32_t>(i));
        put_u16(body, 400 + static_cast<uint32_t>(i));
        put_u16(body, 500 + static_cast<uint32_t>(i));
    }
    return body;
}

// Error frame body: errorCnt 2, reserved 0, history 1, 2, then zeros.
inline Bytes error_body(int records) {
    Bytes body{2, 0};
    for (int i = 0; i < records; ++i) put_u16(body, i == 0 ? 1 : i == 1 ? 2 : 0);
    return body;
}

// The complete 256-byte block with all three domains at the default counts.
inline Bytes default_block() {
    return block(0x0007, concat({frame(0x0001, scheduler_body(10)), frame(0x0002, connection_body(1, 4)),
                                 frame(0x0004, error_body(11))}));
}

using kit::testing::LogCapture;

}  // namespace tracedump::testing

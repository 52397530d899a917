// What the two verification use cases report, through the kit's check
// report: one line per CRC region (or per check of a user record) and a
// verdict, or the same as a JSON document.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/check_report.hpp"
#include "sumstamp/util/util.hpp"

namespace sumstamp {

// The "schema" of sumstamp's JSON documents. Their values are 32-bit
// addresses and CRCs, which every JSON reader holds exactly, so they keep
// the first version of the check report's documents.
inline constexpr int JSON_SCHEMA = 1;

// The regions that failed.
std::size_t failed_regions(const std::vector<CrcCheck>& checks);

// "<stem>: ok: begin 0x00000000, end 0x00000043, stored 0x2e826bee, computed
// 0x2e826bee" ("FAILED" where the two differ) for each region, then
// "verdict: ok", "verdict: FAILED (1 of 3 regions)" or, with no region at
// all, "verdict: FAILED (no CRC regions found)".
std::string region_report_text(const std::vector<CrcCheck>& checks);
nlohmann::ordered_json region_report_json(const std::vector<CrcCheck>& checks, const std::string& image);

// The checks of a user-record binary: its size, then the CRC-32 of its 124
// data bytes against the 4 bytes after them (least significant first).
struct UserRecordCheck {
    std::size_t size = 0;
    bool size_ok = false;
    uint32_t stored = 0;  // valid when size_ok
    uint32_t computed = 0;
    bool crc_ok() const { return size_ok && stored == computed; }
    std::size_t failed() const { return size_ok ? (crc_ok() ? 0 : 1) : 1; }
};
UserRecordCheck check_user_record(std::span<const uint8_t> record);

// "size: ok: 128 bytes", "crc32: ok: stored ..., computed ..." (or FAILED,
// or not checked when the size is wrong), then the verdict.
std::string user_record_report_text(const UserRecordCheck& check);
nlohmann::ordered_json user_record_report_json(const UserRecordCheck& check, const std::string& file);

}  // namespace sumstamp

#include "sumstamp/util/verify_report.hpp"

#include <algorithm>
#include <cinttypes>

#include "platform/log.hpp"
#include "platform/text.hpp"
#include "sumstamp/util/consts.hpp"
#include "sumstamp/util/util.hpp"

namespace sumstamp {

namespace {

using Json = nlohmann::ordered_json;

std::string hex32(uint64_t value) { return kit::log::format("0x%08" PRIx64, value); }

std::string plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

std::size_t failed_regions(const std::vector<CrcCheck>& checks) {
    return static_cast<std::size_t>(
        std::count_if(checks.begin(), checks.end(), [](const CrcCheck& check) { return !check.ok(); }));
}

std::string region_report_text(const std::vector<CrcCheck>& checks) {
    std::string text;
    for (const CrcCheck& check : checks) {
        const Region& region = check.where.region;
        text += kit::printable(check.where.stem) + ": " + (check.ok() ? "ok" : "FAILED") + ": begin " +
                hex32(region.begin) + ", end " + hex32(region.end) + ", stored " + hex32(check.stored) + ", computed " +
                hex32(check.computed) + "\n";
    }
    const std::size_t failed = failed_regions(checks);
    if (checks.empty()) return text + "verdict: FAILED (no CRC regions found)\n";
    if (failed == 0) return text + "verdict: ok\n";
    return text + "verdict: FAILED (" + std::to_string(failed) + " of " + plural(checks.size(), "region", "regions") +
           ")\n";
}

Json region_report_json(const std::vector<CrcCheck>& checks, const std::string& image) {
    Json document;
    document["schema"] = 1;
    document["image"] = image;
    Json regions = Json::array();
    for (const CrcCheck& check : checks) {
        Json region;
        region["stem"] = check.where.stem;
        region["begin"] = check.where.region.begin;
        region["end"] = check.where.region.end;
        region["stored"] = check.stored;
        region["computed"] = check.computed;
        region["ok"] = check.ok();
        regions.push_back(std::move(region));
    }
    document["regions"] = std::move(regions);
    const std::size_t failed = failed_regions(checks);
    document["verdict"] = checks.empty() || failed > 0 ? "FAILED" : "ok";
    document["failed"] = failed;
    if (checks.empty()) document["error"] = "no CRC regions found";
    return document;
}

UserRecordCheck check_user_record(std::span<const uint8_t> record) {
    UserRecordCheck check;
    check.size = record.size();
    check.size_ok = record.size() == USER_RECORD_BYTE_COUNT;
    if (check.size_ok) {
        check.stored =
            static_cast<uint32_t>(get_int_from_byte_list(record.subspan(USER_RECORD_CONTENT_LENGTH, CRC_BYTE_COUNT)));
        check.computed =
            static_cast<uint32_t>(get_int_from_byte_list(get_crc_bytes(record.first(USER_RECORD_CONTENT_LENGTH))));
    }
    return check;
}

namespace {

struct Line {
    const char* check;
    const char* result;
    std::string detail;
};

std::vector<Line> user_record_lines(const UserRecordCheck& check) {
    std::vector<Line> lines;
    if (check.size_ok)
        lines.push_back({"size", "ok", "128 bytes"});
    else
        lines.push_back({"size", "FAILED", plural(check.size, "byte", "bytes") + ", expected 128"});
    if (!check.size_ok)
        lines.push_back({"crc32", "not checked", "the record is not 128 bytes long"});
    else
        lines.push_back(
            {"crc32", check.crc_ok() ? "ok" : "FAILED",
             "stored " + hex32(check.stored) + ", computed " + hex32(check.computed) + " over bytes 0 to 123"});
    return lines;
}

}  // namespace

std::string user_record_report_text(const UserRecordCheck& check) {
    std::string text;
    for (const Line& line : user_record_lines(check))
        text += std::string(line.check) + ": " + line.result + ": " + line.detail + "\n";
    const std::size_t failed = check.failed();
    return text + (failed == 0 ? "verdict: ok\n" : "verdict: FAILED (" + plural(failed, "check", "checks") + ")\n");
}

Json user_record_report_json(const UserRecordCheck& check, const std::string& file) {
    Json document;
    document["schema"] = 1;
    document["file"] = file;
    Json checks = Json::array();
    for (const Line& line : user_record_lines(check))
        checks.push_back({{"check", line.check}, {"result", line.result}, {"detail", line.detail}});
    document["checks"] = std::move(checks);
    document["verdict"] = check.failed() == 0 ? "ok" : "FAILED";
    document["failed"] = check.failed();
    return document;
}

std::string json_text(const Json& document) {
    return document.dump(4, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace sumstamp

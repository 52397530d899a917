/*
 * Turns CRC check results into text or JSON reports, and checks the size and CRC of a user record.
 * Region checks arrive already computed, and the text and JSON functions each walk them, taking
 * the number of failures from failed_regions. A user record first goes through check_user_record;
 * user_record_lines then builds the one list of checks behind both of its reports, so the two
 * cannot disagree.
 */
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

}  // namespace

// Gives 0 for an empty list too, so the region reports test for emptiness separately before they
// call a result good.
std::size_t failed_regions(const std::vector<CrcCheck>& checks) {
    return static_cast<std::size_t>(
        std::count_if(checks.begin(), checks.end(), [](const CrcCheck& check) { return !check.ok(); }));
}

std::string region_report_text(const std::vector<CrcCheck>& checks) {
    std::vector<report::CheckResult> lines;
    for (const CrcCheck& check : checks) {
        const Region& region = check.where.region;
        lines.push_back({kit::printable(check.where.stem), check.ok() ? report::Outcome::Ok : report::Outcome::Failed,
                         "begin " + hex32(region.begin) + ", end " + hex32(region.end) + ", stored " +
                             hex32(check.stored) + ", computed " + hex32(check.computed)});
    }
    const std::size_t failed = failed_regions(checks);
    // Stays empty when there are regions and none failed; otherwise it holds the reason for the
    // verdict line.
    std::string failure;
    if (checks.empty())
        failure = "no CRC regions found";
    else if (failed > 0)
        failure = std::to_string(failed) + " of " + report::counted(checks.size(), "region", "regions");
    return report::check_lines(lines) + report::verdict_line(failure);
}

Json region_report_json(const std::vector<CrcCheck>& checks, const std::string& image) {
    Json document = report::json_document("image", image, JSON_SCHEMA);
    Json regions = Json::array();
    for (const CrcCheck& check : checks) {
        Json region;
        region["stem"] = check.where.stem;
        // Addresses and CRCs go in as JSON numbers, unlike the hexadecimal text of the other
        // report.
        region["begin"] = check.where.region.begin;
        region["end"] = check.where.region.end;
        region["stored"] = check.stored;
        region["computed"] = check.computed;
        region["ok"] = check.ok();
        regions.push_back(std::move(region));
    }
    document["regions"] = std::move(regions);
    const std::size_t failed = failed_regions(checks);
    // Without the emptiness test an image with no regions would pass, as its failure count is 0.
    // The "error" entry below tells that case apart.
    report::add_verdict(document, !checks.empty() && failed == 0, failed);
    if (checks.empty()) document["error"] = "no CRC regions found";
    return document;
}

UserRecordCheck check_user_record(std::span<const uint8_t> record) {
    UserRecordCheck check;
    check.size = record.size();
    check.size_ok = record.size() == USER_RECORD_BYTE_COUNT;
    // The size must be right before the record is split: on a shorter one, subspan and first would
    // reach past its end. With a wrong size both CRCs stay 0, and crc_ok() is false although they
    // are equal.
    if (check.size_ok) {
        check.stored =
            static_cast<uint32_t>(get_int_from_byte_list(record.subspan(USER_RECORD_CONTENT_LENGTH, CRC_BYTE_COUNT)));
        // The computed CRC takes the same route through bytes as the stored one, so both are
        // compared as numbers of the same byte order. Four bytes fit in 32 bits, so the casts lose
        // nothing.
        check.computed =
            static_cast<uint32_t>(get_int_from_byte_list(get_crc_bytes(record.first(USER_RECORD_CONTENT_LENGTH))));
    }
    return check;
}

namespace {

// Gives two lines in either case. A 127-byte record fails "size" and has "crc32" marked as not
// checked, so it counts as one failure, in line with UserRecordCheck::failed().
std::vector<report::CheckResult> user_record_lines(const UserRecordCheck& check) {
    using report::Outcome;
    std::vector<report::CheckResult> lines;
    // The 128 and 123 in these texts are literals; they do not follow USER_RECORD_BYTE_COUNT or
    // USER_RECORD_CONTENT_LENGTH if those change.
    if (check.size_ok)
        lines.push_back({"size", Outcome::Ok, "128 bytes"});
    else
        lines.push_back({"size", Outcome::Failed, report::counted(check.size, "byte", "bytes") + ", expected 128"});
    if (!check.size_ok)
        lines.push_back({"crc32", Outcome::NotChecked, "the record is not 128 bytes long"});
    else
        lines.push_back(
            {"crc32", check.crc_ok() ? Outcome::Ok : Outcome::Failed,
             "stored " + hex32(check.stored) + ", computed " + hex32(check.computed) + " over bytes 0 to 123"});
    return lines;
}

}  // namespace

std::string user_record_report_text(const UserRecordCheck& check) {
    return report::report_text(user_record_lines(check));
}

Json user_record_report_json(const UserRecordCheck& check, const std::string& file) {
    return report::report_json("file", file, user_record_lines(check), JSON_SCHEMA);
}

}  // namespace sumstamp

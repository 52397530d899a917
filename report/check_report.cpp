#include "report/check_report.hpp"

#include <algorithm>
#include <cstdio>

#include "json/json_text.hpp"

namespace report {

const char* outcome_text(Outcome outcome) {
    switch (outcome) {
    case Outcome::Ok:
        return "ok";
    case Outcome::Failed:
        return "FAILED";
    case Outcome::NotChecked:
        return "not checked";
    }
    // Reached only by a value outside the enumerators.
    return "";
}

// NotChecked does not count, so a report whose checks were all skipped still has the verdict ok.
std::size_t failed_checks(const std::vector<CheckResult>& results) {
    return static_cast<std::size_t>(std::count_if(
        results.begin(), results.end(), [](const CheckResult& result) { return result.outcome == Outcome::Failed; }));
}

// Zero takes the plural: "0 checks".
std::string counted(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string check_lines(const std::vector<CheckResult>& results) {
    std::string text;
    for (const auto& result : results) {
        text += result.check + ": " + outcome_text(result.outcome);
        if (!result.detail.empty()) text += ": " + result.detail;
        text += "\n";
    }
    return text;
}

std::string verdict_line(const std::string& failure) {
    return failure.empty() ? "verdict: ok\n" : "verdict: FAILED (" + failure + ")\n";
}

std::string report_text(const std::vector<CheckResult>& results) {
    const std::size_t failed = failed_checks(results);
    return check_lines(results) + verdict_line(failed == 0 ? "" : counted(failed, "check", "checks"));
}

std::string hex_word(uint64_t value) {
    // The text needs 19 bytes: "0x", 16 digits and the closing NUL.
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(value));
    return text;
}

std::string hex_bytes(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    text.reserve(2 + 2 * bytes.size());
    for (const uint8_t byte : bytes) {
        // The high half comes first: 0x1A gives digits[1] and digits[10], "1A".
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

Json json_document(const char* subject_key, const std::string& subject, int schema) {
    Json document;
    // Json keeps insertion order, so the schema is printed first. A subject_key of "schema" would
    // overwrite it.
    document["schema"] = schema;
    document[subject_key] = subject;
    return document;
}

void add_verdict(Json& document, bool ok, std::size_t failed) {
    document["verdict"] = ok ? "ok" : "FAILED";
    document["failed"] = failed;
}

Json report_json(const char* subject_key, const std::string& subject, const std::vector<CheckResult>& results,
                 int schema) {
    Json document = json_document(subject_key, subject, schema);
    Json checks = Json::array();
    // Each row is a list of pairs that start with a string, which the JSON library reads as an
    // object rather than an array.
    for (const auto& result : results)
        checks.push_back(
            {{"check", result.check}, {"result", outcome_text(result.outcome)}, {"detail", result.detail}});
    document["checks"] = std::move(checks);
    const std::size_t failed = failed_checks(results);
    add_verdict(document, failed == 0, failed);
    return document;
}

std::string json_text(const Json& document) { return kit::json::text(document, 4) + "\n"; }

}  // namespace report

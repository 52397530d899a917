// The report of a command that checks an artefact: one line per check, a
// verdict, and the same as a JSON document with a schema version. oadtool
// verify and info and sumstamp's verify-image and verify-user-record print
// through it, so that a CI script reads every check the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace report {

enum class Outcome { Ok, Failed, NotChecked };

// One check: its name, how it came out, and what it found (for ok: the value
// it checked; for FAILED and not checked: why).
struct CheckResult {
    std::string check;
    Outcome outcome = Outcome::Ok;
    std::string detail;
};

// "ok", "FAILED" or "not checked".
const char* outcome_text(Outcome outcome);

// The number of checks that FAILED.
std::size_t failed_checks(const std::vector<CheckResult>& results);

// The count and the noun that fits it: "1 check", "2 checks".
std::string counted(std::size_t count, const char* one, const char* many);

// One line per check: "crc32: ok: 0x1A2B3C4D", "len: FAILED: ...",
// "signature: not checked: no key given" (without a detail, "name: ok").
std::string check_lines(const std::vector<CheckResult>& results);

// "verdict: ok" when `failure` is empty, else "verdict: FAILED (<failure>)";
// with a line break.
std::string verdict_line(const std::string& failure);

// The check lines, then the verdict counting the failed checks
// ("verdict: FAILED (2 checks)").
std::string report_text(const std::vector<CheckResult>& results);

using Json = nlohmann::ordered_json;

// The version of the reports' JSON documents, their "schema" member. Since
// version 2, a number wider than 53 bits and a byte string are hexadecimal
// strings (hex_word, hex_bytes), so that every reader (jq, JavaScript) reads
// them exactly. A program whose documents hold no such value may keep a
// version of its own.
inline constexpr int SCHEMA_VERSION = 2;

// A 64-bit value as a JSON document holds it: "0x" and 16 upper-case
// hexadecimal digits.
std::string hex_word(uint64_t value);

// A byte string as a JSON document holds it: "0x" and two upper-case
// hexadecimal digits per byte, in order ("0x" for no bytes).
std::string hex_bytes(std::span<const uint8_t> bytes);

// A new document naming what was checked: {"schema": <schema>,
// <subject_key>: subject}.
Json json_document(const char* subject_key, const std::string& subject, int schema = SCHEMA_VERSION);

// Adds "verdict" ("ok" or "FAILED") and "failed" (the number of failed
// checks) to `document`.
void add_verdict(Json& document, bool ok, std::size_t failed);

// The check report as one document: the subject, "checks" (each with its
// "check", "result" and "detail"), then the verdict.
Json report_json(const char* subject_key, const std::string& subject, const std::vector<CheckResult>& results,
                 int schema = SCHEMA_VERSION);

// A document as the reports print it: kit::json::text with 4-space
// indentation, and a final line break; text that is not valid UTF-8 (a path)
// gets U+FFFD in its place, the invisible format characters are \u escapes.
std::string json_text(const Json& document);

}  // namespace report

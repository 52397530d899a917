// The JSON text of every document the kit's programs write (oadtool's and
// sumstamp's reports, oadtool's SBOM and its attestation's envelope and
// statement, tracedump's decoded dump, trace events and summary), rendered
// in one place so that one rule holds for the text they carry from files.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

namespace kit::json {

using Json = nlohmann::ordered_json;

// `value` as JSON text: `indent` spaces per level (-1: all on one line), no
// line break at the end. Text outside ASCII is written as UTF-8, or as \u
// escapes when `ascii_only`; a string that is not valid UTF-8 gets U+FFFD in
// place of each bad sequence (write such text through kit::printable first
// to keep its bytes as \xNN). Whatever the form, the bidirectional and
// invisible format characters (U+061C, U+200E, U+200F, U+202A to U+202E,
// U+2066 to U+2069) are written as \u escapes, so that a document shown on a
// terminal cannot have its lines reordered or hidden by a name from a file.
std::string text(const Json& value, int indent = -1, bool ascii_only = false);

}  // namespace kit::json

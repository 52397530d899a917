// oadtool info: the header report of an image, as the text tables that
// imagewright --verbose prints, or as one JSON document.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "oadimage/headerReport.hpp"

namespace oadtool {

// What decoded, as a JSON document with "schema": 1: "image" (the path),
// "header" (every fixed-header field; null when the file is shorter than the
// header), "segments" (every segment the report walk decoded, in file order)
// and, when decoding stopped early, "error".
nlohmann::ordered_json imageJson(const oad::DecodedImage& decoded, const std::string& name);

// The report of the image bytes for standard output, and the decode error
// (naming `name`) when decoding stopped early, else empty.
struct InfoReport {
    std::string out;
    std::string error;
};
InfoReport infoReport(std::span<const uint8_t> image, const std::string& name, bool json);

// The same report handed to `out` piece by piece as the image is decoded (a
// header, a segment at a time), so that nothing holds the whole report: its
// memory stays that of the image, however many segments it has. Answers the
// decode error, or empty.
using TextSink = std::function<void(std::string_view text)>;
std::string writeInfo(std::span<const uint8_t> image, const std::string& name, bool json, const TextSink& out);

// A JSON document as oadtool prints it: 4-space indentation, a final line
// break; text that is not valid UTF-8 (a path) gets U+FFFD in its place.
std::string jsonText(const nlohmann::ordered_json& document);

}  // namespace oadtool

// oadtool info: the header report of an image, as the text tables that
// imagewright --verbose prints, or as one JSON document. The subcommand's
// options, exit statuses and run, and the report they print.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "oadimage/headerReport.hpp"
#include "cli/cli.hpp"

namespace oadtool {

struct Options;

struct InfoOptions {
    std::string image;  // IMAGE
    bool json = false;
};

// Gives `parser` the description, arguments and exit statuses of info, bound
// to `options.info`.
void buildInfo(kit::cli::Parser& parser, Options& options);

// Prints the report of the image; a report that stopped at a record it cannot
// decode ends with status 1 after what decoded.
int runInfo(const Options& options, const kit::cli::Parser& parser);

// What decoded, as a JSON document with "schema": 2 (report::json_document):
// "image" (the path),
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

}  // namespace oadtool

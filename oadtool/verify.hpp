// oadtool verify: every check that a finished image of the kit satisfies, in
// a fixed order, each ok, FAILED or not checked, and a verdict. The
// subcommand's options, exit statuses and run, and the checks they run.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "oadimage/signing.hpp"
#include "cli/cli.hpp"
#include "report/check_report.hpp"

namespace oadtool {

struct Options;

struct VerifyOptions {
    std::string image;                   // IMAGE
    std::optional<std::string> key;      // --key
    bool requireSignature = false;       // --require-signature
    std::optional<std::string> imageId;  // --image-id
    bool json = false;
};

// Gives `parser` the description, arguments and exit statuses of verify,
// bound to `options.verify`.
void buildVerify(kit::cli::Parser& parser, Options& options);

// Loads the image and the key, runs every check and prints the report; a
// failed check ends with status 1 and one line on standard error.
int runVerify(const Options& options, const kit::cli::Parser& parser);

struct VerifyRequest {
    std::span<const uint8_t> image;
    std::string name;  // the image's path, for messages
    // The public key to check signInfo and the signature with; none given:
    // those checks are not run.
    EVP_PKEY* key = nullptr;
    // A missing signature (no security segment, no key) fails the run.
    bool requireSignature = false;
    // The imgID the image must carry; none: any imgID passes.
    std::optional<std::array<uint8_t, 8>> imageId;
};

// Runs every check on the image bytes, one result per check in this order:
// identification, len, segments, image segment, imgEndAddr, crc32, security
// segment, signInfo, signature. Damage in the image is a failed check, never
// an error. The report's text is report::report_text of the results.
std::vector<report::CheckResult> verifyImage(const VerifyRequest& request);

// The results as one JSON document with "schema": 1, naming the image.
nlohmann::ordered_json verifyJson(const std::vector<report::CheckResult>& results, const std::string& name);

// The value of --image-id: 8 characters of text, or "0x" and 16 hexadecimal
// digits. Empty when the text is neither.
std::optional<std::array<uint8_t, 8>> parseImageId(const std::string& text);

}  // namespace oadtool

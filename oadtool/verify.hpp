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
    std::string image;                        // IMAGE
    std::vector<std::string> keys;            // --key, once per key of the ring
    bool requireSignature = false;            // --require-signature
    std::optional<std::string> imageId;       // --image-id
    std::optional<std::string> attestation;   // --attestation
    std::optional<std::string> sbom;          // --sbom
    std::optional<std::string> replaces;      // --replaces
    std::optional<std::string> versionOrder;  // --version-order
    bool json = false;
};

// Gives `parser` the description, arguments and exit statuses of verify,
// bound to `options.verify`.
void buildVerify(kit::cli::Parser& parser, Options& options);

// Loads the image and the key, runs every check and prints the report; a
// failed check ends with status 1 and one line on standard error.
int runVerify(const Options& options, const kit::cli::Parser& parser);

// One key of the ring verify checks an image against.
struct VerifyKey {
    std::string name;  // its path, as given, for the report
    EVP_PKEY* key = nullptr;
};

// The signer that the checks found: the image's signer info, and the key of
// the ring whose signature verified, if one did.
struct VerifySigner {
    std::optional<oad::SignerInfo> signInfo;
    std::optional<std::string> key;
    // The image has a security segment, and no key was given to check its
    // signature with.
    bool unchecked = false;
};

// A file of release evidence verify checks the image against, read.
struct EvidenceFile {
    std::string name;  // its path, for the report
    std::span<const uint8_t> bytes;
};

// How two softVer fields are ordered for --replaces: the four stored bytes
// compared in order (ASCII digits, big-endian numbers), or as a
// little-endian 32-bit number.
enum class VersionOrder { Bytes, Le32 };

struct VerifyRequest {
    std::span<const uint8_t> image;
    std::string name;  // the image's path, for messages
    // The public keys to check signInfo and the signature with, the ring of
    // keys the image may be signed by; none given: those checks are not run.
    std::vector<VerifyKey> keys;
    // A missing signature (no security segment, no key) fails the run.
    bool requireSignature = false;
    // The imgID the image must carry; none: any imgID passes.
    std::optional<std::array<uint8_t, 8>> imageId;
    // A DSSE envelope whose signature must verify with one of `keys` and
    // whose in-toto statement names the image (and `sbom`) as subjects.
    std::optional<EvidenceFile> attestation;
    // A CycloneDX 1.6 SBOM whose metadata.component is the image.
    std::optional<EvidenceFile> sbom;
    // The image devices run now, which this one must be able to replace.
    std::optional<EvidenceFile> fieldImage;
    VersionOrder versionOrder = VersionOrder::Bytes;
};

// Runs every check on the image bytes, one result per check in this order:
// identification, len, segments, image segment, imgEndAddr, crc32, security
// segment, signInfo, signature, and when the request asks for them
// attestation, sbom and replaces. Damage in the image is a failed check, never
// an error. The report's text is report::report_text of the results. With
// `signer`, also what the signature checks found out about the signer.
std::vector<report::CheckResult> verifyImage(const VerifyRequest& request, VerifySigner* signer = nullptr);

// The results as one JSON document with "schema": 2, naming the image; with
// a signer, its "signer" member: "signInfo" (a hexadecimal string, or null)
// and "key" (the path of the key that verified the signature, or null).
nlohmann::ordered_json verifyJson(const std::vector<report::CheckResult>& results, const std::string& name,
                                  const std::optional<VerifySigner>& signer = std::nullopt);

// Whether the 85-byte security segment at `security` awaits its signature:
// its time stamp, signer info and signature are all zeros, as imagewright
// --sign-later leaves them.
bool awaitsSignature(std::span<const uint8_t> image, uint64_t security);

// The security segment of an image that evidence is about to describe as
// shipped (sbom, attest): its offset, or none when the image has no
// security segment. An image shorter than its header, whose security
// segment cannot be signed, or that is not signed yet is a kit::Error naming
// `name`; `evidence` ("an SBOM") says what waits for the signature.
std::optional<uint64_t> shippedSecuritySegment(std::span<const uint8_t> image, const std::string& name,
                                               const std::string& evidence);

// The value of --image-id: 8 characters of text, or "0x" and 16 hexadecimal
// digits. Empty when the text is neither.
std::optional<std::array<uint8_t, 8>> parseImageId(const std::string& text);

}  // namespace oadtool

// oadtool attest: signed build provenance of an image, a DSSE envelope
// whose payload is an in-toto Statement v1 with a SLSA provenance v1
// predicate, signed with any key source sign takes (a key file, a PKCS#11
// token, a signer program).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "oadtool/externalSigning.hpp"

namespace oadtool {

struct Options;

struct AttestOptions {
    std::string image;                     // IMAGE
    std::optional<std::string> key;        // --key
    SignerOptions signer;                  // --signer, --signer-arg, --signer-timeout
    std::optional<std::string> sbom;       // --sbom
    std::vector<std::string> materials;    // --material, in order
    std::optional<std::string> builderId;  // --builder-id
    std::string output;                    // -o
};

// Gives `parser` the description, arguments and exit statuses of attest,
// bound to `options.attest`.
void buildAttest(kit::cli::Parser& parser, Options& options);

// Reads the inputs, signs the statement and writes the envelope whole.
int runAttest(const Options& options, const kit::cli::Parser& parser);

// A file the statement names, read.
struct NamedBytes {
    std::string name;
    std::span<const uint8_t> bytes;
};

struct StatementInput {
    NamedBytes image;                   // the subject; named by its file name
    std::optional<NamedBytes> sbom;     // a second subject
    std::vector<NamedBytes> materials;  // resolvedDependencies, named as given
    std::string builderId;
    int64_t finishedOn = 0;  // seconds since the epoch
};

// The builder id attest names by default: the kit and its version.
std::string defaultBuilderId();

// The in-toto Statement v1 of the build, compact JSON, as the payload of
// the envelope.
std::string provenanceStatement(const StatementInput& input);

// The DSSE envelope of `payload` with one signature: the DER signature and
// the key id (the signer info in hexadecimal), as JSON text.
std::string dsseEnvelope(const std::string& payload, std::span<const uint8_t> derSignature, const std::string& keyid);

}  // namespace oadtool

// oadtool pubkey: the public key of a key file in the forms a bootloader and
// its build want. The subcommand's options, exit statuses and run, and the
// forms it writes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "oadimage/signing.hpp"
#include "cli/cli.hpp"

namespace oadtool {

struct Options;

struct PubkeyOptions {
    std::vector<std::string> keys;      // KEYFILE..., files or PKCS#11 URIs
    std::optional<std::string> name;    // --name
    std::string format = "pem";         // --format
    std::optional<std::string> output;  // -o
};

// Gives `parser` the description, arguments and exit statuses of pubkey,
// bound to `options.pubkey`.
void buildPubkey(kit::cli::Parser& parser, Options& options);

// Writes the public key in the form asked for, to the output file or to
// standard output.
int runPubkey(const Options& options, const kit::cli::Parser& parser);

// The forms `pubkey --format` writes, in the order its help lists them.
inline constexpr const char* PUBKEY_FORMATS[] = {"pem", "raw", "c", "signinfo"};

// The C name of the key array unless --name gives another.
inline constexpr const char* C_KEY_NAME = "oad_signer_public_key";

// The public key of `key` in `format` (one of PUBKEY_FORMATS):
// - pem: PEM "PUBLIC KEY" text;
// - raw: the 64 bytes X||Y;
// - c: a C source file defining those 64 bytes as `const uint8_t NAME[64]`
//   (declared extern, so that other files link to it), with the signer info
//   in a comment;
// - signinfo: the signer info text and a line break.
std::vector<uint8_t> publicKeyIn(EVP_PKEY* key, const std::string& format, const std::string& name = C_KEY_NAME);

}  // namespace oadtool

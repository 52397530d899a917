// oadtool keygen and pubkey: a new signing key, and the public key in the
// forms a bootloader and its build want.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "oadimage/signing.hpp"

namespace oadtool {

// The forms `pubkey --format` writes, in the order its help lists them.
inline constexpr const char* PUBKEY_FORMATS[] = {"pem", "raw", "c", "signinfo"};

// The signer info as oadtool prints it: "0x" and 16 upper-case hexadecimal
// digits of the 8 bytes read as a little-endian number, the value that
// `oadtool verify` shows as signInfo (the header report shows the same number
// without leading zeros).
std::string signerInfoText(const oad::SignerInfo& info);

// The public key of `key` in `format` (one of PUBKEY_FORMATS):
// - pem: PEM "PUBLIC KEY" text;
// - raw: the 64 bytes X||Y;
// - c: a C source fragment declaring those 64 bytes as
//   `static const uint8_t oad_signer_public_key[64]`, with the signer info in
//   a comment;
// - signinfo: the signer info text and a line break.
std::vector<uint8_t> publicKeyIn(EVP_PKEY* key, const std::string& format);

// Creates a new P-256 private key in the SEC 1 PEM file `path` (mode 0600,
// never replacing or following an existing entry) and returns its signer
// info text.
std::string generateKeyFile(const std::string& path);

}  // namespace oadtool

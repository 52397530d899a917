// oadtool sign: signs an existing secure image in one command, with a key
// file, a key in a PKCS #11 token, or a signer program that reaches a key
// held anywhere else (a cloud key service, a signing server).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "oadtool/externalSigning.hpp"

namespace oadtool {

struct Options;

struct SignOptions {
    std::string image;               // IMAGE
    std::optional<std::string> key;  // --key
    SignerOptions signer;            // --signer, --signer-arg, --signer-timeout
};

// Gives `parser` the description, arguments and exit statuses of sign,
// bound to `options.sign`.
void buildSign(kit::cli::Parser& parser, Options& options);

// Signs the image in place.
int runSign(const Options& options, const kit::cli::Parser& parser);

struct SignRequest {
    std::string image;                    // the image file, changed in place
    std::string key;                      // the private key (file or URI); the public key with a signer
    std::optional<SignerProgram> signer;  // the signer program
};

// Writes a new time stamp (SOURCE_DATE_EPOCH's, or the clock's), the key's
// signer info and the signature into the image's security segment, stores
// the image CRC and writes the image whole. The signature comes from the
// private key, or from the signer program: it gets the 32-byte SHA-256 digest
// of the signed message on its standard input and prints the signature (64
// bytes r||s, or DER) on its standard output. Every signature is checked
// against the public key before anything is written. An input that cannot
// be used ends with status 3, a signer program that fails or prints no valid
// signature with status 1; the image is untouched then.
void signImage(const SignRequest& request);

}  // namespace oadtool

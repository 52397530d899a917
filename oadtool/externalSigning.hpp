// Signing an image with a key that never comes to the build machine (an
// HSM, a signing service): the work of oadtool prepare and attach, where
// prepare stamps the image and hands out what must be signed and attach
// takes the signature back, checks it, and finishes the image as
// imagewright's signing would have; and the signer program that a
// subcommand runs to sign a digest in one go (sign --signer), with its
// options.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/cli.hpp"
#include "oadimage/signing.hpp"

namespace oadtool {

// The help of prepare's and attach's --key.
inline constexpr const char* SIGNER_KEY_HELP =
    "the signer's public key: a PEM public key, a PEM private key (its public half is used) or a 64-byte raw "
    "X||Y file";

struct PrepareRequest {
    std::string image;                      // the image file, changed in place
    std::string key;                        // the signer's public key file (any form verify takes)
    std::optional<std::string> messageOut;  // where the signed message goes
    std::optional<std::string> digestOut;   // where its SHA-256 digest goes
};

// Writes the time stamp (SOURCE_DATE_EPOCH's, or the clock's) and the key's
// signer info into the image's security segment and stores the image CRC,
// and writes the signed message and/or its 32-byte SHA-256 digest. The
// outputs are all or nothing: the side files are written first, the image
// last, and a write that fails removes the side files written before it and
// leaves the image as it was. Inputs that cannot be used (the image, the key,
// SOURCE_DATE_EPOCH, an image without a security segment of 85 bytes or with
// a broken segment chain) end with status 3 before anything is written.
// Answers whether the image carried a signature before, one that no longer
// applies to it.
bool prepareImage(const PrepareRequest& request);

struct AttachRequest {
    std::string image;      // the prepared image file, changed in place
    std::string signature;  // the signature file: raw r||s or DER
    std::string key;        // the signer's public key file
};

// Checks the signature against the key's signer info in the image and
// against the image's current signed message, then writes it into the
// security segment and stores the image CRC. A signature that fails a check
// ends with status 1, an input that cannot be used with status 3; the image
// is untouched then.
void attachSignature(const AttachRequest& request);

// The readings of a signature file: the raw 64-byte r||s form when the file
// is 64 bytes long, and the DER form when it holds a DER ECDSA signature (a
// 64-byte file may be either). Empty when it is neither.
std::vector<oad::Signature> signatureReadings(std::span<const uint8_t> bytes);

// How long a signer program may run unless --signer-timeout says otherwise.
inline constexpr int DEFAULT_SIGNER_TIMEOUT = 60;

// A signer program to run.
struct SignerProgram {
    std::string program;                          // a path, or a name looked for in PATH
    std::vector<std::string> args;                // its arguments
    int timeoutSeconds = DEFAULT_SIGNER_TIMEOUT;  // 0: no limit
};

// A signer program as the command line gives it.
struct SignerOptions {
    std::optional<std::string> program;  // --signer
    std::vector<std::string> args;       // --signer-arg, in order
    std::optional<std::string> timeout;  // --signer-timeout, as given
};

// Adds --signer PROGRAM (`programHelp` says what it is for), --signer-arg ARG
// (repeated; the argument after it is always its value, "-sign" and "--"
// included) and --signer-timeout SECONDS, bound to `options`.
void addSignerOptions(kit::cli::Parser& parser, SignerOptions& options, const std::string& programHelp);

// The signer program that the options name, or nothing without --signer.
// Their usage errors end the run: --signer-arg or --signer-timeout without
// --signer, an empty program name, a timeout that is no whole number of
// seconds from 0 up.
std::optional<SignerProgram> signerProgram(const kit::cli::Parser& parser, const SignerOptions& options);

// The signatures that the signer program gives for `digest`: it is run once
// without a shell, gets the digest on its standard input and prints the
// signature on its standard output, 64 bytes r||s or DER; its standard error
// passes through. The output is read as r||s and as DER. Fails (status 1),
// naming the program and how it ended, when it could not be started, did
// not finish within its time (it is ended then, with whatever it started),
// did not exit with status 0, or printed nothing usable.
std::vector<oad::Signature> signerSignatures(const SignerProgram& signer, std::span<const uint8_t> digest);

}  // namespace oadtool

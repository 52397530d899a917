// oadtool: reports, verifies and signs OAD images, and makes and exports
// signing keys. The command line and the dispatch to its subcommands; the
// work itself is info.*, verify.*, externalSigning.* and keys.*.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "cli/cli.hpp"
#include "platform/error.hpp"

namespace oadtool {

inline constexpr const char* VERSION_TEXT = "oadtool 1.0.0";

// Exit statuses, as --help states them.
inline constexpr int STATUS_OK = 0;
inline constexpr int STATUS_FAILED = 1;  // the image or a signature failed a check, or an output failed
inline constexpr int STATUS_USAGE = 2;
inline constexpr int STATUS_INPUT = 3;  // an input could not be read or is not usable

// Runs `body`, whose errors are inputs that cannot be used: status 3.
template <class Body>
auto asInput(Body body) {
    return kit::with_status(STATUS_INPUT, body);
}

// The command line as parsed.
struct Options {
    std::string command;  // "info", "verify", "prepare", "attach", "keygen" or "pubkey"
    std::string image;    // IMAGE
    bool json = false;
    std::optional<std::string> key;         // verify, prepare and attach --key
    bool requireSignature = false;          // verify --require-signature
    std::optional<std::string> imageId;     // verify --image-id
    std::optional<std::string> messageOut;  // prepare --message-out
    std::optional<std::string> digestOut;   // prepare --digest-out
    std::string signature;                  // attach --signature
    std::string keyFile;                    // pubkey KEYFILE
    std::optional<std::string> output;      // keygen and pubkey -o
    std::string format = "pem";             // pubkey --format
};

// The parser of the program and its subcommands, bound to `options`, which
// must outlive it.
kit::cli::Parser build_parser(Options& options);

// The whole run on `args` (without the program name). Returns the exit
// status; help, version and usage errors end it through kit::Exit, inputs
// that cannot be used through kit::Error with status 3.
int run(std::span<const std::string> args);

}  // namespace oadtool

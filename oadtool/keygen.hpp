// oadtool keygen: a new signing key. The subcommand's options, exit statuses
// and run, and the key file it writes.
#pragma once

#include <optional>
#include <string>

#include "cli/cli.hpp"

namespace oadtool {

struct Options;

struct KeygenOptions {
    std::optional<std::string> output;  // -o
};

// Gives `parser` the description, arguments and exit statuses of keygen,
// bound to `options.keygen`.
void buildKeygen(kit::cli::Parser& parser, Options& options);

// Writes the new key file and prints its signer info.
int runKeygen(const Options& options, const kit::cli::Parser& parser);

// Creates a new P-256 private key in the SEC 1 PEM file `path` (mode 0600,
// never replacing or following an existing entry) and returns its signer
// info text.
std::string generateKeyFile(const std::string& path);

}  // namespace oadtool

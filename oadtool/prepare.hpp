// oadtool prepare: the subcommand's options, exit statuses and run; the
// stamping itself is prepareImage (externalSigning.*).
#pragma once

#include <optional>
#include <string>

#include "cli/cli.hpp"

namespace oadtool {

struct Options;

struct PrepareOptions {
    std::string image;                      // IMAGE
    std::optional<std::string> key;         // --key
    std::optional<std::string> messageOut;  // --message-out
    std::optional<std::string> digestOut;   // --digest-out
};

// Gives `parser` the description, arguments and exit statuses of prepare,
// bound to `options.prepare`.
void buildPrepare(kit::cli::Parser& parser, Options& options);

// Stamps the image and writes what the signer must sign; asking for no
// output is a usage error.
int runPrepare(const Options& options, const kit::cli::Parser& parser);

}  // namespace oadtool

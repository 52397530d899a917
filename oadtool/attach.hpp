// oadtool attach: the subcommand's options, exit statuses and run; the
// checks and the signing itself are attachSignature (externalSigning.*).
#pragma once

#include <optional>
#include <string>

#include "cli/cli.hpp"

namespace oadtool {

struct Options;

struct AttachOptions {
    std::string image;               // IMAGE
    std::string signature;           // --signature
    std::optional<std::string> key;  // --key
};

// Gives `parser` the description, arguments and exit statuses of attach,
// bound to `options.attach`.
void buildAttach(kit::cli::Parser& parser, Options& options);

// Checks the signature and writes it into the image.
int runAttach(const Options& options, const kit::cli::Parser& parser);

}  // namespace oadtool

// The entry of sumstamp: the command line, the log threshold and the
// dispatch to the two use cases.
#pragma once

#include <span>
#include <string>

#include "platform/cli.hpp"

namespace sumstamp {

// The command-line parser of the program, named "Sumstamp".
kit::cli::Parser build_parser();

// Parses `args` (without the program name), sets the log threshold and runs
// the chosen use case. Usage errors and errors of the use cases propagate as
// kit::Exit and kit::Error.
void app(std::span<const std::string> args);

}  // namespace sumstamp

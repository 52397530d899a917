// The entry of sumstamp: the command line, the log threshold and the
// dispatch to the two use cases.
#pragma once

#include <span>
#include <string>

#include "platform/cli.hpp"

namespace sumstamp {

// The command line as parsed. The file options are opened while parsing.
struct Options {
    std::string use_case;  // "patch-image" or "generate-user-record"
    bool quiet = false;
    bool verbose = false;
    kit::cli::OpenFile input_image;       // patch-image --elf
    std::string symbol_prefix;            // patch-image -p
    kit::cli::OpenFile user_record_file;  // generate-user-record --user-record-file
    std::string output_file;              // -o of either use case
};

// The command-line parser of the program, named "Sumstamp", bound to
// `options`, which must outlive it.
kit::cli::Parser build_parser(Options& options);

// Parses `args` (without the program name), sets the log threshold and runs
// the chosen use case. Usage errors and errors of the use cases propagate as
// kit::Exit and kit::Error.
void app(std::span<const std::string> args);

}  // namespace sumstamp

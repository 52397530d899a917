// sumstamp: the command line, the log threshold and the dispatch to the use
// cases: the two that write (patch-image, generate-user-record) and the two
// that check what they wrote (verify-image, verify-user-record).
#pragma once

#include <span>
#include <string>

#include "cli/cli.hpp"

namespace sumstamp {

// The command line as parsed. The file options are opened while parsing.
struct Options {
    std::string use_case;  // "patch-image", "generate-user-record", "verify-image" or "verify-user-record"
    bool quiet = false;
    bool verbose = false;
    kit::cli::OpenFile input_image;       // patch-image --elf
    std::string symbol_prefix;            // patch-image and verify-image -p
    kit::cli::OpenFile user_record_file;  // generate-user-record --user-record-file
    std::string output_file;              // -o of either writing use case
    std::string image_path;               // verify-image --elf, read by the use case ("-": standard input)
    std::string record_path;              // verify-user-record FILE
    bool json = false;                    // --json of either verifying use case
};

// The command-line parser of the program, named "Sumstamp", bound to
// `options`, which must outlive it.
kit::cli::Parser build_parser(Options& options);

// Parses `args` (without the program name), sets the log threshold and runs
// the chosen use case; returns the exit status. Usage errors and errors of
// the use cases propagate as kit::Exit and kit::Error. An empty list is a
// usage error: the help of a run without arguments belongs to main.cpp.
int run(std::span<const std::string> args);

}  // namespace sumstamp

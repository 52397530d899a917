// tracedump: decodes a dump of a BLE link layer's debug-information block
// into one JSON document. The command line and the run of the program; the
// decoding itself is core::DebugInfo.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "cli/cli.hpp"

namespace tracedump {

inline constexpr const char* APP_VERSION = "1.0.0";

// The command line as parsed.
struct Options {
    std::string action;                   // the subcommand: "parse"
    std::string mem_dump;                 // the dump file
    std::optional<std::string> out_json;  // given (even empty) or not
    bool verbose = false;
    // Record counts, starting at the parser's defaults.
    int num_sched_rec = 10;
    int max_num_est_rec = 1;
    int num_conn_term_rec = 4;
    int num_err_rec = 11;
};

// The parser of the program, its subcommand `parse` included, bound to
// `options`, which must outlive it.
kit::cli::Parser build_parser(Options& options);

// Decodes the dump and writes the JSON file.
void process_input_arguments(const Options& options);

// The whole run on `argv` (without the program name): parse, check that the
// dump exists, set up the log, decode and write. Returns the exit status;
// faults end it through kit::Error and kit::Exit.
int run(std::span<const std::string> argv);

}  // namespace tracedump

// tracedump: decodes a dump of a BLE link layer's debug-information block
// into one JSON document (parse), shows it on a terminal (show), writes an
// HTML report or a trace-event file of it (--out_html, --out_trace), and
// sums many dumps (summarize). The command line and the runs of the
// program; the decoding itself is core::DebugInfo, the views are views/.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace tracedump {

inline constexpr const char* APP_VERSION = "1.0.0";

// The command line as parsed.
struct Options {
    std::string action;                   // the subcommand: "parse", "show" or "summarize"
    std::string mem_dump;                 // the dump file
    std::optional<std::string> out_json;  // given (even empty) or not
    bool verbose = false;
    // Record counts, starting at the parser's defaults.
    int num_sched_rec = 10;
    int max_num_est_rec = 1;
    int num_conn_term_rec = 4;
    int num_err_rec = 11;
    // parse and show: the optional report files.
    std::optional<std::string> out_html;
    std::optional<std::string> out_trace;
    // summarize: the dump files and folders, and the output form.
    std::vector<std::string> dumps;
    bool json = false;
    bool csv = false;
};

// The parser of the program, and its subcommands, bound to
// `options`, which must outlive it.
kit::cli::Parser build_parser(Options& options);

// Decodes the dump and writes the JSON file (parse) or prints the terminal
// view (show), and writes the report files asked for.
void process_input_arguments(const Options& options);

// Exit statuses of summarize.
inline constexpr int SUMMARY_WHOLE = 0;     // every dump decoded whole
inline constexpr int SUMMARY_PROBLEMS = 1;  // some dump failed or had a domain cut short
inline constexpr int SUMMARY_NOTHING = 3;   // no dump decoded at all

// Sums the dumps named by options.dumps (files, and the regular files under
// folders) and prints the summary; each dump that fails or is cut short is
// reported on standard error as it is met. Returns the exit status.
int summarize(const Options& options);

// The whole run on `argv` (without the program name): parse, check that the
// dump exists, set up the log, decode and write or print. Returns the exit status;
// faults end it through kit::Error and kit::Exit.
int run(std::span<const std::string> argv);

}  // namespace tracedump

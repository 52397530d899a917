#include "tracedump/tracedump.hpp"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "tracedump/core/debug_info.hpp"

namespace tracedump {

namespace cli = kit::cli;

// The help layout of the program and of its subcommand: option strings
// joined by ", " without value placeholders, the subcommand list shown as
// "{parse}", 2 columns of indentation per level and help texts starting at
// most in column 36 (longer entries stand on a line of their own).
struct CustomCLIFormatter {
    std::string operator()(const cli::Parser& parser, int width) const {
        cli::HelpStyle style;
        style.metavar_in_entries = false;
        style.indent_increment = 2;
        style.max_help_position = 36;
        return cli::standard_help(parser, width, style);
    }
};

cli::Parser build_parser(Options& options) {
    cli::Parser parser("tracedump", "Tracedump Input Arguments");
    parser.set_formatter(CustomCLIFormatter{});
    parser.add_version({"--version"}, std::string("Tracedump v") + APP_VERSION);
    parser.set_subcommands("action", "", true);
    parser.bind_subcommand(options.action);

    cli::Parser& parse = parser.add_subcommand("parse", "Parse binary file");
    parse.set_formatter(CustomCLIFormatter{});
    parse.add({"--mem_dump"})
        .bind(options.mem_dump)
        .set_value_kind(cli::ValueKind::Path)
        .set_required()
        .set_help("Path to memory dump binary file");
    parse.add({"--out_json"})
        .bind(options.out_json)
        .set_value_kind(cli::ValueKind::Path)
        .set_help("Path to json file where to save parsed data");
    parse.add({"--verbose"}).bind(options.verbose).set_help("Show debug messages");
    parse.add({"--num_sched_rec"})
        .bind(options.num_sched_rec)
        .set_default("10")
        .set_help("DBGINF_SCHED_MAX_NUM_OF_RECORDS, default: 10");
    parse.add({"--max_num_est_rec"})
        .bind(options.max_num_est_rec)
        .set_default("1")
        .set_help("DBGINF_CONN_MAX_NUM_OF_EST_RECORDS, default: 1");
    parse.add({"--num_conn_term_rec"})
        .bind(options.num_conn_term_rec)
        .set_default("4")
        .set_help("DBGINF_CONN_MAX_NUM_OF_TERM_RECORDS, default: 4");
    parse.add({"--num_err_rec"})
        .bind(options.num_err_rec)
        .set_default("11")
        .set_help("DBGINF_ERROR_MAX_NUM_OF_ERROR_RECORDS, default: 11");
    return parser;
}

// Decodes the dump and writes the JSON file. The dump is read whole before
// the output is opened, and the output is opened only after the decoding:
// a dump that stops the decoding leaves an existing output file unchanged.
// An output that is the dump itself is refused before the dump is read.
void process_input_arguments(const Options& options) {
    const std::string& mem_dump = options.mem_dump;
    core::DebugInfo debug_info(options.num_sched_rec, options.max_num_est_rec, options.num_conn_term_rec,
                               options.num_err_rec);
    // An --out_json that was given counts even when it is empty (and then
    // fails to be created).
    const std::string out_json = options.out_json.value_or(mem_dump + ".json");
    kit::require_distinct_outputs({{mem_dump, "--mem_dump"}}, {{out_json, "--out_json"}});
    std::vector<uint8_t> dump = kit::read_file(mem_dump);
    core::Json result;
    try {
        result = debug_info.parse(dump);
    } catch (const kit::Error& error) {
        throw kit::Error("'" + mem_dump + "': " + error.what(), error.status());
    }

    kit::log::root().info("Parsed data will saved into : " + out_json);
    kit::write_file(out_json, core::json_text(result));
}

int run(std::span<const std::string> argv) {
    Options options;
    build_parser(options).parse(argv);

    std::error_code ignored;
    if (!std::filesystem::is_regular_file(kit::path_from_utf8(options.mem_dump), ignored))
        throw kit::Exit{1, "", "Memory dump file couldn't be found at : " + options.mem_dump};

    auto& log = kit::log::root();
    log.set_format(kit::log::timestamp_line);
    log.set_threshold(options.verbose ? kit::log::Level::Debug : kit::log::Level::Info);

    try {
        process_input_arguments(options);
    } catch (const kit::Error& error) {
        throw kit::Error(std::string("tracedump: error: ") + error.what(), error.status());
    }
    return 0;
}

}  // namespace tracedump

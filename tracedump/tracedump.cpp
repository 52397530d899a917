#include "tracedump/tracedump.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <system_error>
#include <vector>

#include "platform/environment.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/log.hpp"
#include "platform/paths.hpp"
#include "platform/terminal.hpp"
#include "platform/text.hpp"
#include "tracedump/core/debug_info.hpp"
#include "tracedump/views/fleet_summary.hpp"
#include "tracedump/views/html_report.hpp"
#include "tracedump/views/terminal_view.hpp"
#include "tracedump/views/trace_events.hpp"

namespace tracedump {

namespace cli = kit::cli;

// A log threshold above every level: no record is written.
constexpr auto QUIET = static_cast<kit::log::Level>(100);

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

namespace {

// The record counts, the same options for every subcommand that decodes.
void add_counts(cli::Parser& parser, Options& options) {
    parser.add({"--num_sched_rec"})
        .bind(options.num_sched_rec)
        .set_default("10")
        .set_help("DBGINF_SCHED_MAX_NUM_OF_RECORDS, default: 10");
    parser.add({"--max_num_est_rec"})
        .bind(options.max_num_est_rec)
        .set_default("1")
        .set_help("DBGINF_CONN_MAX_NUM_OF_EST_RECORDS, default: 1");
    parser.add({"--num_conn_term_rec"})
        .bind(options.num_conn_term_rec)
        .set_default("4")
        .set_help("DBGINF_CONN_MAX_NUM_OF_TERM_RECORDS, default: 4");
    parser.add({"--num_err_rec"})
        .bind(options.num_err_rec)
        .set_default("11")
        .set_help("DBGINF_ERROR_MAX_NUM_OF_ERROR_RECORDS, default: 11");
}

void add_reports(cli::Parser& parser, Options& options) {
    parser.add({"--out_html"})
        .bind(options.out_html)
        .set_value_kind(cli::ValueKind::Path)
        .set_help("Also write a self-contained HTML report (scheduler timeline, termination chart, tables)");
    parser.add({"--out_trace"})
        .bind(options.out_trace)
        .set_value_kind(cli::ValueKind::Path)
        .set_help("Also write a Chrome trace-event JSON file (Perfetto, chrome://tracing)");
}

void add_mem_dump(cli::Parser& parser, Options& options) {
    parser.add({"--mem_dump"})
        .bind(options.mem_dump)
        .set_value_kind(cli::ValueKind::Path)
        .set_required()
        .set_help("Path to memory dump binary file");
}

constexpr const char* summarize_epilog = R"(exit status:
  0  every dump decoded whole
  1  some dump could not be read or decoded, or had a domain cut short, or a folder could not be listed (each named on standard error)
  2  usage error
  3  no dump decoded at all (every file failed, or the folders held no dump), or a DUMP does not exist)";

}  // namespace

cli::Parser build_parser(Options& options) {
    cli::Parser parser("tracedump", "Tracedump Input Arguments");
    parser.set_formatter(CustomCLIFormatter{});
    parser.add_version({"--version"}, std::string("Tracedump v") + APP_VERSION);
    parser.set_subcommands("action", "", true);
    parser.bind_subcommand(options.action);

    cli::Parser& parse = parser.add_subcommand("parse", "Parse binary file");
    parse.set_formatter(CustomCLIFormatter{});
    add_mem_dump(parse, options);
    parse.add({"--out_json"})
        .bind(options.out_json)
        .set_value_kind(cli::ValueKind::Path)
        .set_help("Path to json file where to save parsed data");
    add_reports(parse, options);
    parse.add({"--verbose"}).bind(options.verbose).set_help("Show debug messages");
    add_counts(parse, options);

    cli::Parser& show = parser.add_subcommand("show", "Show the dump as tables on the terminal",
                                              "Show the scheduler history, connections and errors of a dump as "
                                              "text tables (colours only on a terminal, unless NO_COLOR is set)");
    show.set_formatter(CustomCLIFormatter{});
    add_mem_dump(show, options);
    add_reports(show, options);
    show.add({"--verbose"}).bind(options.verbose).set_help("Show the log records on standard error");
    add_counts(show, options);

    cli::Parser& sum = parser.add_subcommand("summarize", "Sum many dumps into one table",
                                             "Sum the termination reasons, error codes, tasks and states of many "
                                             "dumps (files, or every regular file under a folder that begins as a "
                                             "dump does; other files there are counted as not a dump); dumps that "
                                             "fail and folders that cannot be listed are named on standard error "
                                             "and never stop the others");
    sum.set_formatter(CustomCLIFormatter{});
    sum.add({"DUMP"}).bind(options.dumps).set_value_kind(cli::ValueKind::Path).set_help("Dump files or folders");
    sum.add({"--json"}).bind(options.json).set_help("Print the summary as JSON");
    sum.add({"--csv"}).bind(options.csv).set_help("Print the summary as CSV");
    sum.add_exclusive({"json", "csv"});
    add_counts(sum, options);
    sum.set_epilog(summarize_epilog);
    return parser;
}

namespace {

core::DebugInfo debug_info_of(const Options& options) {
    return core::DebugInfo(options.num_sched_rec, options.max_num_est_rec, options.num_conn_term_rec,
                           options.num_err_rec);
}

// Runs `body`; an error in it names the dump.
template <class Body>
auto naming_dump(const std::string& path, Body body) {
    try {
        return body();
    } catch (const kit::Error& error) {
        throw kit::Error("'" + path + "': " + error.what(), error.status());
    }
}

bool colours_wanted() {
    return kit::standard_output_is_terminal() && !kit::environment_variable("NO_COLOR").has_value();
}

}  // namespace

// Decodes the dump, then writes its outputs. The dump is read whole before
// any output is opened, and the outputs are opened only after the decoding:
// a dump that stops the decoding leaves existing output files unchanged.
// An output that is the dump itself, or another output, is refused before
// the dump is read.
void process_input_arguments(const Options& options) {
    const std::string& mem_dump = options.mem_dump;
    // An --out_json that was given counts even when it is empty (and then
    // fails to be created).
    const std::string out_json = options.action == "show" ? "" : options.out_json.value_or(mem_dump + ".json");
    kit::require_distinct_outputs({{mem_dump, "--mem_dump"}}, {{out_json, "--out_json"},
                                                               {options.out_html.value_or(""), "--out_html"},
                                                               {options.out_trace.value_or(""), "--out_trace"}});
    std::vector<uint8_t> dump = kit::read_file(mem_dump);
    core::DecodedDump decoded = naming_dump(mem_dump, [&] { return debug_info_of(options).decode(dump); });

    auto& log = kit::log::root();
    // The views name the dump as kit::printable shows it: a name that is not
    // UTF-8 or holds control characters gets \xNN escapes in the JSON of the
    // trace, in the HTML page and on the terminal alike.
    const std::string shown = kit::printable(mem_dump);
    std::string html = options.out_html ? views::html_report(decoded, shown) : std::string();
    std::string trace = options.out_trace ? views::trace_events(decoded, shown) : std::string();
    if (options.action == "show") {
        kit::write_standard_output(views::terminal_view(decoded, shown, colours_wanted()));
    } else {
        log.info("Parsed data will saved into : " + out_json);
        kit::write_file(out_json, core::json_text(core::result_json(decoded)));
    }
    if (options.out_html) {
        log.info("HTML report will be saved into : " + *options.out_html);
        kit::write_file(*options.out_html, html);
    }
    if (options.out_trace) {
        log.info("Trace events will be saved into : " + *options.out_trace);
        kit::write_file(*options.out_trace, trace);
    }
}

namespace {

namespace fs = std::filesystem;

// The most of a file that summarize reads: a block's totalLen is 16 bits,
// so nothing behind a file's first 65,535 bytes is ever decoded (only the
// count of trailing bytes would differ, and summarize does not show it).
constexpr size_t MAX_BLOCK_BYTES = 0xFFFF;

bool begins_with_water_mark(std::span<const uint8_t> bytes) {
    const auto& mark = core::DebugInfo::WATER_MARK;
    return bytes.size() >= mark.size() && std::equal(mark.begin(), mark.end(), bytes.begin());
}

// Calls `each(path, in_folder)` for every file that `paths` names: a file as
// named, a folder as the regular files under it (links to regular files
// included; links to folders are not followed, so no loop is walked). The
// walk is depth first, a folder's files in name order before its subfolders
// in name order. Each folder is listed whole and closed before the next is
// opened, and only the folders still to be listed are kept, so neither
// memory nor open files grow with the depth of the tree. A folder that
// cannot be listed (wholly or in part) is reported through `unlisted`, with
// the entries it gave, and the walk goes on with its siblings.
template <class Each, class Unlisted>
void for_each_file(const std::vector<std::string>& paths, Each each, Unlisted unlisted) {
    for (const auto& path : paths) {
        std::error_code error;
        if (!fs::is_directory(kit::path_from_utf8(path), error)) {
            each(path, false);
            continue;
        }
        std::vector<fs::path> folders{kit::path_from_utf8(path)};
        while (!folders.empty()) {
            const fs::path folder = std::move(folders.back());
            folders.pop_back();
            std::vector<fs::path> files, subfolders;
            std::error_code list_error;
            for (fs::directory_iterator it(folder, list_error), end; !list_error && it != end;
                 it.increment(list_error)) {
                // The kinds the listing gave (no look-up of a path that may
                // be too long for the system); a link is looked through only
                // to tell whether it leads to a regular file.
                std::error_code kind_error;
                if (it->is_symlink(kind_error)) {
                    if (it->is_regular_file(kind_error)) files.push_back(it->path());
                } else if (it->is_directory(kind_error)) {
                    subfolders.push_back(it->path());
                } else if (it->is_regular_file(kind_error)) {
                    files.push_back(it->path());
                }
            }
            // The folder named as given, with what was found below it joined
            // by the system's separator.
            const std::string shown = folder == kit::path_from_utf8(path) ? path : kit::utf8_of(folder);
            if (list_error) unlisted("cannot list '" + shown + "': " + list_error.message());
            std::sort(files.begin(), files.end());
            std::sort(subfolders.begin(), subfolders.end());
            for (const auto& file : files) each(kit::utf8_of(file), true);
            folders.insert(folders.end(), std::make_move_iterator(subfolders.rbegin()),
                           std::make_move_iterator(subfolders.rend()));
        }
    }
}

// A path on the command line that does not exist ends the run before any
// file is read: a summary of what was there would hide the typing error.
void require_existing(const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        std::error_code error;
        if (fs::status(kit::path_from_utf8(path), error).type() == fs::file_type::not_found)
            throw kit::Error("tracedump: error: cannot open '" + kit::printable(path) +
                                 "': " + kit::system_reason(ENOENT) + "; nothing was summarized",
                             kit::STATUS_INPUT);
    }
}

}  // namespace

int summarize(const Options& options) {
    require_existing(options.dumps);
    const core::DebugInfo debug_info = debug_info_of(options);
    views::FleetSummary summary;
    // Every line names a file, which may come from a folder: shown through
    // kit::printable, so that no name drives the terminal.
    auto report = [](const std::string& message) {
        std::fprintf(stderr, "tracedump: %s\n", kit::printable(message).c_str());
    };
    for_each_file(
        options.dumps,
        [&](const std::string& path, bool in_folder) {
            core::DecodedDump decoded;
            try {
                const std::vector<uint8_t> dump = kit::read_regular_file_start(path, MAX_BLOCK_BYTES);
                // A file in a folder that does not begin as a dump does is
                // something else (a JSON file parse wrote beside its dump, a
                // note): it is counted, not decoded. A file named on the
                // command line is meant to be a dump and fails.
                if (in_folder && !begins_with_water_mark(dump)) return summary.add_not_a_dump();
                decoded = naming_dump(path, [&] { return debug_info.decode(dump); });
            } catch (const kit::Error& error) {
                summary.add_failure();
                return report(error.what());
            }
            if (summary.add(decoded)) return;
            if (!decoded.header_decoded()) return report("'" + path + "': " + decoded.header_shortage);
            for (const std::string* shortage : {decoded.scheduler ? &decoded.scheduler->shortage() : nullptr,
                                                decoded.connection ? &decoded.connection->shortage() : nullptr,
                                                decoded.error ? &decoded.error->shortage() : nullptr})
                if (shortage && !shortage->empty()) report("'" + path + "': " + *shortage);
        },
        [&](const std::string& message) {
            summary.add_unlisted_folder();
            report(message);
        });

    kit::write_standard_output(options.json ? summary.json() : options.csv ? summary.csv() : summary.text());
    if (summary.whole() + summary.damaged() == 0) return SUMMARY_NOTHING;
    return summary.failed() + summary.damaged() + summary.unlisted_folders() ? SUMMARY_PROBLEMS : SUMMARY_WHOLE;
}

int run(std::span<const std::string> argv) {
    Options options;
    build_parser(options).parse(argv);

    auto& log = kit::log::root();
    log.set_format(kit::log::timestamp_line);
    if (options.action == "summarize") {
        // The summary reports each dump's faults itself; the decoders' log
        // records would repeat them for every file.
        log.set_threshold(options.verbose ? kit::log::Level::Debug : QUIET);
        return summarize(options);
    }

    std::error_code ignored;
    if (!std::filesystem::is_regular_file(kit::path_from_utf8(options.mem_dump), ignored))
        throw kit::Exit{1, "", "Memory dump file couldn't be found at : " + options.mem_dump};

    if (options.action == "show")
        log.set_threshold(options.verbose ? kit::log::Level::Debug : QUIET);
    else
        log.set_threshold(options.verbose ? kit::log::Level::Debug : kit::log::Level::Info);

    try {
        process_input_arguments(options);
    } catch (const kit::Error& error) {
        throw kit::Error(std::string("tracedump: error: ") + error.what(), error.status());
    }
    return 0;
}

}  // namespace tracedump

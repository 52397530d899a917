// ccfgcut: splits a linked ELF image into a raw binary without the .ccfg
// section and one with only that section, by running the toolchain's objcopy
// twice.
#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace ccfgcut {

inline constexpr const char* VERSION_TEXT = "ccfgcut 0.0.1";
inline constexpr const char* LOG_PREFIX = "[CCFGCUT]: ";

// `dir` and `name` with one '/' between them, none added when `dir` already
// ends with one; an empty `dir` gives `name` alone.
std::string join_path(const std::string& dir, const std::string& name);

// The file name without its last extension. The extension is the last dot
// and what follows, but only when something other than a dot stands before
// that dot: "app.debug.out" -> "app.debug", "app" -> "app", ".cfg" -> ".cfg".
std::string file_stem(const std::string& name);

// The directory part of `input`, made absolute against `cwd` and normalised
// on the text alone (".", ".." and doubled separators resolved, no trailing
// separator except for the root itself). The file system is not consulted.
std::string output_directory(const std::string& input, const std::filesystem::path& cwd);

struct OutputPaths {
    std::string app;   // <dir>/<stem>_noccfg.bin
    std::string ccfg;  // <dir>/<stem>_onlyccfg.bin
};
OutputPaths output_paths(const std::string& input, const std::filesystem::path& cwd);

// The objcopy search under a toolchain root, before any verdict.
struct ObjcopySearch {
    std::string bin_dir;        // <tc>/bin
    std::string search_string;  // <tc>/bin/*objcopy*
    std::vector<std::string> matches;
};

// Entries of <tc>/bin of any kind whose names contain "objcopy" (dot-names
// excepted), joined to the directory, in the order the directory listing
// gives them. A missing or unreadable directory gives no match.
ObjcopySearch search_objcopy(const std::string& tc);

// The search result as a list: ['a', 'b'] with every backslash doubled.
std::string search_results_text(const std::vector<std::string>& matches);

// The input path as objcopy is given it: a relative path that begins with
// "-" ("--help", "-x.elf") gets "./" in front, so that objcopy reads it as a
// file and not as an option; any other path stays as written.
std::string objcopy_input(const std::string& input);

// The two objcopy runs' arguments (after the program path); the input goes
// through objcopy_input.
std::vector<std::string> app_run_args(const std::string& input, const std::string& app_output);
std::vector<std::string> ccfg_run_args(const std::string& input, const std::string& ccfg_output);

// The program path and each argument after a single space, unquoted.
std::string command_text(const std::string& program, const std::vector<std::string>& args);

// The command line as parsed.
struct Options {
    bool verbose = false;
    std::string tc;     // --tc: the toolchain root
    std::string input;  // --input: the ELF image, as given
};

// The program's command-line parser, bound to `options`, which must outlive
// it.
kit::cli::Parser build_parser(Options& options);

// Parses `args` (without the program name). Help, version and usage errors
// end the run through kit::Exit.
Options parse_args(std::span<const std::string> args);

// Refuses an input that is no ELF file or that has no .ccfg section, for
// which objcopy would write an empty CCFG binary and report success. Reads
// the file, at most the kit's input limit; throws kit::Error naming it.
void require_ccfg_section(const std::string& input);

// Writes "[CCFGCUT]: <text>" lines on standard output when enabled.
struct VerboseLog {
    bool enabled = false;
    void line(const std::string& text) const;
};

// Searches <tc>/bin, logs the binary directory, the search string and the
// results, and returns the one match; anything but exactly one match is a
// kit::Error naming the search string.
std::string find_objcopy(const std::string& tc, const VerboseLog& log);

// The whole program: parses `args` (without the program name), splits, and
// returns the exit status. Faults are thrown as kit::Error / kit::Exit.
int run(std::span<const std::string> args);

}  // namespace ccfgcut

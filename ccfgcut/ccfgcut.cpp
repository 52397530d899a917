#include "ccfgcut/ccfgcut.hpp"

#include <algorithm>
#include <cstdio>

#include "elfimage/elf_file.hpp"
#include "cli/cli.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace ccfgcut {

namespace fs = std::filesystem;

std::string join_path(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (kit::is_path_separator(dir.back())) return dir + name;
    return dir + kit::PATH_SEPARATOR + name;
}

std::string file_stem(const std::string& name) {
    const auto dot = name.rfind('.');
    if (dot == std::string::npos) return name;
    // Only dots before the last one: a hidden-file style name, its own stem.
    if (name.find_first_not_of('.') >= dot) return name;
    return name.substr(0, dot);
}

namespace {

// Where the last path separator of `path` is, or npos.
size_t last_separator(const std::string& path) {
    for (size_t at = path.size(); at > 0; --at)
        if (kit::is_path_separator(path[at - 1])) return at - 1;
    return std::string::npos;
}

// Everything after the last separator of `path`.
std::string file_name(const std::string& path) {
    const auto slash = last_separator(path);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string output_directory(const std::string& input, const fs::path& cwd) {
    const auto slash = last_separator(input);
    const std::string dir = slash == std::string::npos ? std::string() : input.substr(0, slash + 1);
    const fs::path normal_path = (cwd / kit::path_from_utf8(dir)).lexically_normal();
    std::string normal = kit::utf8_of(normal_path);
    // lexically_normal keeps a trailing separator ("/a/b/.." -> "/a/"); the
    // directory is written without one so that joining gives a single
    // separator. A root ("/", "C:\\") keeps its own.
    const size_t root = kit::utf8_of(normal_path.root_path()).size();
    while (normal.size() > std::max<size_t>(root, 1) && kit::is_path_separator(normal.back())) normal.pop_back();
    return normal;
}

OutputPaths output_paths(const std::string& input, const fs::path& cwd) {
    // The output path is the directory, a separator and the file name. At the
    // file-system root this joins to "/app_noccfg.bin" rather than a doubled
    // leading "//", which POSIX leaves implementation-defined.
    const std::string dir = output_directory(input, cwd);
    const std::string stem = file_stem(file_name(input));
    return {join_path(dir, stem + "_noccfg.bin"), join_path(dir, stem + "_onlyccfg.bin")};
}

ObjcopySearch search_objcopy(const std::string& tc) {
    ObjcopySearch search;
    search.bin_dir = join_path(tc, "bin");
    search.search_string = join_path(search.bin_dir, "*objcopy*");

    // directory_iterator reads the directory in the order the system lists
    // it; the order is kept as it is so that the log shows what the search saw.
    std::error_code error;
    fs::directory_iterator entries(kit::path_from_utf8(search.bin_dir), error);
    if (error) return search;  // missing, not a directory, or unreadable: no match
    for (const fs::directory_iterator end; entries != end; entries.increment(error)) {
        if (error) break;
        const std::string name = kit::utf8_of(entries->path().filename());
        if (name.empty() || name.front() == '.') continue;
        if (!kit::file_name_contains(name, "objcopy")) continue;
        search.matches.push_back(join_path(search.bin_dir, name));
    }
    return search;
}

std::string search_results_text(const std::vector<std::string>& matches) {
    std::string text = "[";
    for (size_t i = 0; i < matches.size(); ++i) {
        if (i > 0) text += ", ";
        text += '\'';
        for (char c : matches[i]) {
            if (c == '\\') text += '\\';
            text += c;
        }
        text += '\'';
    }
    return text + "]";
}

std::string objcopy_input(const std::string& input) { return input.starts_with('-') ? "./" + input : input; }

std::vector<std::string> app_run_args(const std::string& input, const std::string& app_output) {
    return {objcopy_input(input), "--output-target", "binary", app_output, "--remove-section=.ccfg"};
}

std::vector<std::string> ccfg_run_args(const std::string& input, const std::string& ccfg_output) {
    return {objcopy_input(input), "--output-target", "binary", ccfg_output, "--only-section=.ccfg"};
}

std::string command_text(const std::string& program, const std::vector<std::string>& args) {
    std::string text = program;
    for (const auto& arg : args) text += " " + arg;
    return text;
}

void require_ccfg_section(const std::string& input) {
    const std::vector<uint8_t> image = kit::read_file(input);
    const elfimage::ElfFile elf = elfimage::read_elf_file(image, input);
    if (!elfimage::find_section(image, elf, ".ccfg")) throw kit::Error("'" + input + "' has no .ccfg section");
}

void VerboseLog::line(const std::string& text) const {
    if (!enabled) return;
    const std::string out = LOG_PREFIX + text + "\n";
    std::fwrite(out.data(), 1, out.size(), stdout);
}

std::string find_objcopy(const std::string& tc, const VerboseLog& log) {
    const ObjcopySearch search = search_objcopy(tc);
    log.line("Toolchain binary directory = " + search.bin_dir);
    log.line("Toolchain specific objcopy tool search string = " + search.search_string);
    log.line("Objcopy search results = " + search_results_text(search.matches));
    if (search.matches.size() != 1)
        throw kit::Error("toolchain specific objcopy binary could not be found with '" + search.search_string + "'");
    log.line("Objcopy binary filename = " + search.matches.front());
    return search.matches.front();
}

kit::cli::Parser build_parser(Options& options) {
    kit::cli::Parser parser("ccfgcut",
                            "Split an ELF format image into two binary images separated only by the CCFG section. "
                            "Currently supported toolchains are [VEXAARM, VEXACLANG, GCC]");
    parser.add_version({"-v", "--version"}, VERSION_TEXT);
    parser.add({"--verbose"}).bind(options.verbose).no_help();
    parser.add({"--tc"})
        .bind(options.tc)
        .set_value_kind(kit::cli::ValueKind::Directory)
        .set_metavar("TOOLCHAIN_ROOT")
        .set_required()
        .set_help(
            "Path to the toolchain root. "
            "In most cases, your toolchain can be found in your ZELO installation. "
            "(ex) C:\\vexa\\zelo1100\\zelo\\tools\\compiler\\<TOOLCHAIN>");
    parser.add({"--input"})
        .bind(options.input)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("INPUT_IMAGE")
        .set_required()
        .set_help("Path to the input image that is to be split up");
    return parser;
}

Options parse_args(std::span<const std::string> args) {
    Options options;
    build_parser(options).parse(args);
    return options;
}

namespace {

// Anything at the path, a file or a directory; a dangling link or a path
// that cannot be looked at counts as nothing.
bool path_exists(const std::string& path) {
    std::error_code error;
    return fs::exists(kit::path_from_utf8(path), error);
}

struct Run {
    const char* name;  // as in the log: "app" or "CCFG"
    std::vector<std::string> args;
};

// Runs objcopy once and reports a failed run on standard error. Returns
// whether the run succeeded.
bool split(const std::string& objcopy, const Run& run) {
    const kit::ProcessResult result = kit::run_process(objcopy, run.args);
    if (result.succeeded()) return true;
    std::string line = std::string("Split ") + run.name + " command failed: ";
    if (result.ending == kit::ProcessResult::Ending::NotStarted) line += "'" + objcopy + "' ";
    line += kit::describe(result) + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    return false;
}

}  // namespace

int run(std::span<const std::string> args) {
    const Options options = parse_args(args);
    const VerboseLog log{options.verbose};
    const std::string& tc = options.tc;
    const std::string& input = options.input;

    if (!path_exists(input)) throw kit::Error("'" + input + "' does not exist");
    // Checked with the existence of the input, before anything is logged or
    // searched: an input without a CCFG gives no output at all.
    require_ccfg_section(input);

    const OutputPaths outputs = output_paths(input, fs::current_path());
    kit::require_distinct_outputs({{input, "--input"}}, {{outputs.app, "app binary"}, {outputs.ccfg, "CCFG binary"}});
    log.line("Output CCFG filename = " + outputs.ccfg);
    log.line("Output app(noCCFG) filename = " + outputs.app);

    const std::string objcopy = find_objcopy(tc, log);

    const Run app_run{"app", app_run_args(input, outputs.app)};
    const Run ccfg_run{"CCFG", ccfg_run_args(input, outputs.ccfg)};
    log.line("Split app command = '" + command_text(objcopy, app_run.args) + "'");
    log.line("Split CCFG command = '" + command_text(objcopy, ccfg_run.args) + "'");

    // The log must be out before objcopy writes to the same console; when it
    // cannot be written, stop before any output file is touched.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw kit::Error("ccfgcut: error: cannot write to standard output");

    // The CCFG run follows even when the app run failed, so that one call
    // reports every problem; any failed run makes the exit status 1, so that
    // a build step never goes on with a missing or stale binary.
    const bool app_ok = split(objcopy, app_run);
    const bool ccfg_ok = split(objcopy, ccfg_run);
    return app_ok && ccfg_ok ? 0 : 1;
}

}  // namespace ccfgcut

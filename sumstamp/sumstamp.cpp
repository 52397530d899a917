/*
 * Turns a command line into one of four runs: stamping CRCs into an ELF image, building a user
 * record, or checking either result. build_parser ties the options of the four subcommands to one
 * Options object, run parses into it, sets the log threshold and then calls the function of the
 * chosen use case. The two writing functions hand their input to a handler and let it write the
 * output. The two verifying ones collect checks, render them as text or JSON and pass them to
 * report, which throws when something failed, so a normal return means success.
 */
#include "sumstamp/sumstamp.hpp"

#include <cstdio>
#include <optional>

#include "sumstamp/input_file_handlers/elf_handler.hpp"
#include "sumstamp/input_file_handlers/txt_handler.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/log.hpp"
#include "sumstamp/util/verify_report.hpp"

namespace sumstamp {

namespace {

// Shared by three subcommands, so that their mandatory options carry the same heading in the help.
constexpr const char* REQUIRED_GROUP = "Required named arguments";

// Called once for each of the four subcommands, all bound to the same two flags, so run can set
// the threshold without knowing which use case was chosen.
void add_level_options(kit::cli::Parser& parser, Options& options) {
    parser.add({"--quiet"}).bind(options.quiet).set_help("Suppress all output except for fatal errors");
    parser.add({"--verbose"}).bind(options.verbose).set_help("Output all available logging");
    parser.add_exclusive({"quiet", "verbose"});
}

void patch_image(Options& options) {
    kit::cli::OpenFile& input = options.input_image;
    ElfHandler handler(input.stream, input.path);
    // Read whole: the input is closed before the output is written, so that
    // -o may name the input file also where an open file cannot be replaced
    // (Windows).
    if (input.stream != stdin) std::fclose(input.stream);
    // After fclose the pointer would dangle, and options outlives this function. When the input is
    // stdin the stream stays open and only the pointer is dropped.
    input.stream = nullptr;
    SymbolPairMap pairs = handler.get_crc_symbol_pair_map(options.symbol_prefix);
    // A false result, as for an empty map, is no error: the warning is logged and the output is
    // still written, with the image as it was read.
    if (!handler.insert_crc_by_symbol_pair_map(pairs)) kit::log::root().warning("No CRC was inserted into file");
    handler.write(options.output_file);
}

// Reads the whole input of a verifying use case; the path "-" selects standard input. Both ways of
// reading run inside as_input, which sets input failures apart from a failed verdict: the help
// texts give them status 3 and status 1.
std::vector<uint8_t> read_input_file(const std::string& path) {
    return kit::as_input([&] { return path == "-" ? kit::read_stream(stdin, path) : kit::read_file(path); });
}

// The report goes to standard output; a failed verdict adds one line on
// standard error and ends the run with status 1.
void report(const std::string& out, std::size_t failed, const std::string& failure) {
    // The failure text is ignored here, so callers may build it without looking at the count
    // first.
    if (failed == 0) {
        kit::write_standard_output(out);
        return;
    }
    // The report travels inside the exception, so a failed run still shows its full output before
    // the verdict. With a nonzero count this function does not return.
    throw kit::Exit{kit::STATUS_FAILED, out, failure + "\n"};
}

// Finds the regions as patch-image does, with the same checks and messages,
// and compares each stored CRC with the CRC of the region's bytes.
void verify_image(const Options& options) {
    const std::string& path = options.image_path;
    std::vector<uint8_t> bytes = read_input_file(path);
    // Optional because the handler is constructed inside the lambda below but needed after it.
    std::optional<ElfHandler> handler;
    // Only reading and parsing are wrapped in as_input. Finding the regions stays outside, because
    // refused regions end with status 1, not with the status 3 of an unparsable file.
    kit::as_input([&] { handler.emplace(std::move(bytes), path); });
    SymbolPairMap pairs = handler->get_crc_symbol_pair_map(options.symbol_prefix);
    const std::vector<CrcCheck> checks = handler->verify_crc_by_symbol_pair_map(pairs);
    const std::size_t failed = failed_regions(checks);
    const std::string out =
        options.json ? report::json_text(region_report_json(checks, path)) : region_report_text(checks);
    // An empty list has no failed checks and would pass as a success below. The count of 1 forces
    // the throw, so the second report call is not reached in this case.
    if (checks.empty()) report(out, 1, "'" + path + "': no CRC regions found");
    // With 2 bad regions out of 5 in a.elf the line reads "'a.elf' failed 2 of 5 CRC regions".
    report(out, failed,
           "'" + path + "' failed " + std::to_string(failed) + " of " + std::to_string(checks.size()) +
               (checks.size() == 1 ? " CRC region" : " CRC regions"));
}

// Follows the same path as verify_image, but the record needs no parsing step: its bytes go
// straight to check_user_record, and a file of the wrong length is a failed check with status 1.
void verify_user_record(const Options& options) {
    const std::string& path = options.record_path;
    const UserRecordCheck check = check_user_record(read_input_file(path));
    const std::size_t failed = check.failed();
    const std::string out =
        options.json ? report::json_text(user_record_report_json(check, path)) : user_record_report_text(check);
    report(out, failed, "'" + path + "' failed " + std::to_string(failed) + (failed == 1 ? " check" : " checks"));
}

void generate_user_record(const Options& options) {
    const kit::cli::OpenFile& input = options.user_record_file;
    // Runs before the input is read and before anything is written. patch_image has no such step,
    // since there -o may name the input.
    kit::require_distinct_outputs({{input.path, "--user-record-file"}}, {{options.output_file, "--output"}});
    std::vector<uint8_t> bytes = kit::read_stream(input.stream, input.path);
    // The text is a view into bytes, which therefore has to live through this call. The handler
    // keeps converted bytes only, no views: the token 0x1234 is stored as 34 12.
    const TxtHandler handler = TxtHandler::from_text({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    handler.write(options.output_file);
}

}  // namespace

kit::cli::Parser build_parser(Options& options) {
    using kit::cli::Type;
    kit::cli::Parser parser("Sumstamp",
                            "Insert CRC into ELF file, or generate binary file for programming user record");
    parser.add_version({"--version"}, "1.0.0.0");
    parser.set_subcommands("use_case",
                           "One of two use cases: patch-image for modifying an ELF file, generate-user-record to "
                           "generate user record binary file; verify-image and verify-user-record check what they "
                           "wrote",
                           true);
    parser.bind_subcommand(options.use_case);

    const std::string patch_help = "Parse ELF file and insert CRC values";
    kit::cli::Parser& patch = parser.add_subcommand("patch-image", patch_help, patch_help);
    add_level_options(patch, options);
    patch.add({"--elf"})
        .bind(options.input_image)
        .set_dest("input_image")
        .set_metavar("INPUT_IMAGE")
        .set_type(Type::InputBytes)
        .set_required()
        .no_help()
        .set_group(REQUIRED_GROUP);
    // Both writing subcommands bind options.output_file, each with its own default, so the default
    // in effect has to be that of the chosen subcommand.
    patch.add({"-o", "--output"})
        .bind(options.output_file)
        .set_dest("output_file")
        .set_metavar("OUTPUT_FILE")
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_default("patched.out")
        .set_help("Specify output file to write ELF with CRC to");
    patch.add({"-p", "--symbol-prefix"})
        .bind(options.symbol_prefix)
        .set_dest("symbol_prefix")
        .set_metavar("SYMBOL_PREFIX")
        .set_default("__crc_section")
        .set_help("Specify prefix of symbols used to define CRC sections in the ELF file");

    const std::string record_help =
        "Generate binary file from hex values, padded to 124 bytes, plus 4 bytes of CRC added. Output is used for "
        "programming CCFG user record";
    kit::cli::Parser& record = parser.add_subcommand("generate-user-record", record_help, record_help);
    add_level_options(record, options);
    record.add({"--user-record-file"})
        .bind(options.user_record_file)
        .set_dest("user_record_file")
        .set_metavar("USER_RECORD_FILE")
        .set_type(Type::InputText)
        .set_required()
        .set_help(
            "Text file containing hex data you want inserted binary for generating user record. Needs to "
            "contain a one or more hex values separated by whitespace, with or without 0x prefix, with a "
            "total length of 124 bytes.")
        .set_group(REQUIRED_GROUP);
    record.add({"-o", "--output"})
        .bind(options.output_file)
        .set_dest("output_file")
        .set_metavar("OUTPUT_FILE")
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_default("user_record.bin")
        .set_help("Specify output file to write binary with CRC to");

    const std::string verify_image_help = "Check the CRC stored after every CRC region of an ELF file";
    kit::cli::Parser& verify = parser.add_subcommand(
        "verify-image", verify_image_help,
        verify_image_help +
            ": the regions are found as patch-image finds them, and each stored CRC is compared with the CRC of "
            "the region's bytes. One line per region, then the verdict.");
    add_level_options(verify, options);
    // Bound to a plain path, unlike the --elf of patch-image, which is opened while parsing. The
    // file is opened only in read_input_file, so a missing one is reported as an input failure and
    // not as a usage error.
    verify.add({"--elf"})
        .bind(options.image_path)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_dest("image_path")
        .set_metavar("INPUT_IMAGE")
        .set_required()
        .set_help("the ELF file to check; - reads it from standard input")
        .set_group(REQUIRED_GROUP);
    verify.add({"-p", "--symbol-prefix"})
        .bind(options.symbol_prefix)
        .set_dest("symbol_prefix")
        .set_metavar("SYMBOL_PREFIX")
        .set_default("__crc_section")
        .set_help("Specify prefix of symbols used to define CRC sections in the ELF file");
    verify.add({"--json"}).bind(options.json).set_help("print one JSON document instead of the lines");
    verify.set_epilog(
        "exit status:\n"
        "  0  every region's stored CRC is the CRC of its bytes\n"
        "  1  a stored CRC differs, no CRC regions were found, or the regions are refused as patch-image refuses "
        "them\n"
        "  2  usage error\n"
        "  3  the file cannot be read, or is no ELF file that can be parsed\n");

    const std::string verify_record_help = "Check a user record binary: 128 bytes, the last 4 the CRC of the rest";
    kit::cli::Parser& check = parser.add_subcommand(
        "verify-user-record", verify_record_help,
        verify_record_help +
            " (least significant byte first), as generate-user-record writes it. One line per check, then the "
            "verdict.");
    add_level_options(check, options);
    // A positional argument, as its name has no leading dashes.
    check.add({"FILE"})
        .bind(options.record_path)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_dest("record_path")
        .set_metavar("FILE")
        .set_help("the user record binary; - reads it from standard input");
    check.add({"--json"}).bind(options.json).set_help("print one JSON document instead of the lines");
    check.set_epilog(
        "exit status:\n"
        "  0  the record is 128 bytes long and its CRC matches\n"
        "  1  it is not, or the CRC differs\n"
        "  2  usage error\n"
        "  3  the file cannot be read\n");
    return parser;
}

int run(std::span<const std::string> args) {
    Options options;
    // The parser is a temporary that ends with this statement; the parsed values remain in
    // options, which is declared first because the parser is bound to it.
    build_parser(options).parse(args);

    auto& log = kit::log::root();
    log.set_format(kit::log::root_line);
    // Set before any use case runs, so that their first log lines already obey it. The parser
    // declares the two flags exclusive, so the order of these tests does not matter.
    if (options.quiet)
        log.set_threshold(kit::log::Level::Error);
    else if (options.verbose)
        log.set_threshold(kit::log::Level::Debug);
    else
        log.set_threshold(kit::log::Level::Info);

    // The last branch takes any name not tested before it. A new subcommand needs its own test
    // here, or it would run as verify-user-record.
    if (options.use_case == "patch-image")
        patch_image(options);
    else if (options.use_case == "generate-user-record")
        generate_user_record(options);
    else if (options.use_case == "verify-image")
        verify_image(options);
    else
        verify_user_record(options);
    // Reached only when the use case returned normally; failed verdicts and errors leave as
    // exceptions.
    return kit::STATUS_OK;
}

}  // namespace sumstamp

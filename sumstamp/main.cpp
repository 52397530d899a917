#include "sumstamp/main.hpp"

#include "sumstamp/input_file_handlers/elf_handler.hpp"
#include "sumstamp/input_file_handlers/txt_handler.hpp"
#include "platform/fileio.hpp"
#include "platform/log.hpp"

namespace sumstamp {

namespace {

constexpr const char* REQUIRED_GROUP = "Required named arguments";

void add_level_options(kit::cli::Parser& parser, Options& options) {
    parser.add({"--quiet"}).bind(options.quiet).set_help("Suppress all output except for fatal errors");
    parser.add({"--verbose"}).bind(options.verbose).set_help("Output all available logging");
    parser.add_exclusive({"quiet", "verbose"});
}

void patch_image(const Options& options) {
    const kit::cli::OpenFile& input = options.input_image;
    ElfHandler handler(input.stream, input.path);
    SymbolPairMap pairs = handler.get_crc_symbol_pair_map(options.symbol_prefix);
    if (!handler.insert_crc_by_symbol_pair_map(pairs)) kit::log::root().warning("No CRC was inserted into file");
    handler.write(options.output_file);
}

void generate_user_record(const Options& options) {
    const kit::cli::OpenFile& input = options.user_record_file;
    std::vector<uint8_t> bytes = kit::read_stream(input.stream, input.path);
    // The tokens are views into `bytes`.
    std::vector<std::string_view> tokens =
        read_user_record_tokens({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    TxtHandler handler(tokens);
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
                           "generate user record binary file",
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
    patch.add({"-o", "--output"})
        .bind(options.output_file)
        .set_dest("output_file")
        .set_metavar("OUTPUT_FILE")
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
        .set_default("user_record.bin")
        .set_help("Specify output file to write binary with CRC to");
    return parser;
}

void app(std::span<const std::string> args) {
    Options options;
    build_parser(options).parse(args);

    auto& log = kit::log::root();
    log.set_format(kit::log::root_line);
    if (options.quiet)
        log.set_threshold(kit::log::Level::Error);
    else if (options.verbose)
        log.set_threshold(kit::log::Level::Debug);
    else
        log.set_threshold(kit::log::Level::Info);

    if (options.use_case == "patch-image")
        patch_image(options);
    else
        generate_user_record(options);
}

}  // namespace sumstamp

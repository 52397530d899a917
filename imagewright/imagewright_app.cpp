#include "imagewright/imagewright_app.hpp"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "oadimage/headerReport.hpp"
#include "oadimage/imgBinUtil.hpp"
#include "keysource/signingKey.hpp"
#include "keysource/signingTime.hpp"
#include "imagewright/build.hpp"
#include "imagewright/signUtil.hpp"
#include "cli/cli.hpp"
#include "platform/bytes.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "memmap/image_input.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace imagewright {

using namespace oad;

namespace fs = std::filesystem;

namespace {

const char* const BOUNDARY_KEY = "TAVRO_STACK0_START";
const std::string ZELO_PREFIX = "--define=TAVRO_STACK0_START=";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

std::vector<std::string_view> splitTokens(std::string_view line) {
    std::vector<std::string_view> tokens;
    size_t pos = 0;
    while (pos < line.size()) {
        while (pos < line.size() && isSpace(line[pos])) ++pos;
        size_t start = pos;
        while (pos < line.size() && !isSpace(line[pos])) ++pos;
        if (pos > start) tokens.push_back(line.substr(start, pos - start));
    }
    return tokens;
}

std::string baseName(const std::string& path) { return kit::utf8_of(kit::path_from_utf8(path).filename()); }

std::string joined(const std::string& dir, const std::string& name) {
    return kit::utf8_of(kit::path_from_utf8(dir) / kit::path_from_utf8(name));
}

// An option value counts as given only when it is not empty.
void dropEmpty(std::optional<std::string>& value) {
    if (value && value->empty()) value.reset();
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    bool same = fs::equivalent(kit::path_from_utf8(a), kit::path_from_utf8(b), error);
    return !error && same;
}

}  // namespace

// ---------------------------------------------------------------------------
// Command line

kit::cli::Parser build_parser(Options& options) {
    using kit::cli::ValueKind;
    kit::cli::Parser parser("imagewright", "OAD Hex to Binary Converter version");
    parser.add({"ProjType"})
        .bind(options.projType)
        .set_suggestions({"iar", "zelo"})
        .set_help("Target project Type: (iar/zelo)");
    parser.add({"ProjDir"})
        .bind(options.projDir)
        .set_value_kind(ValueKind::Directory)
        .set_help("Target project directory");
    parser.add({"BinaryType"})
        .bind(options.binaryType)
        .set_suggestions({"0", "1", "2", "3", "7"})
        .set_help(
            "Persistent App = 0, Application = 1, Stack = 2, Application + Stack Combined = 3, "
            "Application + Stack Merged = 7");
    parser.add_version({"-v", "--version"}, VERSION_TEXT);
    parser.add({"-verbose", "--verbose"}).bind(options.verbose).no_help();
    parser.add({"-hex1", "--HexPath1"})
        .set_value_kind(ValueKind::Path)
        .bind(options.hexPath1)
        .set_metavar("HEXPATH1")
        .set_help("First image file path (app/stack): Intel HEX, S-record, @-address text or ELF, told by content");
    parser.add({"-bdf", "--bdFilePath"})
        .set_value_kind(ValueKind::Path)
        .bind(options.bdFilePath)
        .set_metavar("BDFILEPATH")
        .set_help("Boundary file path");
    parser.add({"-hex2", "--HexPath2"})
        .set_value_kind(ValueKind::Path)
        .bind(options.hexPath2)
        .set_action(kit::cli::Action::StoreOptional)
        .set_metavar("HEXPATH2")
        .set_help(
            "Second image file name (app/stack), in any of the forms of -hex1; for type 3 it ends in .hex or its "
            "form's usual extension (.s19 .s28 .s37 .srec .mot .txt .elf .out .axf)");
    parser.add({"-k", "--keyFile"})
        .set_value_kind(ValueKind::Path)
        .bind(options.keyFile)
        .set_action(kit::cli::Action::StoreOptional)
        .set_metavar("KEYFILE")
        .set_help(
            "Provide the location of the file containing your private key, or a PKCS#11 URI "
            "(pkcs11:token=...;object=...?module-path=...&pin-source=file:...) of a key kept in a token");
    parser.add({"--sign-later"})
        .bind(options.signLater)
        .set_help(
            "Build a secure image without a private key: its signer info, time stamp and signature are zeros "
            "until oadtool sign (or prepare and attach) signs it; no sign.bin is written");
    parser.add({"--out-hex"})
        .set_value_kind(ValueKind::Path)
        .bind(options.outHex)
        .set_metavar("FILE")
        .set_help(
            "Also write the finished image (for type 3 the finished merged image) as Intel HEX at its load "
            "address, for a programmer");
    parser.add({"--out-srec"})
        .set_value_kind(ValueKind::Path)
        .bind(options.outSrec)
        .set_metavar("FILE")
        .set_help(
            "Also write the finished image (for type 3 the finished merged image) as S-records at its load "
            "address");
    parser.add({"--out-elf"})
        .set_value_kind(ValueKind::Path)
        .bind(options.outElf)
        .set_metavar("FILE")
        .set_help(
            "Types 0, 1, 2 and 7 from an ELF image input: also write a copy of that ELF whose loadable bytes hold "
            "the finished image (lengths, type, signature, CRC), every other byte unchanged, for a debugger");
    // "--out", which named --output by abbreviation before the --out-*
    // options came, keeps naming it.
    parser.add({"-o", "--output", "--out"})
        .set_value_kind(ValueKind::Path)
        .bind(options.output)
        .set_metavar("OUTPUT")
        .set_required()
        .set_group("Required named arguments")
        .set_help("Path and filename of output file(s) without extension");
    return parser;
}

Options parse_args(std::span<const std::string> args) {
    Options options;
    build_parser(options).parse(args);
    dropEmpty(options.hexPath1);
    dropEmpty(options.bdFilePath);
    dropEmpty(options.hexPath2);
    dropEmpty(options.keyFile);
    dropEmpty(options.outHex);
    dropEmpty(options.outSrec);
    dropEmpty(options.outElf);
    return options;
}

void checkArguments(const Options& options) {
    const char* const missingHex2 = "Second hex file path and file name required!";
    const char* const missingBdf = "Boundary file path and file name required!";
    const char* const missingInput = "Missing input or output file";
    if (options.signLater && options.keyFile)
        throw kit::Error("-k and --sign-later exclude each other: sign now with the key, or later without one");
    if (options.outElf && options.binaryType == BIN_TYPE_COMBINED)
        throw kit::Error(
            "--out-elf: a combined build (type 3) is programmed as its merged image, which no ELF input holds; "
            "use --out-hex or --out-srec");
    switch (options.binaryType) {
    case BIN_TYPE_PERSISTENT_APP:
    case BIN_TYPE_MERGED:
        if (!options.hexPath1) throw kit::Error(missingInput);
        break;
    case BIN_TYPE_APP_ONLY:
        if (!options.hexPath2) throw kit::Error(missingHex2);
        if (!options.hexPath1) throw kit::Error(missingInput);
        break;
    case BIN_TYPE_STACK_ONLY:
        if (!options.bdFilePath) throw kit::Error(missingBdf);
        if (!options.hexPath1) throw kit::Error(missingInput);
        break;
    case BIN_TYPE_COMBINED:
        if (!options.hexPath2) throw kit::Error(missingHex2);
        if (!options.bdFilePath) throw kit::Error(missingBdf);
        if (!options.hexPath1) throw kit::Error(missingInput);
        break;
    default:
        throw kit::Error("Invalid binary file type!");
    }
}

namespace {

// Refuses a build whose outputs would write over one of its inputs or over
// each other: the image, and for a combined build the stack range file and
// the merged HEX and image, against the HEX files, the boundary file and the
// key; "sign.bin" when a key is given (a link of that name is replaced, not
// written through).
void checkDistinctFiles(const Options& options, const std::optional<BuildKey>& key) {
    std::vector<kit::NamedFile> inputs = {{joined(options.projDir, *options.hexPath1), "-hex1"}};
    if (options.hexPath2) {
        inputs.push_back({*options.hexPath2, "-hex2"});
        inputs.push_back({joined(options.projDir, *options.hexPath2), "-hex2"});
    }
    if (options.bdFilePath) inputs.push_back({*options.bdFilePath, "-bdf"});
    if (key) {
        const std::vector<kit::NamedFile> keyFiles = keyInputFiles(key->source, "-k");
        inputs.insert(inputs.end(), keyFiles.begin(), keyFiles.end());
    }
    const std::string outputBase = joined(options.projDir, options.output);
    std::vector<kit::NamedFile> outputs = {{outputBase + ".bin", "the image"}};
    if (options.binaryType == BIN_TYPE_COMBINED) {
        try {
            outputs.push_back({stackRangeFilePath(*options.hexPath2), "the stack range file"});
        } catch (const kit::Error&) {
            // a -hex2 without a usual extension is refused when it is read
        }
        outputs.push_back({outputBase + "_merged.hex", "the merged HEX"});
        outputs.push_back({outputBase + "_merged.bin", "the merged image"});
    }
    if (options.outHex) outputs.push_back({*options.outHex, "--out-hex"});
    if (options.outSrec) outputs.push_back({*options.outSrec, "--out-srec"});
    if (options.outElf) outputs.push_back({*options.outElf, "--out-elf"});
    if (options.keyFile) outputs.push_back({"sign.bin", "the signature copy", kit::Links::Replace});
    kit::require_distinct_outputs(inputs, outputs);
}

}  // namespace

// ---------------------------------------------------------------------------
// Boundary files

std::string getBoundary(const std::string& bdFilePath, const std::string& key) {
    const std::string text = kit::read_text_file(bdFilePath);
    for (std::string_view line : splitLines(text)) {
        const auto tokens = splitTokens(line);
        if (tokens.size() != 2) continue;
        const std::string_view token = tokens[1];
        const size_t equals = token.find('=');
        if (equals == std::string_view::npos) continue;  // a token without "=" holds no key
        if (token.substr(0, equals) == key) return std::string(token.substr(equals + 1));
    }
    throw kit::Error("Unable to find string " + key + " in " + baseName(bdFilePath));
}

uint32_t getAddress(const std::string& bdFilePath) {
    return parseBoundaryValue(getBoundary(bdFilePath, BOUNDARY_KEY), bdFilePath);
}

std::string getBoundary_ZELO(const std::string& bdFilePath) {
    const std::string text = kit::read_text_file(bdFilePath);
    for (std::string_view line : splitLines(text)) {
        if (line.find(ZELO_PREFIX) == std::string_view::npos) continue;
        // The value is what follows the prefix when the prefix opens the line.
        return std::string(line.substr(ZELO_PREFIX.size()));
    }
    throw kit::Error("Unable to find string --define=TAVRO_STACK0_START in " + baseName(bdFilePath));
}

uint32_t getAddress_ZELO(const std::string& bdFilePath) {
    return parseBoundaryValue(getBoundary_ZELO(bdFilePath), bdFilePath);
}

uint32_t lookupBoundary(const std::string& projType, const std::string& bdFilePath) {
    return projType == "zelo" ? getAddress_ZELO(bdFilePath) : getAddress(bdFilePath);
}

uint32_t parseBoundaryValue(const std::string& value, const std::string& bdFilePath) {
    std::string_view text = value;
    while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
    // The value comes from the file: shown printable, so that it cannot drive
    // the terminal.
    const std::string shown = kit::printable(text);
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    uint64_t number = 0;
    bool valid = !text.empty();
    for (char c : text) {
        int digit = c >= '0' && c <= '9'   ? c - '0'
                    : c >= 'a' && c <= 'f' ? c - 'a' + 10
                    : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                           : -1;
        if (digit < 0) {
            valid = false;
            break;
        }
        number = number << 4 | static_cast<uint64_t>(digit);
        if (number > 0xFFFFFFFF)
            throw kit::Error("Boundary value '" + shown + "' in " + baseName(bdFilePath) + " is out of range");
    }
    if (!valid)
        throw kit::Error("Boundary value '" + shown + "' in " + baseName(bdFilePath) + " is not a hexadecimal number");
    return static_cast<uint32_t>(number);
}

// ---------------------------------------------------------------------------
// Ranges of a combined build

std::optional<AddrRange> getAppRange(uint32_t boundary) {
    if (boundary == 0) return std::nullopt;
    return AddrRange{0, boundary - 1};
}

AddrRange getStackRange(uint32_t boundary) {
    if (boundary > IMG_END_ADDR_MAX)
        throw kit::Error("Boundary address " + kit::hex_number(boundary) + " lies above the stack range end " +
                         kit::hex_number(IMG_END_ADDR_MAX));
    return {boundary, IMG_END_ADDR_MAX};
}

int64_t getMergeBinLen(uint32_t stackEndAddr) { return int64_t{stackEndAddr} + 1; }

// ---------------------------------------------------------------------------
// Build and run

namespace {

// Reads one image input into memory: its form told by its content, a text
// form read through a small buffer (read_image). For --out-elf (`keepElf`)
// the whole file is read instead and an ELF's bytes kept.
ImageFile readImageFile(const std::string& path, bool keepElf = false) {
    if (!keepElf) {
        kit::memmap::ImageInput input = kit::memmap::read_image(path);
        return {path, input.form, std::move(input.map), {}};
    }
    const kit::InputBytes bytes = kit::read_input(path);
    kit::memmap::ImageInput input = kit::memmap::parse_image(bytes.bytes(), path);
    ImageFile file{path, input.form, std::move(input.map), {}};
    if (file.form == kit::memmap::Form::Elf) file.elf.assign(bytes.bytes().begin(), bytes.bytes().end());
    return file;
}

bool exists(const std::string& path) {
    std::error_code error;
    return fs::exists(kit::path_from_utf8(path), error);
}

// A combined build reads -hex2 twice: as given, from the working directory,
// for the stack range file, and named from the project folder for the merge.
// When those are two files and one of them is missing, the plain "cannot
// open" would not say why the other one was not enough.
void requireBothStackReadings(const std::string& stackPath, const std::string& mergePath) {
    if (sameFile(stackPath, mergePath) || stackPath == mergePath) return;
    const bool stackThere = exists(stackPath);
    const bool mergeThere = exists(mergePath);
    if (stackThere == mergeThere) return;
    throw kit::Error("-hex2 '" + stackPath + "' is read from two places: '" + stackPath +
                     "' (the working directory, for the stack range file) and '" + mergePath +
                     "' (the project directory, for the merge); '" + (stackThere ? mergePath : stackPath) +
                     "' does not exist. An absolute -hex2 names one file for both");
}

// Reads every input the build takes into memory.
BuildInputs readInputs(const Options& options, std::optional<uint32_t> boundary) {
    BuildInputs inputs;
    inputs.boundary = boundary;
    const std::string imagePath = joined(options.projDir, *options.hexPath1);
    if (options.binaryType != BIN_TYPE_COMBINED) {
        inputs.image = readImageFile(imagePath, options.outElf.has_value());
        return inputs;
    }
    if (!boundary) throw kit::Error("Boundary file path and file name required!");
    getStackRange(*boundary);  // a boundary above the stack range is the first fault
    const std::string& stackPath = *options.hexPath2;
    inputs.stackRangePath = stackRangeFilePath(stackPath);
    const std::string mergePath = joined(options.projDir, stackPath);
    requireBothStackReadings(stackPath, mergePath);
    inputs.stack = readImageFile(stackPath);
    requireStackExtension(stackPath, inputs.stack->form);
    inputs.image = readImageFile(imagePath);
    if (!sameFile(stackPath, mergePath)) inputs.stackForMerge = readImageFile(mergePath);
    return inputs;
}

}  // namespace

int run(std::span<const std::string> args) {
    const Options options = parse_args(args);
    checkArguments(options);
    // The key argument, parsed once: a file or a PKCS#11 URI.
    std::optional<BuildKey> key;
    if (options.keyFile) key = BuildKey{parseKeySource(*options.keyFile)};
    checkDistinctFiles(options, key);
    const std::string imagePath = joined(options.projDir, options.output) + ".bin";
    if (options.output.size() > 4 && options.output.ends_with(".bin"))
        std::fputs(("imagewright: note: -o names the output without its extension: the image is '" + imagePath + "'\n")
                       .c_str(),
                   stderr);
    // SOURCE_DATE_EPOCH is checked on every run, before any input is read:
    // whether an image is signed is known only once it is built.
    const SigningTime time = signingTimeFromEnvironment();
    std::optional<uint32_t> boundary;
    if (options.bdFilePath) boundary = lookupBoundary(options.projType, *options.bdFilePath);

    // Read, build, write: every input is in memory before the build, and
    // every output is written at the end, all or nothing.
    BuildInputs inputs = readInputs(options, boundary);
    BuildOutputs outputs = buildOutputs(options, inputs, time, key);
    kit::write_files(outputs.files);

    if (options.verbose) {
        const HeaderReport decoded = decodeHeaderReport(outputs.image, imagePath);
        if (!decoded.error.empty()) throw kit::Exit{1, decoded.text, decoded.error + "\n"};
        const std::string& report = decoded.text;
        // A report larger than the output buffer is written through at once;
        // a failed write there leaves nothing for the final flush to report.
        if (std::fwrite(report.data(), 1, report.size(), stdout) != report.size())
            throw kit::Error("imagewright: error: cannot write to standard output");
    }
    return 0;
}

}  // namespace imagewright

#include "imagewright/imagewright_app.hpp"

#include <cstdio>
#include <filesystem>
#include <vector>

#include "oadimage/finishing.hpp"
#include "oadimage/headerReport.hpp"
#include "oadimage/imgBinUtil.hpp"
#include "keysource/signingKey.hpp"
#include "keysource/signingTime.hpp"
#include "imagewright/signUtil.hpp"
#include "cli/cli.hpp"
#include "platform/bytes.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "memmap/intelhex.hpp"
#include "platform/paths.hpp"
#include "platform/text.hpp"

namespace imagewright {

using namespace oad;

namespace fs = std::filesystem;
namespace hex = kit::memmap::intelhex;
using kit::memmap::MemoryMap;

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

// Signs the image bytes when they carry a security segment (or, built to be
// signed later, zeros its signing fields), then stores the CRC and writes the
// image file once: the end of every build flow.
void finishImage(std::vector<uint8_t>& image, const std::string& outputPath, const Options& options,
                 const SigningTime& time) {
    if (inMemory::isSecure(image, outputPath)) {
        if (options.signLater)
            clearSigningFields(image, outputPath);
        else if (!options.keyFile)
            throw kit::Error("Key file not specified for secure image!");
        else
            signImage(image, outputPath, *options.keyFile, time);
    }
    writeImage(image, outputPath);
}

// The single-image flow, on a HEX file already parsed into `map` (read once
// per run): the image bytes over the image's own range, the lengths and the
// type (`imgType`, unless the image is a stack image), the signature, the
// CRC, then one write. A step that fails writes nothing. Answers the image.
std::vector<uint8_t> buildSingleImage(const MemoryMap& map, const std::string& hexPath, const std::string& outputPath,
                                      int imgType, const Options& options, const SigningTime& time) {
    // The whole HEX file as a raw image: its lowest address is offset 0.
    std::vector<uint8_t> image = kit::memmap::to_binary(map, hexPath);

    // The image's range from its own header, grown to a multiple of 4.
    const int64_t start = inMemory::getImgStartAddr(image, outputPath);
    int64_t end = inMemory::getImgEndAddr(image, outputPath);
    if (end < start)
        throw kit::Error("'" + outputPath + "': image end address " + kit::hex_number(static_cast<uint64_t>(end)) +
                         " lies below its start address " + kit::hex_number(static_cast<uint64_t>(start)));
    const int64_t length = end - start + 1;
    if (length % 4 != 0) end = end - length % 4 + 4;

    // The HEX over exactly that range. Starting where the raw image starts,
    // it is the raw image cut or filled with 0xFF at its end, in place.
    if (static_cast<uint32_t>(start) == map.min_address())
        image.resize(static_cast<size_t>(end - start + 1), 0xFF);
    else
        image = map.to_binary(static_cast<uint32_t>(start), static_cast<uint32_t>(end));
    inMemory::updateImgLen(image, start, end, outputPath);
    if (imgType != BIN_TYPE_STACK_ONLY) inMemory::updateFileType(image, imgType, outputPath);
    finishImage(image, outputPath, options, time);
    return image;
}

// Writes the stack range file: the stack HEX (read into `stackMap`) over
// [boundary, IMG_END_ADDR_MAX], beside the stack HEX with ".hex" replaced by
// ".bin". Answers the stack image's start and end address read from it.
AddrRange getStackImgRange(const std::string& stackHexPath, uint32_t boundary, MemoryMap& stackMap) {
    const AddrRange stackRange = getStackRange(boundary);
    const std::string suffix = ".hex";
    if (stackHexPath.size() < suffix.size() ||
        stackHexPath.compare(stackHexPath.size() - suffix.size(), suffix.size(), suffix) != 0)
        throw kit::Error("Stack hex not valid");
    const std::string rangePath = kit::utf8_of(
        fs::absolute(kit::path_from_utf8(stackHexPath.substr(0, stackHexPath.size() - suffix.size()) + ".bin")));
    stackMap = hex::read(stackHexPath);
    const std::vector<uint8_t> range = stackMap.to_binary(stackRange.first, stackRange.second);
    kit::write_file(rangePath, range);
    return {inMemory::getImgStartAddr(range, rangePath), inMemory::getImgEndAddr(range, rangePath)};
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code error;
    bool same = fs::equivalent(kit::path_from_utf8(a), kit::path_from_utf8(b), error);
    return !error && same;
}

std::vector<uint8_t> buildCombined(const Options& options, uint32_t boundary, const SigningTime& time) {
    const std::string& stackHexPath = *options.hexPath2;
    const std::string stackMergePath = joined(options.projDir, stackHexPath);
    const std::string appHexPath = joined(options.projDir, *options.hexPath1);
    const std::string outputBase = joined(options.projDir, options.output);

    const auto appRange = getAppRange(boundary);

    // Stack range file.
    MemoryMap stackMap;
    const auto [stackStart, stackEnd] = getStackImgRange(stackHexPath, boundary, stackMap);

    // Application image, type 3.
    const MemoryMap appMap = hex::read(appHexPath);
    std::vector<uint8_t> appImage =
        buildSingleImage(appMap, appHexPath, outputBase + ".bin", BIN_TYPE_COMBINED, options, time);

    const int64_t mergedLen = getMergeBinLen(stackEnd);

    // The merge reads the stack HEX named from the project directory; when
    // that is the file already read, its map is used again.
    MemoryMap mergeStackMap;
    const MemoryMap* stackForMerge = &stackMap;
    if (!sameFile(stackHexPath, stackMergePath)) {
        mergeStackMap = hex::read(stackMergePath);
        stackForMerge = &mergeStackMap;
    }

    MemoryMap merged;
    try {
        if (appRange) merged = appMap.slice(appRange->first, appRange->second);
        merged.merge(stackForMerge->slice(stackStart, stackEnd));
        merged = merged.slice(0, stackEnd);
    } catch (const kit::Error&) {
        throw kit::Exit{1, "Fatal Error: FAILED merge due to overlap when merging\n", ""};
    }
    kit::write_file(outputBase + "_merged.hex", hex::to_text(merged));

    // The merged image: the merged HEX over 0 to the stack's end (computed
    // from the map just written, which is what that file holds).
    const std::string mergedPath = outputBase + "_merged.bin";
    std::vector<uint8_t> mergedImage = merged.to_binary(0, stackEnd);
    merged = {};
    inMemory::updateMergedImageLen(mergedImage, mergedLen, mergedPath);
    inMemory::updateFileType(mergedImage, BIN_TYPE_COMBINED, mergedPath);
    finishImage(mergedImage, mergedPath, options, time);
    return appImage;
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
        .set_help("First .hex file path (app/stack)");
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
        .set_help("Second .hex file name (app/stack)");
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
    parser.add({"-o", "--output"})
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
    return options;
}

void checkArguments(const Options& options) {
    const char* const missingHex2 = "Second hex file path and file name required!";
    const char* const missingBdf = "Boundary file path and file name required!";
    const char* const missingInput = "Missing input or output file";
    if (options.signLater && options.keyFile)
        throw kit::Error("-k and --sign-later exclude each other: sign now with the key, or later without one");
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
void checkDistinctFiles(const Options& options) {
    std::vector<kit::NamedFile> inputs = {{joined(options.projDir, *options.hexPath1), "-hex1"}};
    if (options.hexPath2) {
        inputs.push_back({*options.hexPath2, "-hex2"});
        inputs.push_back({joined(options.projDir, *options.hexPath2), "-hex2"});
    }
    if (options.bdFilePath) inputs.push_back({*options.bdFilePath, "-bdf"});
    if (options.keyFile) {
        const std::vector<kit::NamedFile> keyFiles = keyInputFiles(*options.keyFile, "-k");
        inputs.insert(inputs.end(), keyFiles.begin(), keyFiles.end());
    }
    const std::string outputBase = joined(options.projDir, options.output);
    std::vector<kit::NamedFile> outputs = {{outputBase + ".bin", "the image"}};
    if (options.binaryType == BIN_TYPE_COMBINED) {
        const std::string& stackHex = *options.hexPath2;
        if (stackHex.size() > 4 && stackHex.ends_with(".hex"))
            outputs.push_back({stackHex.substr(0, stackHex.size() - 4) + ".bin", "the stack range file"});
        outputs.push_back({outputBase + "_merged.hex", "the merged HEX"});
        outputs.push_back({outputBase + "_merged.bin", "the merged image"});
    }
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

std::vector<uint8_t> createAppStackBinfile(const Options& options, std::optional<uint32_t> boundary,
                                           const SigningTime& time) {
    if (options.binaryType == BIN_TYPE_COMBINED) {
        if (!boundary) throw kit::Error("Boundary file path and file name required!");
        return buildCombined(options, *boundary, time);
    }
    const std::string hexPath = joined(options.projDir, *options.hexPath1);
    const MemoryMap map = hex::read(hexPath);
    return buildSingleImage(map, hexPath, joined(options.projDir, options.output) + ".bin",
                            static_cast<int>(options.binaryType), options, time);
}

int run(std::span<const std::string> args) {
    const Options options = parse_args(args);
    checkArguments(options);
    checkDistinctFiles(options);
    // SOURCE_DATE_EPOCH is checked on every run, before the first file is
    // written: whether an image is signed is known only once its HEX is
    // converted, and a type 3 build writes the stack range file before that.
    const SigningTime time = signingTimeFromEnvironment();
    std::optional<uint32_t> boundary;
    if (options.bdFilePath) boundary = lookupBoundary(options.projType, *options.bdFilePath);
    const std::vector<uint8_t> image = createAppStackBinfile(options, boundary, time);
    if (options.verbose) {
        const HeaderReport decoded = decodeHeaderReport(image, joined(options.projDir, options.output) + ".bin");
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

// oadtool sbom: a CycloneDX 1.6 software bill of materials of a finished,
// signed image: the image itself (its hashes and header fields), what the
// link put into it (from GNU ld map files, folded into named components by a
// components file), and the compilers that built it (from ELF .comment
// sections).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli.hpp"
#include "oadtool/linkMap.hpp"

namespace oadtool {

struct Options;

struct SbomOptions {
    std::string image;                      // IMAGE
    std::vector<std::string> maps;          // --map, in order
    std::vector<std::string> elfs;          // --elf, in order
    std::optional<std::string> components;  // --components
    std::optional<std::string> name;        // --name
    std::optional<std::string> version;     // --version
    std::string output;                     // -o
};

// Gives `parser` the description, arguments and exit statuses of sbom,
// bound to `options.sbom`.
void buildSbom(kit::cli::Parser& parser, Options& options);

// Reads the inputs, builds the document and writes it whole.
int runSbom(const Options& options, const kit::cli::Parser& parser);

// One entry of a components file: the inputs of the link whose paths match
// `match` belong to the component it names.
struct ComponentRule {
    std::string match;
    std::string name;
    std::string version;
    std::optional<std::string> purl;
    std::optional<std::string> licenses;  // one SPDX license expression
    std::optional<std::string> supplier;
    std::optional<std::string> cpe;
};

// Reads a components file: a JSON list of objects with "match", "name" and
// "version" (strings), and optionally "purl", "supplier", "cpe" (strings)
// and "licenses" (an SPDX expression, or a list of them that all apply).
// Anything else is a kit::Error naming `name` and the entry.
std::vector<ComponentRule> readComponentsFile(std::span<const uint8_t> bytes, const std::string& name);

// Whether `path` matches the glob `pattern`: "*" matches any characters but
// "/", "**" any characters, "?" one character but "/". A pattern without a
// "/" is matched against the path's file name alone. Paths are compared
// after "\" has become "/" and "." and ".." steps are resolved.
bool globMatch(std::string_view pattern, std::string_view path);

// The compilers an ELF file names in its .comment section: each distinct
// NUL-terminated text there, in order ("GCC: (15:12.2.rel1-1) 12.2.1
// 20221205"). A file that is not ELF, or whose .comment lies outside it, is
// a kit::Error naming `name`; a file without .comment names none.
std::vector<std::string> elfCompilers(std::span<const uint8_t> bytes, const std::string& name);

// Everything the document is made of, read.
struct SbomInput {
    std::span<const uint8_t> image;
    std::string imagePath;  // for the default name and messages
    std::vector<LinkMap> maps;
    std::vector<ComponentRule> rules;
    std::string rulesName;               // the components file, for its warnings
    std::vector<std::string> compilers;  // .comment texts of every --elf
    std::optional<std::string> name;     // default: the image's file name without extension
    std::optional<std::string> version;  // default: softVer as hexadecimal
    int64_t timestamp = 0;               // metadata.timestamp, seconds since the epoch
};

struct SbomDocument {
    std::string text;                   // the JSON document, with a final line break
    std::vector<std::string> warnings;  // a components-file entry that matched nothing
};

// The document of a signed (or unsecured) image. An image that carries a
// security segment but is not signed yet is a kit::Error: the SBOM names the
// image as shipped.
SbomDocument makeSbom(const SbomInput& input);

}  // namespace oadtool

// imagewright: turns the image of a firmware application or stack (Intel
// HEX, S-record, @-address text or ELF) into an OAD image. Command line,
// argument checks, boundary lookup, and the run: read every input, build
// (build.hpp), write every output all or nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cli/cli.hpp"

namespace imagewright {

inline constexpr const char* VERSION_TEXT = "imagewright 2.1.2";

struct Options {
    std::string projType;
    std::string projDir;
    long long binaryType = 0;
    bool verbose = false;
    // Options that were not given, or given without a value (or an empty
    // one), are empty.
    std::optional<std::string> hexPath1;
    std::optional<std::string> bdFilePath;
    std::optional<std::string> hexPath2;
    std::optional<std::string> keyFile;  // a PEM key file or a PKCS#11 URI
    bool signLater = false;              // --sign-later: secure images left unsigned
    std::string output;
    // The finished image in other forms, beside the binary.
    std::optional<std::string> outHex;
    std::optional<std::string> outSrec;
    std::optional<std::string> outElf;  // types 0, 1, 2 and 7, from an ELF input
};

// The program's command-line parser, bound to `options`, which must outlive
// it.
kit::cli::Parser build_parser(Options& options);

// Parses the command line (without the program name). Help, version and
// usage errors end the run through kit::Exit.
Options parse_args(std::span<const std::string> args);

// The whole run: checks, SOURCE_DATE_EPOCH, boundary lookup, every input
// read into memory, the build step, the outputs written all or nothing, the
// report. Prints the report on standard output; faults are thrown as
// kit::Error (or kit::Exit).
int run(std::span<const std::string> args);

// Checks what the image type needs; throws the first failing test's message.
void checkArguments(const Options& options);

// Boundary files. The iar form holds "<token> TAVRO_STACK0_START=<hex>" lines;
// the zelo form a line "--define=TAVRO_STACK0_START=<hex>".
// getBoundary / getBoundary_ZELO give the value text, getAddress /
// getAddress_ZELO the address it reads as.
std::string getBoundary(const std::string& bdFilePath, const std::string& key);
uint32_t getAddress(const std::string& bdFilePath);
std::string getBoundary_ZELO(const std::string& bdFilePath);
uint32_t getAddress_ZELO(const std::string& bdFilePath);
// The boundary lookup that `projType` selects.
uint32_t lookupBoundary(const std::string& projType, const std::string& bdFilePath);
// A boundary value as a hexadecimal number: white space around it ignored,
// "0x"/"0X" allowed, at most 32 bits.
uint32_t parseBoundaryValue(const std::string& value, const std::string& bdFilePath);

// Combined builds (type 3). Ranges are inclusive.
using AddrRange = std::pair<uint32_t, uint32_t>;
std::optional<AddrRange> getAppRange(uint32_t boundary);  // empty when the boundary is 0
AddrRange getStackRange(uint32_t boundary);
int64_t getMergeBinLen(uint32_t stackEndAddr);

}  // namespace imagewright

// oadtool: reports, verifies and signs OAD images, and makes and exports
// signing keys. The command line is a table of subcommands (oadtool.cpp);
// each subcommand keeps its options, its exit statuses and its run in a file
// of its own: info.*, verify.*, prepare.*, attach.*, sign.*, keygen.* and
// pubkey.*; the release evidence: sbom.*, attest.* and the checks verify
// runs on them.
#pragma once

#include <span>
#include <string>

#include "oadtool/attach.hpp"
#include "oadtool/attest.hpp"
#include "oadtool/info.hpp"
#include "oadtool/keygen.hpp"
#include "oadtool/prepare.hpp"
#include "oadtool/pubkey.hpp"
#include "oadtool/sbom.hpp"
#include "oadtool/sign.hpp"
#include "oadtool/verify.hpp"
#include "cli/cli.hpp"

namespace oadtool {

inline constexpr const char* VERSION_TEXT = "oadtool 1.0.0";

// The command line as parsed: the subcommand chosen, and the options of
// each subcommand.
struct Options {
    std::string command;  // "info", "verify", "prepare", "attach", "sign", "keygen", "pubkey", "sbom" or "attest"
    InfoOptions info;
    VerifyOptions verify;
    PrepareOptions prepare;
    AttachOptions attach;
    SignOptions sign;
    KeygenOptions keygen;
    PubkeyOptions pubkey;
    SbomOptions sbom;
    AttestOptions attest;
};

// One subcommand: its name and its line in the program's help, the function
// that gives its own parser (`parser`) its description, arguments and exit
// statuses, bound to `options`, and its run over the parsed options. The run
// gets its own parser for the usage errors it finds after parsing; it returns
// the exit status, and ends through kit::Exit or kit::Error otherwise.
struct Subcommand {
    const char* name;
    const char* help;
    void (*build)(kit::cli::Parser& parser, Options& options);
    int (*run)(const Options& options, const kit::cli::Parser& parser);
};

// The parser of the program and its subcommands, bound to `options`, which
// must outlive it.
kit::cli::Parser build_parser(Options& options);

// The whole run on `args` (without the program name). Returns the exit
// status; help, version and usage errors end it through kit::Exit, inputs
// that cannot be used through kit::Error with status 3.
int run(std::span<const std::string> args);

}  // namespace oadtool

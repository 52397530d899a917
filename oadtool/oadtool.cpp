#include "oadtool/oadtool.hpp"

#include <cstdio>
#include <vector>

#include "oadimage/signing.hpp"
#include "oadtool/info.hpp"
#include "oadtool/verify.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"

namespace oadtool {

namespace {

const char* const EXIT_STATUSES =
    "exit status:\n"
    "  0  success: the report was printed, or every check passed\n"
    "  1  the image failed a check, or its report stopped at a record it cannot decode\n"
    "  2  usage error\n"
    "  3  an input could not be read or is not usable: a missing or unreadable image or key file, a key that is "
    "not on P-256, a key file that is none of the accepted forms\n";
const char* const INFO_EXIT_STATUSES =
    "exit status:\n"
    "  0  the report was printed\n"
    "  1  the report stopped at a record it cannot decode (what decoded is printed)\n"
    "  2  usage error\n"
    "  3  the image could not be read\n";
const char* const VERIFY_EXIT_STATUSES =
    "exit status:\n"
    "  0  every check passed\n"
    "  1  the image failed a check\n"
    "  2  usage error\n"
    "  3  an input could not be read or is not usable: a missing or unreadable image or key file, a key that is "
    "not on P-256, a key file that is none of the accepted forms\n";

// Runs `body`, whose errors are inputs that cannot be used: status 3.
template <class Body>
auto asInput(Body body) {
    try {
        return body();
    } catch (const kit::Error& error) {
        throw kit::Error(error.what(), STATUS_INPUT);
    }
}

void writeOut(const std::string& text) {
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size())
        throw kit::Error("cannot write to standard output");
}

int info(const Options& options) {
    const kit::InputBytes image = asInput([&] { return kit::read_input(options.image); });
    const InfoReport report = infoReport(image.bytes(), options.image, options.json);
    // What decoded goes to standard output, then the error to standard error.
    if (!report.error.empty()) throw kit::Exit{STATUS_FAILED, report.out, "oadtool: error: " + report.error + "\n"};
    writeOut(report.out);
    return STATUS_OK;
}

int verify(const Options& options, const kit::cli::Parser& parser) {
    VerifyRequest request;
    if (options.imageId) {
        request.imageId = parseImageId(*options.imageId);
        if (!request.imageId) {
            for (const auto& sub : parser.subcommands())
                if (sub.name == "verify")
                    sub.parser->fail("argument --image-id: '" + *options.imageId +
                                     "' is neither 8 characters nor 0x and 16 hexadecimal digits");
        }
    }
    // Both inputs are loaded before any check runs, so an input that cannot
    // be used ends the run with no check line.
    const kit::InputBytes image = asInput([&] { return kit::read_input(options.image); });
    oad::EcKey key;
    if (options.key) key = asInput([&] { return oad::loadPublicKey(*options.key); });

    request.image = image.bytes();
    request.name = options.image;
    request.key = key.get();
    request.requireSignature = options.requireSignature;
    const std::vector<CheckResult> results = verifyImage(request);
    const std::string out = options.json ? jsonText(verifyJson(results, options.image)) : verifyText(results);
    const size_t failed = failedChecks(results);
    if (failed == 0) {
        writeOut(out);
        return STATUS_OK;
    }
    // The report is the output; standard error says in one line that the
    // image failed, for logs that keep only that.
    throw kit::Exit{
        STATUS_FAILED, out,
        "oadtool: '" + options.image + "' failed " + std::to_string(failed) + (failed == 1 ? " check\n" : " checks\n")};
}

}  // namespace

kit::cli::Parser build_parser(Options& options) {
    kit::cli::Parser parser("oadtool",
                            "Report and verify OAD images: the header and segments of an image, and the checks "
                            "that a finished image of the kit passes.");
    parser.add_version({"--version"}, VERSION_TEXT);
    parser.set_subcommands("command", "", true);
    parser.bind_subcommand(options.command);
    parser.set_epilog(EXIT_STATUSES);

    const std::string infoHelp = "print the header and segments of an image";
    kit::cli::Parser& info = parser.add_subcommand(
        "info", infoHelp,
        "Print the header and segments of an OAD image as the tables that imagewright --verbose prints, or as one "
        "JSON document.");
    info.add({"IMAGE"}).bind(options.image).set_help("the OAD image file");
    info.add({"--json"}).bind(options.json).set_help("print one JSON document instead of the tables");
    info.set_epilog(INFO_EXIT_STATUSES);

    const std::string verifyHelp = "check that an image is sound: lengths, segments, addresses, CRC and signature";
    kit::cli::Parser& verify = parser.add_subcommand(
        "verify", verifyHelp,
        "Check that an OAD image is sound: the header, len against the file size, the segment chain, the image "
        "segment, imgEndAddr, the CRC, and for a security segment its length, its signInfo and its signature. "
        "One line per check (ok, FAILED or not checked), then the verdict.");
    verify.add({"IMAGE"}).bind(options.image).set_help("the OAD image file");
    verify.add({"--key"})
        .bind(options.key)
        .set_metavar("KEYFILE")
        .set_help(
            "the signer's key: a PEM public key, a PEM private key (its public half is used) or a 64-byte raw X||Y "
            "file; without it signInfo and the signature are not checked");
    verify.add({"--require-signature"})
        .bind(options.requireSignature)
        .set_help("fail unless the image has a security segment and a key is given to check its signature with");
    verify.add({"--image-id"})
        .bind(options.imageId)
        .set_metavar("TEXT")
        .set_help(
            "the imgID the image must carry: 8 characters, or 0x and 16 hexadecimal digits (the bytes in "
            "file order)");
    verify.add({"--json"}).bind(options.json).set_help("print one JSON document instead of the lines");
    verify.set_epilog(VERIFY_EXIT_STATUSES);
    return parser;
}

int run(std::span<const std::string> args) {
    Options options;
    const kit::cli::Parser parser = build_parser(options);
    parser.parse(args);
    try {
        return options.command == "info" ? info(options) : verify(options, parser);
    } catch (const kit::Error& error) {
        throw kit::Error(std::string("oadtool: error: ") + error.what(), error.status());
    }
}

}  // namespace oadtool

/*
 * Ties the subcommands into one program. A table pairs the name and help line of each with its
 * build and run functions; build_parser registers the rows, and run parses the arguments and calls
 * the row whose name was chosen. The parser writes into an Options object that run owns, so the
 * chosen subcommand finds its values there.
 */
#include "oadtool/oadtool.hpp"

#include "platform/error.hpp"

namespace oadtool {

namespace {

// Summarises the statuses across the subcommands; each one's own help gives its narrower list, so
// a change there may need one here too.
const char* const EXIT_STATUSES =
    "exit status:\n"
    "  0  success: the report was printed, every check passed, the image was prepared or signed, the key, SBOM or "
    "attestation was written\n"
    "  1  the image failed a check, its report stopped at a record it cannot decode, a signature failed attach's "
    "checks, or an output could not be written\n"
    "  2  usage error\n"
    "  3  an input could not be read or is not usable: a missing or unreadable image or key file, a key that is "
    "not on P-256, a key file that is none of the accepted forms, an image without a security segment to sign, a "
    "bad SOURCE_DATE_EPOCH\n";

// The subcommands, in the order the help lists them. A new subcommand is a
// row here and a file of its own.
const Subcommand SUBCOMMANDS[] = {
    {"info", "print the header and segments of an image", buildInfo, runInfo},
    {"verify", "check that an image is sound: lengths, segments, addresses, CRC and signature", buildVerify, runVerify},
    {"prepare", "stamp an image for an external signer and write what it must sign", buildPrepare, runPrepare},
    {"attach", "check an external signature and put it into a prepared image", buildAttach, runAttach},
    {"sign", "sign an image in place with a key file, a PKCS#11 token or a signer program", buildSign, runSign},
    {"keygen", "make a new P-256 signing key, in a file or in a PKCS#11 token", buildKeygen, runKeygen},
    {"pubkey", "export the public key of a key file or token as PEM, raw X||Y, C source or signer info", buildPubkey,
     runPubkey},
    {"sbom", "write a CycloneDX SBOM of a signed image: what the link put into it, from GNU ld map files", buildSbom,
     runSbom},
    {"attest", "write signed build provenance of an image: a DSSE envelope of an in-toto SLSA statement", buildAttest,
     runAttest},
};

}  // namespace

kit::cli::Parser build_parser(Options& options) {
    kit::cli::Parser parser("oadtool",
                            "Report, verify and sign OAD images: the header and segments of an image, the checks "
                            "that a finished image of the kit passes, signing with a key held elsewhere, and the "
                            "keys themselves.");
    parser.add_version({"--version"}, VERSION_TEXT);
    parser.set_subcommands("command", "", true);
    parser.bind_subcommand(options.command);
    parser.set_epilog(EXIT_STATUSES);
    // Rows are registered in table order, and run depends on that when it uses a parser's index to
    // find its row.
    for (const Subcommand& subcommand : SUBCOMMANDS)
        subcommand.build(parser.add_subcommand(subcommand.name, subcommand.help), options);
    return parser;
}

int run(std::span<const std::string> args) {
    Options options;
    // Declared after `options`, so the parser is destroyed first and its bindings never outlive
    // their target.
    const kit::cli::Parser parser = build_parser(options);
    // Stands outside the try block, so what parsing throws does not receive the prefix added
    // below.
    parser.parse(args);
    // The program parser's subcommands are the rows of the table, in order.
    const auto& parsers = parser.subcommands();
    try {
        // The same index serves both lists: if the third parser matches, SUBCOMMANDS[2] runs and
        // receives that parser for its late usage errors.
        for (size_t i = 0; i < parsers.size(); ++i)
            if (parsers[i].name == options.command) return SUBCOMMANDS[i].run(options, *parsers[i].parser);
        throw kit::Error("no subcommand " + options.command);
    } catch (const kit::Error& error) {
        // Adds the program's name to the message and hands the status on, so the exit status the
        // subcommand chose is kept.
        throw kit::Error(std::string("oadtool: error: ") + error.what(), error.status());
    }
}

}  // namespace oadtool

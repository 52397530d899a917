/*
 * Declares the command line of prepare, checks the rules that concern several arguments together,
 * and hands the work to prepareImage. runPrepare makes these checks before prepareImage is called,
 * so a usage error leaves the image and the outputs untouched. The outcome has three forms: a
 * plain status 0, a status 0 with a warning when an old signature was replaced, or an exception
 * from a failed step.
 */
#include "oadtool/prepare.hpp"

#include "oadtool/externalSigning.hpp"
#include "oadtool/oadtool.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"

namespace oadtool {

namespace {

const char* const EXIT_STATUSES =
    "exit status:\n"
    "  0  the image was prepared and the outputs written\n"
    "  1  the image or an output could not be written; the image is then as it was, and no message or digest "
    "file of this run is left\n"
    "  2  usage error, no output asked for included\n"
    "  3  an input could not be read or is not usable: the image or key file, an image without a security segment "
    "of 85 bytes or with a broken segment chain, a bad SOURCE_DATE_EPOCH; nothing is written then\n";

}  // namespace

void buildPrepare(kit::cli::Parser& parser, Options& options) {
    // The arguments are bound to the caller's Options through this reference, and runPrepare reads
    // the values back from there.
    PrepareOptions& prepare = options.prepare;
    parser.set_description(
        "Prepare an OAD image for signing with a key held elsewhere (an HSM, a signing service): write the time "
        "stamp (SOURCE_DATE_EPOCH when set, else the current time) and the key's signer info into the security "
        "segment and store the CRC, then write the signed message and/or its SHA-256 digest for the signer. "
        "Finish with attach.");
    parser.add({"IMAGE"})
        .bind(prepare.image)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_help("the OAD image file, changed in place");
    parser.add({"--key"})
        .bind(prepare.key)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("PUBKEY")
        .set_required()
        .set_help(SIGNER_KEY_HELP);
    parser.add({"--message-out"})
        .bind(prepare.messageOut)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("FILE")
        .set_help("write the signed message here (for openssl dgst -sign, or a signer that hashes itself)");
    parser.add({"--digest-out"})
        .bind(prepare.digestOut)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("FILE")
        .set_help("write the 32-byte SHA-256 digest of the signed message here (for openssl pkeyutl -sign)");
    parser.set_epilog(EXIT_STATUSES);
}

int runPrepare(const Options& options, const kit::cli::Parser& parser) {
    const PrepareOptions& prepare = options.prepare;
    // Either output is enough and both may be given, so neither is marked as required above and
    // the rule is tested after parsing.
    if (!prepare.messageOut && !prepare.digestOut)
        parser.fail("one of the arguments --message-out --digest-out is required");
    // Must run before prepareImage, which writes the side files first and the image last. If
    // --message-out named the image, the message would be written over it and then the image over
    // the message, leaving no message. An output that wasn't asked for is passed as an empty path.
    // Reading *prepare.key relies on --key being required.
    kit::require_distinct_outputs(
        {{prepare.image, "IMAGE"}, {*prepare.key, "--key"}},
        {{prepare.messageOut.value_or(""), "--message-out"}, {prepare.digestOut.value_or(""), "--digest-out"}},
        kit::STATUS_USAGE);
    // True means that the image carried a signature before. The work is complete by then, so the
    // exception is no failure: it carries status 0 and serves to put the warning on standard
    // error.
    if (prepareImage({prepare.image, *prepare.key, prepare.messageOut, prepare.digestOut}))
        throw kit::Exit{kit::STATUS_OK, "",
                        "oadtool: warning: '" + prepare.image +
                            "' was signed; its old signature no longer applies: attach the new one\n"};
    return kit::STATUS_OK;
}

}  // namespace oadtool

/*
 * Declares the command line of attach and passes the parsed values on to attachSignature.
 * buildAttach binds the arguments to the fields of options.attach, so parsing fills the same
 * object that runAttach reads afterwards. Failures leave runAttach as exceptions from
 * attachSignature, and so reaching the return means that the checks passed and the image was
 * written.
 */
#include "oadtool/attach.hpp"

#include "oadtool/externalSigning.hpp"
#include "oadtool/oadtool.hpp"
#include "platform/error.hpp"

namespace oadtool {

namespace {

const char* const EXIT_STATUSES =
    "exit status:\n"
    "  0  the signature was checked and attached\n"
    "  1  the signature failed a check (the image was prepared for another key, or the signature is not one of the "
    "image's signed message as it stands), or the image could not be written\n"
    "  2  usage error\n"
    "  3  an input could not be read or is not usable: the image, signature or key file, a signature file of "
    "neither form, an image without a security segment of 85 bytes; the image is untouched then\n";

}  // namespace

void buildAttach(kit::cli::Parser& parser, Options& options) {
    // A reference, not a copy: the bindings made below must point into the caller's Options, which
    // has to outlive the parser.
    AttachOptions& attach = options.attach;
    parser.set_description(
        "Check a signature made over what prepare wrote, against the key's signer info in the image and against "
        "the image's signed message as it stands, then write it into the security segment and store the CRC. "
        "Nothing is written unless every check passes. \"sign.bin\" is not written.");
    parser.add({"IMAGE"})
        .bind(attach.image)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_help("the prepared OAD image file, changed in place");
    parser.add({"--signature"})
        .bind(attach.signature)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("SIG")
        .set_required()
        .set_help("the signature: 64 raw bytes r||s, or DER as openssl pkeyutl -sign and openssl dgst -sign write it");
    parser.add({"--key"})
        .bind(attach.key)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("PUBKEY")
        .set_required()
        .set_help(SIGNER_KEY_HELP);
    parser.set_epilog(EXIT_STATUSES);
}

int runAttach(const Options& options, const kit::cli::Parser&) {
    const AttachOptions& attach = options.attach;
    // Dereferencing key relies on set_required above: a command line without --key has to end in
    // parsing, because reading an empty optional is undefined behaviour. The signature path is a
    // plain string and needs no such step.
    attachSignature({attach.image, attach.signature, *attach.key});
    return kit::STATUS_OK;
}

}  // namespace oadtool

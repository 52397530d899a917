#include "oadtool/oadtool.hpp"

#include <algorithm>
#include <iterator>
#include <vector>

#include "oadimage/signing.hpp"
#include "oadtool/externalSigning.hpp"
#include "oadtool/info.hpp"
#include "oadtool/keys.hpp"
#include "oadtool/verify.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"

namespace oadtool {

namespace {

const char* const EXIT_STATUSES =
    "exit status:\n"
    "  0  success: the report was printed, every check passed, the image was prepared or signed, the key was "
    "written\n"
    "  1  the image failed a check, its report stopped at a record it cannot decode, a signature failed attach's "
    "checks, or an output could not be written\n"
    "  2  usage error\n"
    "  3  an input could not be read or is not usable: a missing or unreadable image or key file, a key that is "
    "not on P-256, a key file that is none of the accepted forms, an image without a security segment to sign, a "
    "bad SOURCE_DATE_EPOCH\n";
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

const char* const PREPARE_EXIT_STATUSES =
    "exit status:\n"
    "  0  the image was prepared and the outputs written\n"
    "  1  the image or an output could not be written\n"
    "  2  usage error, no output asked for included\n"
    "  3  an input could not be read or is not usable: the image or key file, an image without a security segment "
    "of 85 bytes or with a broken segment chain, a bad SOURCE_DATE_EPOCH; nothing is written then\n";
const char* const ATTACH_EXIT_STATUSES =
    "exit status:\n"
    "  0  the signature was checked and attached\n"
    "  1  the signature failed a check (the image was prepared for another key, or the signature is not one of the "
    "image's signed message as it stands), or the image could not be written\n"
    "  2  usage error\n"
    "  3  an input could not be read or is not usable: the image, signature or key file, a signature file of "
    "neither form, an image without a security segment of 85 bytes; the image is untouched then\n";
const char* const KEYGEN_EXIT_STATUSES =
    "exit status:\n"
    "  0  the key file was written and its signer info printed\n"
    "  1  the key file could not be created (it exists already, for instance) or written\n"
    "  2  usage error\n";
const char* const PUBKEY_EXIT_STATUSES =
    "exit status:\n"
    "  0  the public key was written\n"
    "  1  the output could not be written\n"
    "  2  usage error\n"
    "  3  the key file could not be read or is not usable\n";

const kit::cli::Parser& subcommandParser(const kit::cli::Parser& parser, const std::string& name) {
    for (const auto& sub : parser.subcommands())
        if (sub.name == name) return *sub.parser;
    throw kit::Error("no subcommand " + name);
}

int info(const Options& options) {
    const kit::InputBytes image = asInput([&] { return kit::read_input(options.image); });
    // What decoded goes to standard output as it is decoded, in pieces of
    // 64 KiB, then the error to standard error.
    std::string pending;
    auto flush = [&] {
        kit::write_standard_output(pending);
        pending.clear();
    };
    const std::string error = writeInfo(image.bytes(), options.image, options.json, [&](std::string_view text) {
        pending += text;
        if (pending.size() >= 64 * 1024) flush();
    });
    flush();
    if (!error.empty()) throw kit::Exit{STATUS_FAILED, "", "oadtool: error: " + error + "\n"};
    return STATUS_OK;
}

int verify(const Options& options, const kit::cli::Parser& parser) {
    VerifyRequest request;
    if (options.imageId) {
        request.imageId = parseImageId(*options.imageId);
        if (!request.imageId)
            subcommandParser(parser, "verify")
                .fail("argument --image-id: '" + *options.imageId +
                      "' is neither 8 characters nor 0x and 16 hexadecimal digits");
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
        kit::write_standard_output(out);
        return STATUS_OK;
    }
    // The report is the output; standard error says in one line that the
    // image failed, for logs that keep only that.
    throw kit::Exit{
        STATUS_FAILED, out,
        "oadtool: '" + options.image + "' failed " + std::to_string(failed) + (failed == 1 ? " check\n" : " checks\n")};
}

int prepare(const Options& options, const kit::cli::Parser& parser) {
    if (!options.messageOut && !options.digestOut)
        subcommandParser(parser, "prepare").fail("one of the arguments --message-out --digest-out is required");
    kit::require_distinct_outputs(
        {{options.image, "IMAGE"}, {*options.key, "--key"}},
        {{options.messageOut.value_or(""), "--message-out"}, {options.digestOut.value_or(""), "--digest-out"}},
        STATUS_USAGE);
    prepareImage({options.image, *options.key, options.messageOut, options.digestOut});
    return STATUS_OK;
}

int attach(const Options& options) {
    attachSignature({options.image, options.signature, *options.key});
    return STATUS_OK;
}

int keygen(const Options& options) {
    kit::write_standard_output(generateKeyFile(*options.output) + "\n");
    return STATUS_OK;
}

int pubkey(const Options& options, const kit::cli::Parser& parser) {
    if (std::find(std::begin(PUBKEY_FORMATS), std::end(PUBKEY_FORMATS), options.format) == std::end(PUBKEY_FORMATS))
        subcommandParser(parser, "pubkey")
            .fail("argument --format: invalid choice: '" + options.format + "' (choose from 'pem', 'raw', 'c', " +
                  "'signinfo')");
    kit::require_distinct_outputs({{options.keyFile, "KEYFILE"}}, {{options.output.value_or(""), "--output"}},
                                  STATUS_USAGE);
    const oad::EcKey key = asInput([&] { return oad::loadPublicKey(options.keyFile); });
    const std::vector<uint8_t> bytes = publicKeyIn(key.get(), options.format);
    if (options.output)
        kit::write_file(*options.output, bytes);
    else
        kit::write_standard_output(std::string(bytes.begin(), bytes.end()));
    return STATUS_OK;
}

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

    const std::string infoHelp = "print the header and segments of an image";
    kit::cli::Parser& info = parser.add_subcommand(
        "info", infoHelp,
        "Print the header and segments of an OAD image as the tables that imagewright --verbose prints, or as one "
        "JSON document.");
    info.add({"IMAGE"}).bind(options.image).set_value_kind(kit::cli::ValueKind::Path).set_help("the OAD image file");
    info.add({"--json"}).bind(options.json).set_help("print one JSON document instead of the tables");
    info.set_epilog(INFO_EXIT_STATUSES);

    const std::string verifyHelp = "check that an image is sound: lengths, segments, addresses, CRC and signature";
    kit::cli::Parser& verify = parser.add_subcommand(
        "verify", verifyHelp,
        "Check that an OAD image is sound: the header, len against the file size, the segment chain, the image "
        "segment, imgEndAddr, the CRC, and for a security segment its length, its signInfo and its signature. "
        "One line per check (ok, FAILED or not checked), then the verdict.");
    verify.add({"IMAGE"}).bind(options.image).set_value_kind(kit::cli::ValueKind::Path).set_help("the OAD image file");
    verify.add({"--key"})
        .bind(options.key)
        .set_value_kind(kit::cli::ValueKind::Path)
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

    const std::string keyHelp =
        "the signer's public key: a PEM public key, a PEM private key (its public half is used) or a 64-byte raw "
        "X||Y file";
    kit::cli::Parser& prepare = parser.add_subcommand(
        "prepare", "stamp an image for an external signer and write what it must sign",
        "Prepare an OAD image for signing with a key held elsewhere (an HSM, a signing service): write the time "
        "stamp (SOURCE_DATE_EPOCH when set, else the current time) and the key's signer info into the security "
        "segment and store the CRC, then write the signed message and/or its SHA-256 digest for the signer. "
        "Finish with attach.");
    prepare.add({"IMAGE"})
        .bind(options.image)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_help("the OAD image file, changed in place");
    prepare.add({"--key"})
        .bind(options.key)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("PUBKEY")
        .set_required()
        .set_help(keyHelp);
    prepare.add({"--message-out"})
        .bind(options.messageOut)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("FILE")
        .set_help("write the signed message here (for openssl dgst -sign, or a signer that hashes itself)");
    prepare.add({"--digest-out"})
        .bind(options.digestOut)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("FILE")
        .set_help("write the 32-byte SHA-256 digest of the signed message here (for openssl pkeyutl -sign)");
    prepare.set_epilog(PREPARE_EXIT_STATUSES);

    kit::cli::Parser& attach = parser.add_subcommand(
        "attach", "check an external signature and put it into a prepared image",
        "Check a signature made over what prepare wrote, against the key's signer info in the image and against "
        "the image's signed message as it stands, then write it into the security segment and store the CRC. "
        "Nothing is written unless every check passes. \"sign.bin\" is not written.");
    attach.add({"IMAGE"})
        .bind(options.image)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_help("the prepared OAD image file, changed in place");
    attach.add({"--signature"})
        .bind(options.signature)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("SIG")
        .set_required()
        .set_help("the signature: 64 raw bytes r||s, or DER as openssl pkeyutl -sign and openssl dgst -sign write it");
    attach.add({"--key"})
        .bind(options.key)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("PUBKEY")
        .set_required()
        .set_help(keyHelp);
    attach.set_epilog(ATTACH_EXIT_STATUSES);

    kit::cli::Parser& keygen = parser.add_subcommand(
        "keygen", "make a new P-256 signing key",
        "Make a new EC P-256 private key and write it as unencrypted PEM (SEC 1, \"EC PRIVATE KEY\", the form "
        "imagewright -k loads) to a new file that only its owner may read (mode 0600); an existing file is never "
        "replaced. Prints the key's signer info.");
    keygen.add({"-o", "--output"})
        .bind(options.output)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("KEY.pem")
        .set_required()
        .set_help("the new key file; it must not exist");
    keygen.set_epilog(KEYGEN_EXIT_STATUSES);

    kit::cli::Parser& pubkey = parser.add_subcommand(
        "pubkey", "export the public key of a key file as PEM, raw X||Y, C source or signer info",
        "Write the public key of a key file: as PEM (pem), as the 64 raw bytes X||Y a bootloader keeps (raw), as "
        "a C array of those bytes with the signer info in a comment (c), or as the signer info alone (signinfo).");
    pubkey.add({"KEYFILE"})
        .bind(options.keyFile)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_help("a PEM private or public P-256 key, or a 64-byte raw X||Y file");
    pubkey.add({"--format"})
        .bind(options.format)
        .set_suggestions({std::begin(PUBKEY_FORMATS), std::end(PUBKEY_FORMATS)})
        .set_metavar("{pem,raw,c,signinfo}")
        .set_default("pem")
        .set_help("the form to write (default: pem)");
    pubkey.add({"-o", "--output"})
        .bind(options.output)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("FILE")
        .set_help("write to this file instead of standard output");
    pubkey.set_epilog(PUBKEY_EXIT_STATUSES);
    return parser;
}

int run(std::span<const std::string> args) {
    Options options;
    const kit::cli::Parser parser = build_parser(options);
    parser.parse(args);
    try {
        if (options.command == "info") return info(options);
        if (options.command == "verify") return verify(options, parser);
        if (options.command == "prepare") return prepare(options, parser);
        if (options.command == "attach") return attach(options);
        if (options.command == "keygen") return keygen(options);
        return pubkey(options, parser);
    } catch (const kit::Error& error) {
        throw kit::Error(std::string("oadtool: error: ") + error.what(), error.status());
    }
}

}  // namespace oadtool

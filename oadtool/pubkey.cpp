#include "oadtool/pubkey.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "oadtool/keys.hpp"
#include "oadtool/oadtool.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"

namespace oadtool {

using namespace oad;

namespace {

const char* const EXIT_STATUSES =
    "exit status:\n"
    "  0  the public key was written\n"
    "  1  the output could not be written\n"
    "  2  usage error\n"
    "  3  the key file could not be read or is not usable\n";

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The 64 bytes as C initialisers, 8 to a line, X and Y under their own
// comments.
std::string cArray(const RawPublicKey& raw, const SignerInfo& info) {
    std::string text =
        "/* OAD image signer: EC P-256 public key, X then Y, each 32 bytes, most\n"
        " * significant byte first. signInfo " +
        signerInfoText(info) +
        " */\n"
        "#include <stdint.h>\n"
        "\n"
        "static const uint8_t oad_signer_public_key[64] = {\n";
    for (size_t i = 0; i < raw.size(); ++i) {
        if (i % 32 == 0) text += i == 0 ? "    /* X */\n" : "    /* Y */\n";
        if (i % 8 == 0) text += "    ";
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02x", raw[i]);
        text += byte;
        text += i + 1 == raw.size() ? "\n" : i % 8 == 7 ? ",\n" : ", ";
    }
    return text + "};\n";
}

}  // namespace

void buildPubkey(kit::cli::Parser& parser, Options& options) {
    PubkeyOptions& pubkey = options.pubkey;
    parser.set_description(
        "Write the public key of a key file: as PEM (pem), as the 64 raw bytes X||Y a bootloader keeps (raw), as "
        "a C array of those bytes with the signer info in a comment (c), or as the signer info alone (signinfo).");
    parser.add({"KEYFILE"})
        .bind(pubkey.keyFile)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_help("a PEM private or public P-256 key, or a 64-byte raw X||Y file");
    parser.add({"--format"})
        .bind(pubkey.format)
        .set_suggestions({std::begin(PUBKEY_FORMATS), std::end(PUBKEY_FORMATS)})
        .set_metavar("{pem,raw,c,signinfo}")
        .set_default("pem")
        .set_help("the form to write (default: pem)");
    parser.add({"-o", "--output"})
        .bind(pubkey.output)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("FILE")
        .set_help("write to this file instead of standard output");
    parser.set_epilog(EXIT_STATUSES);
}

int runPubkey(const Options& options, const kit::cli::Parser& parser) {
    const PubkeyOptions& pubkey = options.pubkey;
    if (std::find(std::begin(PUBKEY_FORMATS), std::end(PUBKEY_FORMATS), pubkey.format) == std::end(PUBKEY_FORMATS))
        parser.fail("argument --format: invalid choice: '" + pubkey.format + "' (choose from 'pem', 'raw', 'c', " +
                    "'signinfo')");
    kit::require_distinct_outputs({{pubkey.keyFile, "KEYFILE"}}, {{pubkey.output.value_or(""), "--output"}},
                                  kit::STATUS_USAGE);
    const EcKey key = kit::as_input([&] { return loadPublicKey(pubkey.keyFile); });
    const std::vector<uint8_t> bytes = publicKeyIn(key.get(), pubkey.format);
    if (pubkey.output)
        kit::write_file(*pubkey.output, bytes);
    else
        kit::write_standard_output(std::string(bytes.begin(), bytes.end()));
    return kit::STATUS_OK;
}

std::vector<uint8_t> publicKeyIn(EVP_PKEY* key, const std::string& format) {
    if (format == "pem") return bytesOf(publicKeyPem(key));
    const RawPublicKey raw = rawPublicKey(key);
    if (format == "raw") return std::vector<uint8_t>(raw.begin(), raw.end());
    if (format == "c") return bytesOf(cArray(raw, signerInfo(key)));
    if (format == "signinfo") return bytesOf(signerInfoText(signerInfo(key)) + "\n");
    throw kit::Error("unknown public key format '" + format + "'");
}

}  // namespace oadtool

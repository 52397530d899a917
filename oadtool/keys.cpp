#include "oadtool/keys.hpp"

#include <cstdio>

#include "platform/bytes.hpp"
#include "platform/error.hpp"

namespace oadtool {

using namespace oad;

namespace {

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

std::string signerInfoText(const SignerInfo& info) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llX",
                  static_cast<unsigned long long>(kit::load_le(info.data(), info.size())));
    return text;
}

std::vector<uint8_t> publicKeyIn(EVP_PKEY* key, const std::string& format) {
    if (format == "pem") return bytesOf(publicKeyPem(key));
    const RawPublicKey raw = rawPublicKey(key);
    if (format == "raw") return std::vector<uint8_t>(raw.begin(), raw.end());
    if (format == "c") return bytesOf(cArray(raw, signerInfo(key)));
    if (format == "signinfo") return bytesOf(signerInfoText(signerInfo(key)) + "\n");
    throw kit::Error("unknown public key format '" + format + "'");
}

std::string generateKeyFile(const std::string& path) {
    const EcKey key = generatePrivateKey();
    savePrivateKey(key.get(), path);
    return signerInfoText(signerInfo(key.get()));
}

}  // namespace oadtool

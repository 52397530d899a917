/*
 * Makes a new P-256 key, either as a PEM file or as a key pair inside a PKCS#11 token, and prints
 * its signer info. runKeygen picks the branch by the form of the -o value; the file branch goes
 * through generateKeyFile, which can also be called without a command line. In both branches the
 * signer info is printed only after the key exists.
 */
#include "oadtool/keygen.hpp"

#include "oadimage/pkcs11Key.hpp"
#include "oadimage/signing.hpp"
#include "oadtool/keys.hpp"
#include "oadtool/oadtool.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"

namespace oadtool {

namespace {

const char* const EXIT_STATUSES =
    "exit status:\n"
    "  0  the key file was written and its signer info printed\n"
    "  1  the key file could not be created (it exists already, for instance) or written\n"
    "  2  usage error, standard output named as the key file included\n"
    "  3  the token could not be used: its module, the token, the PIN, a key with that label or id already there, a "
    "token that cannot generate the key\n";

}  // namespace

void buildKeygen(kit::cli::Parser& parser, Options& options) {
    parser.set_description(
        "Make a new EC P-256 private key and write it as unencrypted PEM (SEC 1, \"EC PRIVATE KEY\", the form "
        "imagewright -k loads) to a new file that only its owner may read (mode 0600); an existing file is never "
        "replaced. Given a PKCS#11 URI (pkcs11:token=...;object=...), generate the key pair inside the token "
        "instead: the private key sensitive and not extractable, both keys labelled with the URI's object and "
        "given its id (the signer info when it has none); a token that already holds a key with that label or "
        "id is refused, so that no key is replaced or left with a twin. Prints the "
        "key's signer info.");
    // Being required is what lets runKeygen dereference the optional without testing it.
    parser.add({"-o", "--output"})
        .bind(options.keygen.output)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("KEY")
        .set_required()
        .set_help("the new key file, or a PKCS#11 URI of the token and label; neither may exist yet");
    parser.set_epilog(EXIT_STATUSES);
}

int runKeygen(const Options& options, const kit::cli::Parser& parser) {
    const std::string& output = *options.keygen.output;
    // Refused before any key is generated, so a usage error leaves nothing behind.
    if (output == "-") parser.fail("argument -o/--output: a private key goes to a file, never to standard output");
    if (oad::isPkcs11Uri(output)) {
        // kit::as_input wraps the token call alone: token trouble counts as an unusable input
        // (status 3), while a key file that cannot be written is an output failure (status 1).
        const oad::EcKey key = kit::as_input([&] { return oad::generatePkcs11Key(output); });
        kit::write_standard_output(signerInfoText(oad::signerInfo(key.get())) + "\n");
        return kit::STATUS_OK;
    }
    kit::write_standard_output(generateKeyFile(output) + "\n");
    return kit::STATUS_OK;
}

std::string generateKeyFile(const std::string& path) {
    const oad::EcKey key = oad::generatePrivateKey();
    // Saving comes before the signer info is built, so a failed write throws and no caller gets
    // the info of a key that was not stored.
    oad::savePrivateKey(key.get(), path);
    return signerInfoText(oad::signerInfo(key.get()));
}

}  // namespace oadtool

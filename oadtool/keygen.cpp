#include "oadtool/keygen.hpp"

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
    "  2  usage error\n";

}  // namespace

void buildKeygen(kit::cli::Parser& parser, Options& options) {
    parser.set_description(
        "Make a new EC P-256 private key and write it as unencrypted PEM (SEC 1, \"EC PRIVATE KEY\", the form "
        "imagewright -k loads) to a new file that only its owner may read (mode 0600); an existing file is never "
        "replaced. Prints the key's signer info.");
    parser.add({"-o", "--output"})
        .bind(options.keygen.output)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("KEY.pem")
        .set_required()
        .set_help("the new key file; it must not exist");
    parser.set_epilog(EXIT_STATUSES);
}

int runKeygen(const Options& options, const kit::cli::Parser&) {
    kit::write_standard_output(generateKeyFile(*options.keygen.output) + "\n");
    return kit::STATUS_OK;
}

std::string generateKeyFile(const std::string& path) {
    const oad::EcKey key = oad::generatePrivateKey();
    oad::savePrivateKey(key.get(), path);
    return signerInfoText(oad::signerInfo(key.get()));
}

}  // namespace oadtool

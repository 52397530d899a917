/*
 * Writes the public halves of one or more keys as PEM, raw bytes, C source or signer info.
 * runPubkey checks the arguments, checks the output against the input files, opens the keys,
 * builds the whole output in memory and writes it last, so a key that cannot be opened leaves no
 * partial output. publicKeyIn renders a single key in any of the forms; cArrays takes over when
 * several keys go into C source, since they share one name.
 */
#include "oadtool/pubkey.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "keysource/signingKey.hpp"
#include "oadtool/keys.hpp"
#include "oadtool/oadtool.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/text.hpp"

namespace oadtool {

using namespace oad;

namespace {

const char* const EXIT_STATUSES =
    "exit status:\n"
    "  0  the public key was written\n"
    "  1  the output could not be written\n"
    "  2  usage error\n"
    "  3  a key file could not be read or is not usable, or a token key could not be opened\n";

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// The 64 bytes as C initialisers, 8 to a line, X and Y under their own
// comments, each line indented by `indent`.
std::string cBytes(const RawPublicKey& raw, const std::string& indent) {
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
        // The 64 bytes split in two halves, so this heading appears at i = 0 for X and at i = 32
        // for Y.
        if (i % 32 == 0) text += indent + (i == 0 ? "/* X */\n" : "/* Y */\n");
        if (i % 8 == 0) text += indent;
        // "0xff" and its terminating NUL take 5 characters, so 8 leave room to spare.
        char byte[8];
        std::snprintf(byte, sizeof byte, "0x%02x", raw[i]);
        text += byte;
        // Byte 63 ends the list with no comma, bytes 7, 15, 23 and so on end their line, and the
        // others are followed by a space.
        text += i + 1 == raw.size() ? "\n" : i % 8 == 7 ? ",\n" : ", ";
    }
    return text;
}

// A key's source as a C comment shows it: printable, and unable to end the
// comment.
std::string commentText(const std::string& source) {
    std::string text = kit::printable(source);
    for (size_t at = text.find("*/"); at != std::string::npos; at = text.find("*/", at)) text.replace(at, 2, "* /");
    return text;
}

// One key: a definition of its 64 bytes that other files link to (declared
// extern first, so that it links from C++ too).
std::string cArray(const RawPublicKey& raw, const SignerInfo& info, const std::string& name) {
    // The definition ends up with external linkage in C++ as well because the extern declaration
    // precedes it; a const array alone would be local to its file there.
    return "/* OAD image signer: EC P-256 public key, X then Y, each 32 bytes, most\n"
           " * significant byte first. signInfo " +
           signerInfoText(info) +
           " */\n"
           "#include <stdint.h>\n"
           "\n"
           "extern const uint8_t " +
           name + "[64];\n\nconst uint8_t " + name + "[64] = {\n" + cBytes(raw, "    ") + "};\n";
}

// Several keys: an array of them and its count, each key commented with its
// signer info and source.
std::string cArrays(const std::vector<std::pair<std::string, EcKey>>& keys, const std::string& name) {
    // One string serves the comment, both array bounds and the _count constant, so they cannot
    // disagree.
    const std::string count = std::to_string(keys.size());
    std::string text = "/* OAD image signers: " + count +
                       " EC P-256 public keys, each X then Y, 32 bytes each, most\n"
                       " * significant byte first. */\n"
                       "#include <stddef.h>\n"
                       "#include <stdint.h>\n"
                       "\n"
                       "extern const uint8_t " +
                       name + "[" + count + "][64];\nextern const size_t " + name + "_count;\n\nconst uint8_t " + name +
                       "[" + count + "][64] = {\n";
    for (size_t i = 0; i < keys.size(); ++i) {
        // Borrowed from the EcKey in `keys`, which keeps ownership; it is not to be freed here.
        EVP_PKEY* key = keys[i].second.get();
        text += "    /* signInfo " + signerInfoText(signerInfo(key)) + ", from " + commentText(keys[i].first) +
                " */\n    {\n" + cBytes(rawPublicKey(key), "        ") +
                (i + 1 == keys.size() ? "    }\n" : "    },\n");
    }
    return text + "};\nconst size_t " + name + "_count = " + count + ";\n";
}

bool isCIdentifier(const std::string& name) {
    // An identifier may not be empty or begin with a digit: "key1" passes, "1key" does not.
    if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
    // Plain ASCII ranges give the same answer in every locale and are well defined for negative
    // char values, which the <cctype> functions are not.
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

}  // namespace

void buildPubkey(kit::cli::Parser& parser, Options& options) {
    // The parser stores into this member of the caller's Options, which therefore has to outlive
    // it.
    PubkeyOptions& pubkey = options.pubkey;
    parser.set_description(
        "Write the public key of a key file or of a key in a PKCS#11 token: as PEM (pem), as the 64 raw bytes "
        "X||Y a bootloader keeps (raw), as a C definition of those bytes with the signer info in a comment (c), "
        "or as the signer info alone (signinfo). Several keys are written one after another; in C, as an array "
        "of keys and its count, each key commented with its signer info and source.");
    parser.add({"KEYFILE"})
        .bind(pubkey.keys)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_help(
            "a PEM private or public P-256 key, a 64-byte raw X||Y file, or a PKCS#11 URI "
            "(pkcs11:token=...;object=...); one or more");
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
    parser.add({"--name"})
        .bind(pubkey.name)
        .set_metavar("IDENTIFIER")
        .set_help("the C name of the key array (format c; default: oad_signer_public_key)");
    parser.set_epilog(EXIT_STATUSES);
}

// Usage errors are found first, before any key file or token is touched. The keys are then opened
// in the order given, which is also the order of the output.
int runPubkey(const Options& options, const kit::cli::Parser& parser) {
    const PubkeyOptions& pubkey = options.pubkey;
    if (std::find(std::begin(PUBKEY_FORMATS), std::end(PUBKEY_FORMATS), pubkey.format) == std::end(PUBKEY_FORMATS))
        parser.fail("argument --format: invalid choice: '" + pubkey.format + "' (choose from 'pem', 'raw', 'c', " +
                    "'signinfo')");
    if (pubkey.keys.empty()) parser.fail("the following arguments are required: KEYFILE");
    // Must look at the optional before the default is filled in below; afterwards a name that was
    // given could not be told from the default.
    if (pubkey.name && pubkey.format != "c") parser.fail("argument --name: only the C form (--format c) has a name");
    const std::string name = pubkey.name.value_or(C_KEY_NAME);
    if (!isCIdentifier(name)) parser.fail("argument --name: '" + kit::printable(name) + "' is not a C identifier");
    // Gathers the files that the key arguments stand for, so that the output can be compared with
    // them.
    std::vector<kit::NamedFile> inputs;
    for (const std::string& key : pubkey.keys) {
        const std::vector<kit::NamedFile> files = keyInputFiles(key, "KEYFILE");
        inputs.insert(inputs.end(), files.begin(), files.end());
    }
    // Has to run before the output is written, or -o naming one of the key files would overwrite
    // that key.
    kit::require_distinct_outputs(inputs, {{pubkey.output.value_or(""), "--output"}}, kit::STATUS_USAGE);

    // Each key travels with the name to show for it, which cArrays prints as its source.
    std::vector<std::pair<std::string, EcKey>> keys;
    for (const std::string& key : pubkey.keys)
        keys.emplace_back(shownKeyName(key), kit::as_input([&] { return openPublicKey(key); }));
    std::vector<uint8_t> bytes;
    // A single key takes the other branch and becomes a plain array of 64 bytes. Several need one
    // array of arrays, because repeating the single form would define the same name more than
    // once.
    if (pubkey.format == "c" && keys.size() > 1) {
        const std::string text = cArrays(keys, name);
        bytes.assign(text.begin(), text.end());
    } else {
        for (const auto& key : keys) {
            const std::vector<uint8_t> one = publicKeyIn(key.second.get(), pubkey.format, name);
            // The forms are joined with nothing in between: two raw keys give 128 bytes, the
            // second starting at offset 64.
            bytes.insert(bytes.end(), one.begin(), one.end());
        }
    }
    // Reached only after every key was opened and rendered, so an earlier failure leaves an
    // existing output file as it was.
    if (pubkey.output)
        kit::write_file(*pubkey.output, bytes);
    else
        kit::write_standard_output(std::string(bytes.begin(), bytes.end()));
    return kit::STATUS_OK;
}

// Renders one key and returns its bytes, with text forms as their characters. `name` matters to
// the C form alone, and is put into the source unchecked, so the caller must pass a valid C
// identifier, as runPubkey does.
std::vector<uint8_t> publicKeyIn(EVP_PKEY* key, const std::string& format, const std::string& name) {
    // PEM is made from the key itself, so it returns before the raw coordinates are extracted.
    if (format == "pem") return bytesOf(publicKeyPem(key));
    const RawPublicKey raw = rawPublicKey(key);
    if (format == "raw") return std::vector<uint8_t>(raw.begin(), raw.end());
    if (format == "c") return bytesOf(cArray(raw, signerInfo(key), name));
    if (format == "signinfo") return bytesOf(signerInfoText(signerInfo(key)) + "\n");
    // Guards callers that do not check the format first, as runPubkey does; an unknown format
    // throws and does not yield empty output.
    throw kit::Error("unknown public key format '" + format + "'");
}

}  // namespace oadtool

/*
 * Builds a statement that names an image, its SBOM and the files it was built from by SHA-256,
 * signs it and writes it wrapped in an envelope. runAttest drives the work: it settles usage
 * errors, reads the inputs into memory, has provenanceStatement turn them into JSON text, signs
 * the encoding of that text and passes text and signature to dsseEnvelope. The payload string is
 * made once and used for both signing and wrapping, because a signature fits only the exact bytes
 * it was made over. The output file is written as the last step, so an earlier failure leaves none
 * behind.
 */
#include "oadtool/attest.hpp"

#include <nlohmann/json.hpp>

#include "json/json_text.hpp"
#include "oadimage/signing.hpp"
#include "keysource/signingKey.hpp"
#include "keysource/signingTime.hpp"
#include "oadtool/evidence.hpp"
#include "oadtool/keys.hpp"
#include "oadtool/oadtool.hpp"
#include "oadtool/sign.hpp"
#include "oadtool/verify.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "report/check_report.hpp"

namespace oadtool {

using Json = nlohmann::ordered_json;

namespace {

const char* const EXIT_STATUSES =
    "exit status:\n"
    "  0  the attestation was signed and written\n"
    "  1  the signer program failed, timed out, printed nothing or printed no signature that verifies against the "
    "key, or the attestation could not be written; nothing is written then\n"
    "  2  usage error\n"
    "  3  an input could not be read or is not usable: the image (not signed yet, or too short for its "
    "header), the SBOM, a material, the key file or token, a bad SOURCE_DATE_EPOCH; nothing is written then\n";

// What the build of a firmware release through the kit is, as the
// provenance's buildType names it.
constexpr const char* BUILD_TYPE = "urn:firmware-kit:oadtool:release-build:v1";

// The name is passed separately because it differs by use: subjects go by bare file name,
// materials by the path as it was given.
Json descriptor(const NamedBytes& file, const std::string& name) {
    return Json{{"name", name}, {"digest", Json{{"sha256", sha256Hex(file.bytes)}}}};
}

}  // namespace

// With version 1.0.0 this is "urn:firmware-kit:oadtool:1.0.0". It skips the colon check in
// runAttest, which looks only at an id given on the command line.
std::string defaultBuilderId() { return "urn:firmware-kit:oadtool:" + oadtoolVersion(); }

// Json is the ordered variant, so keys come out in the order they are assigned here. Reordering
// the assignments changes the payload bytes, and with them the signature.
std::string provenanceStatement(const StatementInput& input) {
    // Json::array is spelled out because a braced list with a single element could be taken for
    // the element itself; the subject must be a list even without an SBOM.
    Json subjects = Json::array({descriptor(input.image, fileName(input.image.name))});
    if (input.sbom) subjects.push_back(descriptor(*input.sbom, fileName(input.sbom->name)));
    Json external;
    external["image"] = fileName(input.image.name);
    if (input.sbom) external["sbom"] = fileName(input.sbom->name);
    // Starts as an array, not a default null, so that a run without materials yields [].
    Json dependencies = Json::array();
    for (const NamedBytes& material : input.materials) dependencies.push_back(descriptor(material, material.name));

    Json buildDefinition;
    buildDefinition["buildType"] = BUILD_TYPE;
    buildDefinition["externalParameters"] = std::move(external);
    buildDefinition["resolvedDependencies"] = std::move(dependencies);
    Json runDetails;
    runDetails["builder"] = Json{{"id", input.builderId}, {"version", Json{{"oadtool", oadtoolVersion()}}}};
    runDetails["metadata"] = Json{{"finishedOn", utcTimestamp(input.finishedOn)}};

    Json statement;
    statement["_type"] = STATEMENT_V1;
    statement["subject"] = std::move(subjects);
    statement["predicateType"] = SLSA_PROVENANCE_V1;
    statement["predicate"] =
        Json{{"buildDefinition", std::move(buildDefinition)}, {"runDetails", std::move(runDetails)}};
    return kit::json::text(statement);
}

// The payload goes in as base64 of its exact bytes, so decoding gives back the text that was
// signed. The signature itself covers the pre-authentication encoding, not this base64 form.
std::string dsseEnvelope(const std::string& payload, std::span<const uint8_t> derSignature, const std::string& keyid) {
    Json envelope;
    envelope["payloadType"] = IN_TOTO_PAYLOAD_TYPE;
    envelope["payload"] = base64Encode(std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
    envelope["signatures"] = Json::array({Json{{"keyid", keyid}, {"sig", base64Encode(derSignature)}}});
    return report::json_text(envelope);
}

void buildAttest(kit::cli::Parser& parser, Options& options) {
    AttestOptions& attest = options.attest;
    parser.set_description(
        "Write signed build provenance of an image: a DSSE envelope (payloadType application/vnd.in-toto+json) "
        "whose payload is an in-toto Statement v1 with the image, and the SBOM when given, as subjects and a SLSA "
        "provenance v1 predicate naming the build's materials and the builder. The signature is ECDSA P-256 over "
        "SHA-256 of DSSE's pre-authentication encoding, DER-encoded, its keyid the key's signer info; it is "
        "checked against the public key before the envelope is written. The key is a key file, a PKCS#11 URI or, "
        "with --signer, the public key of a key a signer program reaches, as for sign. With SOURCE_DATE_EPOCH set "
        "the time is its time and a key file signs reproducibly (RFC 6979). An image with a security segment must be "
        "signed first.");
    parser.add({"IMAGE"})
        .bind(attest.image)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_help("the finished OAD image");
    // runAttest dereferences attest.key without a test, although it is an optional; set_required
    // is what it relies on.
    parser.add({"--key"})
        .bind(attest.key)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("KEY")
        .set_required()
        .set_help(
            "a PEM P-256 private key file or a PKCS#11 URI; with --signer, the signer's public key (PEM, or 64 raw "
            "bytes X||Y)");
    addSignerOptions(parser, attest.signer,
                     "sign with this program, as sign does: it gets the 32-byte SHA-256 digest on its standard "
                     "input and prints the signature (64 bytes r||s, or DER)");
    parser.add({"--sbom"})
        .bind(attest.sbom)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("FILE")
        .set_help("the image's SBOM, a second subject of the statement");
    // Bound to a vector, which keeps the files in command-line order; the statement lists them in
    // that order.
    parser.add({"--material"})
        .bind(attest.materials)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("FILE")
        .set_help(
            "an input of the build (the HEX or ELF file, the map, the components file), listed with its SHA-256 "
            "under the path given; repeat it for each");
    parser.add({"--builder-id"})
        .bind(attest.builderId)
        .set_metavar("URI")
        .set_help("the builder's id, a URI naming the build platform (default: " + defaultBuilderId() + ")");
    parser.add({"-o", "--output"})
        .bind(attest.output)
        .set_value_kind(kit::cli::ValueKind::Path)
        .set_metavar("FILE")
        .set_required()
        .set_help("the envelope file, written whole");
    parser.set_epilog(EXIT_STATUSES);
}

// The order matters: usage errors come before file contents are read, inputs are read before the
// signer is opened, and the envelope is written last.
int runAttest(const Options& options, const kit::cli::Parser& parser) {
    const AttestOptions& attest = options.attest;
    const std::optional<SignerProgram> signerRun = signerProgram(parser, attest.signer);
    // Only a colon is looked for: "urn:ci" passes, "ci" ends the run as a usage error.
    if (attest.builderId && attest.builderId->find(':') == std::string::npos)
        parser.fail("argument --builder-id: '" + *attest.builderId + "' is no URI (it has no scheme)");
    // Each input is paired with the argument that named it and held against --output before
    // anything is written, since an envelope written over an input would destroy a file it
    // describes. The key goes through keyInputFiles because it may be a PKCS#11 URI and not a
    // file.
    std::vector<kit::NamedFile> inputs = oad::keyInputFiles(*attest.key, "--key");
    inputs.push_back({attest.image, "IMAGE"});
    if (attest.sbom) inputs.push_back({*attest.sbom, "--sbom"});
    for (const std::string& material : attest.materials) inputs.push_back({material, "--material"});
    kit::require_distinct_outputs(inputs, {{attest.output, "--output"}}, kit::STATUS_USAGE);

    // Read early because the time is used twice: openSigner gets its nonce, and the statement gets
    // its finishedOn.
    const oad::SigningTime time = kit::as_input([] { return oad::signingTimeFromEnvironment(); });
    const std::vector<uint8_t> image = kit::as_input([&] {
        std::vector<uint8_t> bytes = kit::read_file(attest.image);
        // Called for its check alone, the result being dropped: an image it refuses throws inside
        // as_input, before the signer is opened.
        shippedSecuritySegment(bytes, attest.image, "the provenance");
        return bytes;
    });
    std::optional<std::vector<uint8_t>> sbom;
    if (attest.sbom) sbom = kit::as_input([&] { return kit::read_file(*attest.sbom); });
    // StatementInput holds spans, not copies. The image, SBOM and material buffers must therefore
    // stay alive and unchanged until provenanceStatement has returned.
    std::vector<std::vector<uint8_t>> materials;
    for (const std::string& material : attest.materials)
        materials.push_back(kit::as_input([&] { return kit::read_file(material); }));
    const SignRequest request{"", *attest.key, signerRun};
    const OpenedSigner signer = openSigner(request, time.nonce());

    StatementInput input;
    input.image = {attest.image, image};
    if (sbom) input.sbom = NamedBytes{*attest.sbom, *sbom};
    // Index i pairs a path with its own bytes, because the reading loop pushed exactly one buffer
    // for each path, in order.
    for (size_t i = 0; i < materials.size(); ++i) input.materials.push_back({attest.materials[i], materials[i]});
    input.builderId = attest.builderId.value_or(defaultBuilderId());
    // A fixed time takes the place of the clock, so the same inputs, builder id and tool version
    // give the same payload on every run.
    input.finishedOn = time.fixed ? int64_t{*time.fixed} : time.clock();
    const std::string payload = provenanceStatement(input);

    // What gets signed is the payload together with its type and both lengths, so the signature
    // does not hold for the same bytes under another payload type.
    const std::vector<uint8_t> signedBytes = preAuthenticationEncoding(
        IN_TOTO_PAYLOAD_TYPE, std::span(reinterpret_cast<const uint8_t*>(payload.data()), payload.size()));
    // The signer works on the 32-byte digest of the encoding, not on the payload's own SHA-256.
    const oad::Signature signature = checkedSignature(signer, request, oad::sha256(signedBytes), attest.output);
    // The key id comes from the public half of the opened key, so it is formed the same way for a
    // key file, a token and a signer program.
    const std::string keyid = signerInfoText(oad::signerInfo(signer.publicKey.get()));
    kit::write_file(attest.output, dsseEnvelope(payload, oad::derSignature(signature), keyid));
    return kit::STATUS_OK;
}

}  // namespace oadtool

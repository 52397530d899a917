// Release evidence through the real command lines: oadtool sbom on the
// release example (linked with newlib and an archive of its own, with its
// map), oadtool attest with a key file, a signer program and a PKCS#11
// token, and verify's --sbom, --attestation and --replaces checks. The SBOM
// is validated against the CycloneDX 1.6 JSON schema, the attestation by a
// DSSE check written without the kit's code (Python and the openssl command
// line).
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "oadimage/testing/image_parts.hpp"
#include "keysource/testing/signing_keys.hpp"
#include "oadtool/evidence.hpp"
#include "oadtool/testing/finished_images.hpp"
#include "oadtool/testing/work_folder_suite.hpp"
#include "platform/testing/golden.hpp"
#include "platform/testing/run_program.hpp"

namespace {

using namespace oad::testing;
using kit::testing::EnvSetting;
using kit::testing::read_bytes;
using kit::testing::read_text;
using kit::testing::RunResult;
using kit::testing::write_bytes;
using kit::testing::write_text;
using Json = nlohmann::ordered_json;

const std::vector<EnvSetting> EPOCH = {{"SOURCE_DATE_EPOCH", "1700000000"}};
const std::string FIRMWARE = std::string(KIT_EXAMPLES_DIR) + "/oadtool/firmware/";
const std::string TESTING = KIT_OADTOOL_TESTING_DIR;
const std::string SCHEMAS = KIT_CYCLONEDX_SCHEMA_DIR;
const std::string PYTHON = "/usr/bin/python3";

std::string hexOf(const Bytes& bytes) {
    std::string text;
    char pair[3];
    for (uint8_t byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        text += pair;
    }
    return text;
}

// The lines of `text` that start with one of the evidence checks' names.
std::string evidenceLines(const std::string& text) {
    std::string lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at + 1);
        for (const char* name : {"attestation: ", "sbom: ", "replaces: "})
            if (line.rfind(name, 0) == 0) lines += line;
        at = end + 1;
    }
    return lines;
}

class ReleaseEvidence : public oadtool::testing::WorkFolderSuite<ReleaseEvidence> {
protected:
    static void SetUpTestSuite() {
        makeFolder();
        std::filesystem::copy_file(FIRMWARE + "firmware.hex", path("firmware.hex"));
        openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "key.pem"});
        openssl({"ec", "-in", "key.pem", "-pubout", "-out", "key.pub.pem"});
        openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "other.pem"});
        openssl({"ec", "-in", "other.pem", "-pubout", "-out", "other.pub.pem"});
        // The release image, signed, and the same build waiting to be signed.
        ASSERT_EQ(imagewright({"-k", "key.pem"}, "fw").status, 0);
        ASSERT_EQ(imagewright({"--sign-later"}, "later").status, 0);
        write_bytes(path("plain.bin"), oadtool::testing::finishedImage(false));
    }
    static void TearDownTestSuite() { removeFolder(); }

    static RunResult imagewright(const std::vector<std::string>& extra, const std::string& output) {
        std::vector<std::string> args = {"iar", dir_->path(), "1", "-hex1", "firmware.hex", "-hex2", "firmware.hex"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-o", output});
        return runIn(kit::testing::program_path("imagewright"), args, EPOCH);
    }
    // The SBOM of the signed release image, made with every input.
    static RunResult releaseSbom(const std::string& output, const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"sbom",         "fw.bin",
                                         "--map",        FIRMWARE + "firmware.map",
                                         "--elf",        FIRMWARE + "firmware.elf",
                                         "--components", std::string(KIT_TESTDATA_DIR) + "/components.json",
                                         "-o",           output};
        args.insert(args.end(), extra.begin(), extra.end());
        return oadtool(args, EPOCH);
    }
    // key.pem's signer info as the kit prints it, from the image it signed
    // (whose signature verify checks against the key).
    static std::string keyid() {
        const Bytes image = read_bytes(path("fw.bin"));
        return oadtool::testing::signInfoText(Bytes(image.begin() + 0x44 + 13, image.begin() + 0x44 + 21));
    }
    // Why the SBOMs cannot be checked against the schema here, or nothing
    // when they can: the schemas come from npm, the validator from Debian,
    // both in the test profile of scripts/install-deps.sh.
    static std::string schemaCheckMissing() {
        if (!std::filesystem::exists(SCHEMAS + "/bom-1.6.SNAPSHOT.schema.json"))
            return "no CycloneDX 1.6 schema in " + SCHEMAS +
                   " (scripts/install-deps.sh test installs @cyclonedx/cyclonedx-library from npm)";
        if (runIn(PYTHON, {"-c", "import jsonschema"}).status != 0)
            return "no Python jsonschema module (scripts/install-deps.sh test installs python3-jsonschema)";
        return "";
    }
    // The schema's verdict on a document: "valid: <path>" or its faults.
    static RunResult validate(const std::string& document) {
        return runIn(PYTHON, {TESTING + "/validate_cyclonedx.py", SCHEMAS, document});
    }
    static RunResult checkDsse(const std::string& envelope, const std::string& key,
                               const std::vector<std::string>& subjects) {
        std::vector<std::string> args = {TESTING + "/check_dsse.py", envelope, key};
        args.insert(args.end(), subjects.begin(), subjects.end());
        return runIn(PYTHON, args);
    }
    // A copy of fw.bin with `bytes` put at `offset`, as another image.
    static void variant(const std::string& name, size_t offset, const Bytes& bytes) {
        Bytes image = read_bytes(path("fw.bin"));
        std::copy(bytes.begin(), bytes.end(), image.begin() + static_cast<std::ptrdiff_t>(offset));
        write_bytes(path(name), image);
    }
};

// --- oadtool sbom

// An unsigned image with the example's map, ELF and components file: the
// document the golden file holds, byte for byte, on every run; the entry
// that matches nothing is a warning; the document is valid CycloneDX 1.6.
TEST_F(ReleaseEvidence, SbomIsTheGoldenDocumentAndReproducible) {
    const std::vector<std::string> args = {"sbom",         "plain.bin",
                                           "--map",        FIRMWARE + "firmware.map",
                                           "--elf",        FIRMWARE + "firmware.elf",
                                           "--components", std::string(KIT_TESTDATA_DIR) + "/components.json",
                                           "-o",           "plain.cdx.json"};
    const std::string warning = "oadtool: warning: '" + std::string(KIT_TESTDATA_DIR) +
                                "/components.json': entry 3 (\"**/libcrypto.a\") matches no input of the link\n";
    expectRun(oadtool(args, EPOCH), 0, "", warning);
    const std::string first = read_text(path("plain.cdx.json"));
    EXPECT_EQ(first, kit::testing::golden("plain.cdx.json"));
    expectRun(oadtool(args, EPOCH), 0, "", warning);
    EXPECT_EQ(read_text(path("plain.cdx.json")), first);
    if (const std::string missing = schemaCheckMissing(); !missing.empty()) GTEST_SKIP() << missing;
    expectRun(validate("plain.cdx.json"), 0, "valid: plain.cdx.json\n", "");
}

// The signed release image: its own SHA-256 and signer, the name and
// version given; valid CycloneDX 1.6. The schema check itself catches a bad
// document.
TEST_F(ReleaseEvidence, SbomOfTheSignedReleaseImage) {
    ASSERT_EQ(releaseSbom("fw.cdx.json", {"--name", "sensor-node", "--version", "1.2.0"}).status, 0);
    const Json document = Json::parse(read_text(path("fw.cdx.json")));
    const Json& firmware = document["metadata"]["component"];
    EXPECT_EQ(firmware["type"], "firmware");
    EXPECT_EQ(firmware["name"], "sensor-node");
    EXPECT_EQ(firmware["version"], "1.2.0");
    const Bytes image = read_bytes(path("fw.bin"));
    EXPECT_EQ(firmware["hashes"][0]["content"], hexOf(sha256(image)));
    std::map<std::string, std::string> properties;
    for (const Json& property : firmware["properties"]) properties[property["name"]] = property["value"];
    EXPECT_EQ(properties["oad:signerInfo"], keyid());
    EXPECT_EQ(properties["oad:softVer"], "0x30313032");
    EXPECT_EQ(properties["oad:techType"], "0x00FE");
    // The signed bytes of the example's layout: header, boundary segment,
    // security segment without its signature (at 0x44), image segment (0x99).
    Bytes message(image.begin() + 12, image.begin() + 16);
    message.insert(message.end(), image.begin() + 18, image.begin() + 0x44 + 21);
    message.insert(message.end(), image.begin() + 0x99, image.end());
    EXPECT_EQ(properties["oad:signedDigest"], hexOf(sha256(message)));
    EXPECT_EQ(document["serialNumber"], "urn:uuid:" + oadtool::nameBasedUuid("sha256:" + hexOf(sha256(image))));

    if (const std::string missing = schemaCheckMissing(); !missing.empty()) GTEST_SKIP() << missing;
    expectRun(validate("fw.cdx.json"), 0, "valid: fw.cdx.json\n", "");
    Json broken = document;
    broken["components"][0]["type"] = "archive";
    write_text(path("broken.cdx.json"), broken.dump(2));
    EXPECT_EQ(validate("broken.cdx.json").status, 1);
}

TEST_F(ReleaseEvidence, SbomRefusals) {
    write_text(path("ld.script"), "MEMORY\n{\n  FLASH : ORIGIN = 0\n}\n");
    write_text(path("bad.json"), "[{\"name\": \"x\"}]");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string err;
    } cases[] = {
        {{"sbom", "later.bin", "-o", "out.json"},
         3,
         "oadtool: error: 'later.bin' is not signed yet: an SBOM names the image as shipped, so make it after "
         "signing (oadtool sign, or prepare and attach)\n"},
        {{"sbom", "fw.bin", "--map", "ld.script", "-o", "out.json"},
         3,
         "oadtool: error: 'ld.script': line 1: not a GNU ld map file: 'MEMORY' is none of ld's section headings "
         "('Linker script and memory map' and the others)\n"},
        {{"sbom", "fw.bin", "--components", "bad.json", "-o", "out.json"},
         3,
         "oadtool: error: 'bad.json': entry 1: \"match\" is missing\n"},
        {{"sbom", "fw.bin", "--elf", "fw.bin", "-o", "out.json"}, 3, ""},
        {{"sbom", "missing.bin", "-o", "out.json"}, 3, ""},
        {{"sbom", "fw.bin", "-o", "fw.bin"},
         2,
         "oadtool: error: 'fw.bin' (--output) is the same file as 'fw.bin' (IMAGE); nothing was written\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[1] + " " + c.args[2]);
        const RunResult result = oadtool(c.args, EPOCH);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        if (!c.err.empty()) {
            EXPECT_EQ(result.err, c.err);
        }
        EXPECT_FALSE(std::filesystem::exists(path("out.json")));
    }
    const RunResult noName = oadtool({"sbom", "fw.bin", "--name", "", "-o", "out.json"});
    EXPECT_EQ(noName.status, 2);
    EXPECT_TRUE(noName.err.ends_with("oadtool sbom: error: argument --name: names nothing\n")) << noName.err;
    const RunResult missing = oadtool({"sbom", "fw.bin"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("-o"), std::string::npos) << missing.err;
}

// --- oadtool attest

// A key file with SOURCE_DATE_EPOCH: the same envelope on every run, which
// the independent DSSE check accepts for the image and the SBOM, and which
// names the materials and the builder.
TEST_F(ReleaseEvidence, AttestWithAKeyFileIsReproducibleAndChecksOutIndependently) {
    ASSERT_EQ(releaseSbom("release.cdx.json").status, 0);
    const std::vector<std::string> args = {"attest",           "fw.bin",     "--key",        "key.pem", "--sbom",
                                           "release.cdx.json", "--material", "firmware.hex", "-o",      "fw.dsse.json"};
    expectRun(oadtool(args, EPOCH), 0, "", "");
    const std::string first = read_text(path("fw.dsse.json"));
    expectRun(oadtool(args, EPOCH), 0, "", "");
    EXPECT_EQ(read_text(path("fw.dsse.json")), first);
    expectRun(checkDsse("fw.dsse.json", "key.pub.pem", {"fw.bin", "release.cdx.json"}), 0, "valid\n", "");

    const Json envelope = Json::parse(first);
    EXPECT_EQ(envelope["signatures"][0]["keyid"], keyid());
    const auto payload = oadtool::base64Decode(envelope["payload"].get<std::string>());
    ASSERT_TRUE(payload);
    const Json statement = Json::parse(*payload);
    EXPECT_EQ(statement["subject"][0]["name"], "fw.bin");
    EXPECT_EQ(statement["subject"][1]["name"], "release.cdx.json");
    const Json& predicate = statement["predicate"];
    EXPECT_EQ(predicate["buildDefinition"]["resolvedDependencies"],
              Json::parse(R"([{"name": "firmware.hex", "digest": {"sha256": ")" +
                          hexOf(sha256(read_bytes(path("firmware.hex")))) + "\"}}]"));
    EXPECT_EQ(predicate["runDetails"]["builder"]["id"], "urn:firmware-kit:oadtool:1.0.0");
    EXPECT_EQ(predicate["runDetails"]["metadata"]["finishedOn"], "2023-11-14T22:13:20Z");

    // The image one byte changed is no subject; another key's check fails.
    variant("changed.bin", 0x200, {0x5A});
    EXPECT_EQ(checkDsse("fw.dsse.json", "key.pub.pem", {"changed.bin"}).out,
              "no subject has the SHA-256 of changed.bin\n");
    EXPECT_EQ(checkDsse("fw.dsse.json", "other.pub.pem", {"fw.bin"}).status, 1);

    expectRun(oadtool({"attest", "fw.bin", "--key", "key.pem", "--builder-id", "https://ci.example/runner/7", "-o",
                       "ci.dsse.json"}),
              0, "", "");
    const auto ciPayload =
        oadtool::base64Decode(Json::parse(read_text(path("ci.dsse.json")))["payload"].get<std::string>());
    EXPECT_EQ(Json::parse(*ciPayload)["predicate"]["runDetails"]["builder"]["id"], "https://ci.example/runner/7");
}

// A signer program signs the digest of the envelope's encoding; one whose
// signature is another key's leaves no envelope behind.
TEST_F(ReleaseEvidence, AttestWithASignerProgram) {
    if (kit::testing::windows_programs()) GTEST_SKIP() << "shell scripts as signer programs";
    script("kms.sh", "exec openssl pkeyutl -sign -inkey \"$1\"\n");
    expectRun(oadtool({"attest", "fw.bin", "--key", "key.pub.pem", "--signer", "./kms.sh", "--signer-arg", "key.pem",
                       "-o", "kms.dsse.json"}),
              0, "", "");
    expectRun(checkDsse("kms.dsse.json", "key.pub.pem", {"fw.bin"}), 0, "valid\n", "");
    expectRun(oadtool({"attest", "fw.bin", "--key", "key.pub.pem", "--signer", "./kms.sh", "--signer-arg", "other.pem",
                       "-o", "wrong.dsse.json"}),
              1, "",
              "oadtool: error: signer './kms.sh' printed a signature that does not verify against 'key.pub.pem' "
              "(exit status 0); 'wrong.dsse.json' is untouched\n");
    EXPECT_FALSE(std::filesystem::exists(path("wrong.dsse.json")));
}

// A signer that never exits is ended, with the child it started, once its
// time is up, as sign's is; no envelope is written.
TEST_F(ReleaseEvidence, AttestSignerThatNeverExitsIsEndedByItsTimeout) {
    if (kit::testing::windows_programs()) GTEST_SKIP() << "shell scripts as signer programs";
    script("hangs.sh", "echo $$ > signer.pid; sleep 1000 & echo $! > child.pid; wait\n");
    expectRun(oadtool({"attest", "fw.bin", "--key", "key.pub.pem", "--signer", "./hangs.sh", "--signer-timeout", "1",
                       "-o", "hang.dsse.json"}),
              1, "",
              "oadtool: error: signer './hangs.sh' timed out: it had not finished after 1 second (--signer-timeout) "
              "and was ended\n");
    EXPECT_FALSE(std::filesystem::exists(path("hang.dsse.json")));
    EXPECT_TRUE(kit::testing::process_ended(path("signer.pid")));
    EXPECT_TRUE(kit::testing::process_ended(path("child.pid")));
}

// Provenance, like an SBOM, names the image as shipped: an image not signed
// yet is refused, and nothing is written.
TEST_F(ReleaseEvidence, AttestRefusesAnImageNotSignedYet) {
    expectRun(oadtool({"attest", "later.bin", "--key", "key.pem", "-o", "later.dsse.json"}), 3, "",
              "oadtool: error: 'later.bin' is not signed yet: the provenance names the image as shipped, so make it "
              "after signing (oadtool sign, or prepare and attach)\n");
    EXPECT_FALSE(std::filesystem::exists(path("later.dsse.json")));
}

TEST_F(ReleaseEvidence, AttestUsageErrors) {
    const struct {
        std::vector<std::string> args;
        std::string errLine;
    } cases[] = {
        {{"attest", "fw.bin", "--key", "key.pem", "--signer-arg", "x", "-o", "a.json"},
         "oadtool attest: error: argument --signer-arg: needs --signer\n"},
        {{"attest", "fw.bin", "--key", "key.pem", "--signer-timeout", "5", "-o", "a.json"},
         "oadtool attest: error: argument --signer-timeout: needs --signer\n"},
        {{"attest", "fw.bin", "--key", "key.pem", "--builder-id", "runner-7", "-o", "a.json"},
         "oadtool attest: error: argument --builder-id: 'runner-7' is no URI (it has no scheme)\n"},
        {{"attest", "fw.bin", "--key", "key.pem", "-o", "key.pem"},
         "oadtool: error: 'key.pem' (--output) is the same file as 'key.pem' (--key); nothing was written\n"},
    };
    for (const auto& c : cases) {
        const RunResult result = oadtool(c.args);
        EXPECT_EQ(result.status, 2);
        EXPECT_TRUE(result.err.ends_with(c.errLine)) << result.err;
        EXPECT_FALSE(std::filesystem::exists(path("a.json")));
    }
}

// --- oadtool verify --sbom --attestation --replaces

// The evidence passes for the image it names; the image one byte changed
// fails both evidence checks, each saying why.
TEST_F(ReleaseEvidence, VerifyChecksTheEvidenceOfTheImage) {
    ASSERT_EQ(releaseSbom("v.cdx.json").status, 0);
    ASSERT_EQ(
        oadtool({"attest", "fw.bin", "--key", "key.pem", "--sbom", "v.cdx.json", "-o", "v.dsse.json"}, EPOCH).status,
        0);
    const std::string signer = keyid();
    const RunResult sound =
        oadtool({"verify", "fw.bin", "--key", "key.pub.pem", "--attestation", "v.dsse.json", "--sbom", "v.cdx.json"});
    EXPECT_EQ(sound.status, 0) << sound.out;
    EXPECT_EQ(evidenceLines(sound.out),
              "attestation: ok: signed by 'key.pub.pem' (keyid " + signer +
                  "); subject 'fw.bin' is the image, 'v.cdx.json' the SBOM\n"
                  "sbom: ok: CycloneDX 1.6, metadata.component 'fw' 0x30313032 has the image's SHA-256\n");
    EXPECT_TRUE(
        sound.out.ends_with("sbom: ok: CycloneDX 1.6, metadata.component 'fw' 0x30313032 has the image's "
                            "SHA-256\nverdict: ok\n"));

    variant("changed.bin", 0x200, {0x5A});
    const std::string changed = hexOf(sha256(read_bytes(path("changed.bin"))));
    const std::string original = hexOf(sha256(read_bytes(path("fw.bin"))));
    const RunResult failed = oadtool(
        {"verify", "changed.bin", "--attestation", "v.dsse.json", "--sbom", "v.cdx.json", "--key", "key.pub.pem"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(evidenceLines(failed.out), "attestation: FAILED: signed by 'key.pub.pem' (keyid " + signer +
                                             "), but no subject has the image's SHA-256 " + changed +
                                             "\nsbom: FAILED: metadata.component 'fw' has SHA-256 " + original +
                                             ", but the image's is " + changed + "\n");
    EXPECT_EQ(failed.err, "oadtool: 'changed.bin' failed 4 checks\n");  // crc32 and signature too

    // The same in the JSON report.
    const RunResult json = oadtool({"verify", "changed.bin", "--attestation", "v.dsse.json", "--sbom", "v.cdx.json",
                                    "--key", "key.pub.pem", "--json"});
    const Json report = Json::parse(json.out);
    const Json& checks = report["checks"];
    ASSERT_EQ(checks.size(), 11u);
    EXPECT_EQ(checks[9]["check"], "attestation");
    EXPECT_EQ(checks[9]["result"], "FAILED");
    EXPECT_EQ(checks[10]["check"], "sbom");
    EXPECT_EQ(checks[10]["detail"],
              "metadata.component 'fw' has SHA-256 " + original + ", but the image's is " + changed);
}

// An envelope that another key signed, whose payload was changed after
// signing, or that is no envelope at all, fails with its reason.
TEST_F(ReleaseEvidence, VerifyRefusesABadAttestation) {
    ASSERT_EQ(oadtool({"attest", "fw.bin", "--key", "key.pem", "-o", "a.dsse.json"}, EPOCH).status, 0);
    Json envelope = Json::parse(read_text(path("a.dsse.json")));
    const auto payload = oadtool::base64Decode(envelope["payload"].get<std::string>());
    std::string edited(payload->begin(), payload->end());
    edited.replace(edited.find("fw.bin"), 6, "fx.bin");
    envelope["payload"] = oadtool::base64Encode(Bytes(edited.begin(), edited.end()));
    write_text(path("edited.dsse.json"), envelope.dump());
    Json statementOnly = Json::parse(std::string(payload->begin(), payload->end()));
    write_text(path("statement.json"), statementOnly.dump());
    write_text(path("notjson.json"), "{\"payloadType\"");
    const struct {
        std::string file;
        std::string key;
        std::string line;
    } cases[] = {
        {"a.dsse.json", "other.pub.pem", "attestation: FAILED: no signature of the envelope verifies with the key\n"},
        {"edited.dsse.json", "key.pub.pem",
         "attestation: FAILED: no signature of the envelope verifies with the key\n"},
        {"statement.json", "key.pub.pem",
         "attestation: FAILED: payloadType '', expected 'application/vnd.in-toto+json'\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const RunResult result = oadtool({"verify", "fw.bin", "--key", c.key, "--attestation", c.file});
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(evidenceLines(result.out), c.line);
    }
    const RunResult notJson = oadtool({"verify", "fw.bin", "--key", "key.pub.pem", "--attestation", "notjson.json"});
    EXPECT_EQ(notJson.status, 1);
    EXPECT_TRUE(evidenceLines(notJson.out).starts_with("attestation: FAILED: 'notjson.json' is not JSON: "))
        << notJson.out;
    // With a ring, the key that signed it is named.
    const RunResult ring =
        oadtool({"verify", "fw.bin", "--key", "other.pub.pem", "--key", "key.pub.pem", "--attestation", "a.dsse.json"});
    EXPECT_EQ(ring.status, 0) << ring.out;
    EXPECT_TRUE(evidenceLines(ring.out).starts_with("attestation: ok: signed by 'key.pub.pem'")) << ring.out;
}

// --replaces: a newer softVer of the same kind of image passes; an equal or
// older one, another techType, bimVer, metaVer or imgType, or a moved
// boundary fails naming the field. The field image is read, not verified.
TEST_F(ReleaseEvidence, VerifyReplacesGatesTheRelease) {
    const auto ver = [](const char* text) { return Bytes(text, text + 4); };
    variant("older.bin", 32, ver("0101"));  // softVer "0101" < "0102"
    variant("newer.bin", 32, ver("0103"));
    variant("rotated.bin", 32, ver("0004"));  // "0004" < "0102" in byte order, > in le32
    variant("tech.bin", 14, {0xFF, 0x00});
    variant("bim.bin", 12, {0x04});
    variant("type.bin", 18, {0x02});
    variant("moved.bin", 44 + 12, {0x00, 0xA0, 0x03, 0x00});  // tavroStackAddr 0x3A000
    const struct {
        std::string field;
        std::vector<std::string> order;
        int status;
        std::string line;
    } cases[] = {
        {"older.bin",
         {},
         0,
         "replaces: ok: softVer b'0102', the field image's b'0101', newer (bytes order); techType, bimVer, metaVer, "
         "imgType and the boundary as in 'older.bin'\n"},
        {"fw.bin",
         {},
         1,
         "replaces: FAILED: softVer b'0102', the field image's b'0102' too: not newer (bytes order)\n"},
        {"newer.bin", {}, 1, "replaces: FAILED: softVer b'0102', the field image's b'0103': not newer (bytes order)\n"},
        {"rotated.bin",
         {"--version-order", "le32"},
         1,
         "replaces: FAILED: softVer b'0102', the field image's b'0004': not newer (le32 order)\n"},
        {"rotated.bin",
         {"--version-order", "bytes"},
         0,
         "replaces: ok: softVer b'0102', the field image's b'0004', newer (bytes order); techType, bimVer, metaVer, "
         "imgType and the boundary as in 'rotated.bin'\n"},
        {"tech.bin",
         {},
         1,
         "replaces: FAILED: techType 0xFE, but the field image's is 0xFF; softVer b'0102', the field image's b'0102' "
         "too: not newer (bytes order)\n"},
        {"bim.bin",
         {},
         1,
         "replaces: FAILED: bimVer 0x3, but the field image's is 0x4; softVer b'0102', the field image's b'0102' "
         "too: not newer (bytes order)\n"},
        {"type.bin",
         {},
         1,
         "replaces: FAILED: imgType 0x1, but the field image's is 0x2; softVer b'0102', the field image's b'0102' "
         "too: not newer (bytes order)\n"},
        {"moved.bin",
         {},
         1,
         "replaces: FAILED: boundary moved: tavroStackAddr 0x38000, but the field image's is 0x3A000; softVer "
         "b'0102', the field image's b'0102' too: not newer (bytes order)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        std::vector<std::string> args = {"verify", "fw.bin", "--replaces", c.field};
        args.insert(args.end(), c.order.begin(), c.order.end());
        const RunResult result = oadtool(args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(evidenceLines(result.out), c.line);
    }
    write_bytes(path("short.bin"), Bytes(20, 0xFF));
    const RunResult shortField = oadtool({"verify", "fw.bin", "--replaces", "short.bin"});
    EXPECT_EQ(shortField.status, 1);
    EXPECT_EQ(evidenceLines(shortField.out),
              "replaces: FAILED: the field image 'short.bin': file is 20 bytes long, shorter than the 44-byte image "
              "header\n");
}

TEST_F(ReleaseEvidence, VerifyEvidenceUsageAndInputErrors) {
    const struct {
        std::vector<std::string> args;
        int status;
        std::string errEnd;
    } cases[] = {
        {{"verify", "fw.bin", "--attestation", "x.json"},
         2,
         "oadtool verify: error: argument --attestation: needs --key, the key to check the envelope's signature "
         "with\n"},
        {{"verify", "fw.bin", "--version-order", "le32"},
         2,
         "oadtool verify: error: argument --version-order: needs --replaces\n"},
        {{"verify", "fw.bin", "--replaces", "fw.bin", "--version-order", "be32"},
         2,
         "oadtool verify: error: argument --version-order: 'be32' is neither bytes nor le32\n"},
        {{"verify", "fw.bin", "--sbom", "missing.json"}, 3, ""},
        {{"verify", "fw.bin", "--replaces", "missing.bin"}, 3, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[2]);
        const RunResult result = oadtool(c.args);
        EXPECT_EQ(result.status, c.status);
        EXPECT_EQ(result.out, "");
        EXPECT_TRUE(result.err.ends_with(c.errEnd)) << result.err;
        if (c.status == 3) {
            EXPECT_NE(result.err.find("missing."), std::string::npos) << result.err;
        }
    }
}

}  // namespace

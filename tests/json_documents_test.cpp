// Text that the kit's JSON documents carry from files and their names: the
// bidirectional and invisible format characters are \u escapes in every
// program's JSON, never the raw characters, so that a document shown on a
// terminal cannot have its lines reordered or hidden.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/testing/run_program.hpp"

namespace {

namespace fs = std::filesystem;
using kit::testing::RunResult;
using kit::testing::TempDir;

const std::string SOURCE = KIT_SOURCE_DIR;
const std::string RLO = "\xe2\x80\xae";  // U+202E, right-to-left override
const std::string LRI = "\xe2\x81\xa6";  // U+2066, left-to-right isolate

RunResult run(const TempDir& dir, const std::string& program, const std::vector<std::string>& args) {
    return kit::testing::run(kit::testing::program_path(program), args, {dir.path(), "", 60});
}

// `text` with every occurrence of `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A symbol name of the ELF image, the stem of a CRC region.
TEST(JsonDocuments, SumstampSymbolNames) {
    TempDir dir;
    // "byte" becomes U+202E and "b", as many bytes, in both symbols of the
    // region (the string table is not part of any region).
    const std::string elf = kit::testing::read_text(SOURCE + "/sumstamp/testdata/crc_regions.elf");
    kit::testing::write_text(dir.file("app.elf"), replaced(elf, "__crc_section_byte_", "__crc_section_" + RLO + "b_"));
    const RunResult result = run(dir, "sumstamp", {"verify-image", "--elf", "app.elf", "--json", "--quiet"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("\"stem\": \"__crc_section_\\u202eb\",\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(RLO), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(result.out)["regions"][3]["stem"], "__crc_section_" + RLO + "b");
}

// The name of the file, in oadtool's reports and in tracedump's trace.
TEST(JsonDocuments, FileNames) {
    TempDir dir;
    const std::string name = "app" + RLO + "nib." + LRI + "bin";
    fs::copy_file(SOURCE + "/examples/tracedump/example_dump.bin", dir.file(name));
    for (const std::string subcommand : {"info", "verify"}) {
        const RunResult report = run(dir, "oadtool", {subcommand, name, "--json"});
        EXPECT_NE(report.out.find("\"image\": \"app\\u202enib.\\u2066bin\",\n"), std::string::npos) << report.out;
        EXPECT_EQ(report.out.find(RLO), std::string::npos) << subcommand;
        EXPECT_EQ(report.out.find(LRI), std::string::npos) << subcommand;
    }
    // tracedump names the dump as it shows names everywhere, with \xNN.
    const RunResult trace = run(dir, "tracedump", {"parse", "--mem_dump", name, "--out_trace", "t.json"});
    EXPECT_EQ(trace.status, 0) << trace.err;
    const std::string events = kit::testing::read_text(dir.file("t.json"));
    EXPECT_NE(events.find(R"("link layer: app\\xe2\\x80\\xaenib.\\xe2\\x81\\xa6bin")"), std::string::npos) << events;
    EXPECT_EQ(events.find(RLO), std::string::npos);
}

// The release evidence of an image whose file name, and a component name of
// whose components file, hold U+202E: the SBOM, the attestation's envelope
// and the statement it signs, and verify's rows that check them.
TEST(JsonDocuments, ReleaseEvidence) {
    TempDir dir;
    const std::string firmware = SOURCE + "/examples/oadtool/firmware/";
    for (const char* file : {"firmware.hex", "firmware.map", "firmware.elf"})
        fs::copy_file(firmware + file, dir.file(file));
    kit::testing::write_text(dir.file("components.json"),
                             R"([{"match": "obj/libsensor.a", "name": "sensor)" + RLO + R"(revird", "version": "1"}])");
    ASSERT_EQ(run(dir, "oadtool", {"keygen", "-o", "key.pem"}).status, 0);
    ASSERT_EQ(run(dir, "oadtool", {"pubkey", "key.pem", "-o", "key.pub.pem"}).status, 0);
    const std::string image = "fw" + RLO + "nib.bin";
    const RunResult built = run(dir, "imagewright",
                                {"iar", dir.path(), "1", "-hex1", "firmware.hex", "-hex2", "firmware.hex", "-k",
                                 "key.pem", "-o", "fw" + RLO + "nib"});
    ASSERT_EQ(built.status, 0) << built.err;

    const RunResult sbom = run(dir, "oadtool",
                               {"sbom", image, "--map", "firmware.map", "--elf", "firmware.elf", "--components",
                                "components.json", "-o", "fw.cdx.json"});
    ASSERT_EQ(sbom.status, 0) << sbom.err;
    const std::string document = kit::testing::read_text(dir.file("fw.cdx.json"));
    EXPECT_EQ(document.find(RLO), std::string::npos);
    EXPECT_NE(document.find("\"name\": \"fw\\u202enib\",\n"), std::string::npos) << document;
    EXPECT_NE(document.find("\"name\": \"sensor\\u202erevird\",\n"), std::string::npos) << document;
    EXPECT_EQ(nlohmann::json::parse(document)["components"][0]["name"], "sensor" + RLO + "revird");

    const RunResult attest =
        run(dir, "oadtool", {"attest", image, "--key", "key.pem", "--sbom", "fw.cdx.json", "-o", "fw.dsse.json"});
    ASSERT_EQ(attest.status, 0) << attest.err;
    const std::string envelope = kit::testing::read_text(dir.file("fw.dsse.json"));
    EXPECT_EQ(envelope.find(RLO), std::string::npos);
    kit::testing::write_text(dir.file("payload.b64"),
                             nlohmann::json::parse(envelope)["payload"].get<std::string>() + "\n");
    const RunResult payload = kit::testing::run("/usr/bin/base64", {"-d", dir.file("payload.b64")});
    ASSERT_EQ(payload.status, 0) << payload.err;
    EXPECT_EQ(payload.out.find(RLO), std::string::npos) << payload.out;
    EXPECT_NE(payload.out.find(R"({"name":"fw\u202enib.bin","digest")"), std::string::npos) << payload.out;

    const RunResult verify = run(
        dir, "oadtool",
        {"verify", image, "--key", "key.pub.pem", "--sbom", "fw.cdx.json", "--attestation", "fw.dsse.json", "--json"});
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_EQ(verify.out.find(RLO), std::string::npos) << verify.out;
    const nlohmann::json rows = nlohmann::json::parse(verify.out)["checks"];
    std::string evidence;
    for (const nlohmann::json& row : rows)
        if (row["check"] == "sbom" || row["check"] == "attestation")
            evidence += row["detail"].get<std::string>() + "\n";
    EXPECT_NE(evidence.find("metadata.component 'fw\\xe2\\x80\\xaenib'"), std::string::npos) << evidence;
}

}  // namespace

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
    if (!kit::testing::program_under_test("sumstamp")) GTEST_SKIP() << "no sumstamp";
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

}  // namespace

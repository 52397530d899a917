// The check report: the lines, the verdict, the JSON document and its text.
#include "report/check_report.hpp"

#include <gtest/gtest.h>

namespace {

using report::CheckResult;
using report::Json;
using report::Outcome;

// Each case compares the whole text, so the order of lines and the final newline count too. An
// empty detail drops its colon, and a check that was not made leaves the verdict ok.
TEST(ReportText, LineAndVerdictPerOutcome) {
    const struct {
        std::vector<CheckResult> results;
        std::string text;
    } cases[] = {
        {{}, "verdict: ok\n"},
        {{{"size", Outcome::Ok, "128 bytes"}, {"crc32", Outcome::NotChecked, ""}},
         "size: ok: 128 bytes\ncrc32: not checked\nverdict: ok\n"},
        {{{"len", Outcome::Failed, "0x10 (16)"}, {"crc32", Outcome::Ok, "0x1"}},
         "len: FAILED: 0x10 (16)\ncrc32: ok: 0x1\nverdict: FAILED (1 check)\n"},
        {{{"a", Outcome::Failed, "x"}, {"b", Outcome::Failed, "y"}},
         "a: FAILED: x\nb: FAILED: y\nverdict: FAILED (2 checks)\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(report::report_text(c.results), c.text);
    // The caller supplies the words in the parentheses, so a failure can be counted in units other
    // than checks.
    EXPECT_EQ(report::verdict_line("1 of 3 regions"), "verdict: FAILED (1 of 3 regions)\n");
}

TEST(ReportJson, SubjectChecksAndVerdict) {
    // One check failed and one was not made, so "failed" is 1, not 2. The exact text also pins the
    // key order, with the subject's kind as a key.
    const std::vector<CheckResult> results = {{"size", Outcome::Failed, "3 bytes, expected 128"},
                                              {"crc32", Outcome::NotChecked, "the record is not 128 bytes long"}};
    // A program whose documents keep a version of their own gives it.
    EXPECT_EQ(report::report_json("file", "record.bin", results, 1).dump(),
              R"({"schema":1,"file":"record.bin","checks":[)"
              R"({"check":"size","result":"FAILED","detail":"3 bytes, expected 128"},)"
              R"({"check":"crc32","result":"not checked","detail":"the record is not 128 bytes long"}],)"
              R"("verdict":"FAILED","failed":1})");
    // Without the last argument the schema is 2, and an empty result list gives [] rather than
    // null.
    EXPECT_EQ(report::report_json("image", "a.bin", {}).dump(),
              R"({"schema":2,"image":"a.bin","checks":[],"verdict":"ok","failed":0})");
}

// Values a JavaScript number cannot hold exactly, and byte strings.
TEST(ReportJson, HexadecimalStrings) {
    EXPECT_EQ(report::hex_word(0), "0x0000000000000000");
    EXPECT_EQ(report::hex_word(0xEEEEDDDDCCCCBBBBull), "0xEEEEDDDDCCCCBBBB");
    // A double would round this to 0x20000000000000 and lose the last bit.
    EXPECT_EQ(report::hex_word(0x20000000000001ull), "0x0020000000000001");  // 2^53 + 1
    const uint8_t bytes[] = {'O', 'A', 'D', 0x00, 0xFF};
    // Two digits per byte in array order; the zero byte does not end the string.
    EXPECT_EQ(report::hex_bytes(bytes), "0x4F414400FF");
    EXPECT_EQ(report::hex_bytes({}), "0x");
}

TEST(JsonText, IndentedWithInvalidUtf8Replaced) {
    Json document;
    document["schema"] = 1;
    document["image"] = std::string("caf\xC3\xA9 \xFF.bin");  // valid UTF-8, then a byte that is not
    document["list"] = {1, 2};
    // Keys keep their insertion order, not the alphabetical one. The lone 0xFF becomes U+FFFD (EF
    // BF BD) instead of causing an error, while the valid two-byte character passes unescaped.
    EXPECT_EQ(report::json_text(document),
              "{\n    \"schema\": 1,\n    \"image\": \"caf\xC3\xA9 \xEF\xBF\xBD.bin\",\n"
              "    \"list\": [\n        1,\n        2\n    ]\n}\n");
}

}  // namespace

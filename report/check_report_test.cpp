// The check report: the lines, the verdict, the JSON document and its text.
#include "report/check_report.hpp"

#include <gtest/gtest.h>

namespace {

using report::CheckResult;
using report::Json;
using report::Outcome;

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
    EXPECT_EQ(report::verdict_line("1 of 3 regions"), "verdict: FAILED (1 of 3 regions)\n");
}

TEST(ReportJson, SubjectChecksAndVerdict) {
    const std::vector<CheckResult> results = {{"size", Outcome::Failed, "3 bytes, expected 128"},
                                              {"crc32", Outcome::NotChecked, "the record is not 128 bytes long"}};
    EXPECT_EQ(report::report_json("file", "record.bin", results).dump(),
              R"({"schema":1,"file":"record.bin","checks":[)"
              R"({"check":"size","result":"FAILED","detail":"3 bytes, expected 128"},)"
              R"({"check":"crc32","result":"not checked","detail":"the record is not 128 bytes long"}],)"
              R"("verdict":"FAILED","failed":1})");
    EXPECT_EQ(report::report_json("image", "a.bin", {}).dump(),
              R"({"schema":1,"image":"a.bin","checks":[],"verdict":"ok","failed":0})");
}

TEST(JsonText, IndentedWithInvalidUtf8Replaced) {
    Json document;
    document["schema"] = 1;
    document["image"] = std::string("caf\xC3\xA9 \xFF.bin");  // valid UTF-8, then a byte that is not
    document["list"] = {1, 2};
    EXPECT_EQ(report::json_text(document),
              "{\n    \"schema\": 1,\n    \"image\": \"caf\xC3\xA9 \xEF\xBF\xBD.bin\",\n"
              "    \"list\": [\n        1,\n        2\n    ]\n}\n");
}

}  // namespace

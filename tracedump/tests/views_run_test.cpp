// End-to-end tests of show, --out_html, --out_trace and summarize through
// the real program: exit statuses, standard output and error, files.
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/testing/run_program.hpp"
#include "tracedump/testing/dump_bytes.hpp"

namespace tracedump {
namespace {

using namespace tracedump::testing;
using kit::testing::exists;
using kit::testing::program_path;
using kit::testing::read_text;
using kit::testing::RunResult;
using kit::testing::TempDir;

void write_dump(const std::string& path, const Bytes& bytes) {
    kit::testing::write_bytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

// Unlike a default, cwd must be given here: the tests use relative names, and the expected titles
// and messages contain them. env is taken by value so that it can be moved into the run options.
RunResult tracedump(const std::vector<std::string>& args, const std::string& cwd,
                    std::vector<kit::testing::EnvSetting> env = {}) {
    return kit::testing::run(program_path("tracedump"), args, {cwd, "", 60, std::move(env)});
}

// A connection frame that announces 16 bytes (10 00) but holds just one. The block header is
// complete, so the shortage belongs to the connection domain: 4 bytes of frame header and 1 of
// data are read, and the next read fails at offset 5.
const Bytes cut_connection = block(0x0002, Bytes{0x02, 0x00, 0x10, 0x00, 0x01});

TEST(TracedumpShow, PrintsTablesAndWritesReports) {
    TempDir dir;
    write_dump(dir.file("ll.bin"), default_block());
    // Not a terminal: no colours, NO_COLOR or not.
    for (auto env : {std::vector<kit::testing::EnvSetting>{}, {{"NO_COLOR", "1"}}}) {
        RunResult result = tracedump({"show", "--mem_dump", "ll.bin"}, dir.path(), env);
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, "");
        // Only the start is compared: the title is the path as typed, followed by the size and
        // bitmap from the header.
        EXPECT_EQ(result.out.rfind("ll.bin\n  debug-information block of 256 bytes, bitmap 0x0007\n\nSCHEDULER\n", 0),
                  0u)
            << result.out;
        // 0x1b is the escape character that begins terminal colour codes, so its absence rules
        // them out.
        EXPECT_EQ(result.out.find('\x1b'), std::string::npos);
    }
    // show prints its tables and, unlike parse, has no JSON file as a default output.
    EXPECT_FALSE(exists(dir.file("ll.bin.json")));

    // Both report files are requested in one run, together with a record count, to show that the
    // count options work for show as well.
    RunResult reports = tracedump(
        {"show", "--mem_dump", "ll.bin", "--out_html", "r.html", "--out_trace", "t.json", "--num_sched_rec", "0"},
        dir.path());
    EXPECT_EQ(reports.status, 0) << reports.err;
    EXPECT_NE(reports.out.find("history             0 records"), std::string::npos);
    EXPECT_EQ(read_text(dir.file("r.html")).rfind("<!DOCTYPE html>", 0), 0u);
    // parse throws on malformed JSON, which fails the test. A missing traceEvents key would read
    // as null and fail is_array.
    EXPECT_TRUE(nlohmann::json::parse(read_text(dir.file("t.json")))["traceEvents"].is_array());
}

TEST(TracedumpShow, DamagedAndMismatchedDumps) {
    TempDir dir;
    // A domain that ends early is still a result: status 0, nothing on standard error, and the
    // reason printed in place of the table.
    write_dump(dir.file("cut.bin"), cut_connection);
    RunResult cut = tracedump({"show", "--mem_dump", "cut.bin"}, dir.path());
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(cut.err, "");
    EXPECT_NE(cut.out.find("CONNECTIONS\n  not decoded: Not enough data to parse connection domain structure"),
              std::string::npos);

    // The fourth byte breaks the water mark. This is a mismatch and not a shortage, so the run
    // stops with status 1 and prints no partial tables.
    write_dump(dir.file("bad.bin"), Bytes{0xDB, 0xDB, 0xDB, 0x00, 0x10, 0x00});
    // One report path exists beforehand and the other, t.json, does not. Together they show that a
    // failed run neither overwrites a report nor creates one.
    write_dump(dir.file("old.html"), Bytes{'o', 'l', 'd'});
    RunResult bad =
        tracedump({"show", "--mem_dump", "bad.bin", "--out_html", "old.html", "--out_trace", "t.json"}, dir.path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err,
              "tracedump: error: 'bad.bin': waterMark dbdbdb00 found where the debug information block begins "
              "with dbdbdbdb\n");
    EXPECT_EQ(read_text(dir.file("old.html")), "old");
    EXPECT_FALSE(exists(dir.file("t.json")));

    RunResult missing = tracedump({"show", "--mem_dump", "none.bin"}, dir.path());
    EXPECT_EQ(missing.status, 1);
    // This message has no newline at the end, as with parse.
    EXPECT_EQ(missing.err, "Memory dump file couldn't be found at : none.bin");
}

// The JSON file of parse is the same with and without the report options.
TEST(TracedumpParse, ReportsBesideTheSameJson) {
    TempDir dir;
    write_dump(dir.file("ll.bin"), default_block());
    // The baseline for the comparison below, so the test stops here if it cannot be made.
    ASSERT_EQ(tracedump({"parse", "--mem_dump", "ll.bin", "--out_json", "plain.json"}, dir.path()).status, 0);
    RunResult result = tracedump(
        {"parse", "--mem_dump", "ll.bin", "--out_json", "with.json", "--out_html", "r.html", "--out_trace", "t.json"},
        dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_text(dir.file("with.json")), read_text(dir.file("plain.json")));
    // Searched for and not compared whole, since each log line starts with the current time. The "
    // - " ties the match to the start of the message.
    EXPECT_NE(result.err.find(" - HTML report will be saved into : r.html\n"), std::string::npos);
    EXPECT_NE(result.err.find(" - Trace events will be saved into : t.json\n"), std::string::npos);
    EXPECT_NE(read_text(dir.file("r.html")).find("<svg id=\"timeline\""), std::string::npos);
    EXPECT_TRUE(exists(dir.file("t.json")));

    // A header cut short: the JSON holds null, the report says why.
    write_dump(dir.file("short.bin"), Bytes{0xDB, 0xDB});
    RunResult cut = tracedump({"parse", "--mem_dump", "short.bin", "--out_html", "s.html"}, dir.path());
    EXPECT_EQ(cut.status, 0);
    EXPECT_EQ(read_text(dir.file("short.bin.json")), "null");
    EXPECT_NE(read_text(dir.file("s.html")).find("Not decoded: Not enough data to parse general structure"),
              std::string::npos);
}

// A folder is searched with its subfolders, and a dump that fails does not keep the others from
// being counted.
TEST(TracedumpSummarize, FolderFilesAndFailures) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("fleet/site"));
    write_dump(dir.file("fleet/a.bin"), default_block());
    write_dump(dir.file("fleet/site/b.bin"), default_block());
    write_dump(dir.file("fleet/site/cut.bin"), cut_connection);
    write_dump(dir.file("bad.bin"), Bytes{1, 2, 3, 4, 5});

    // Five dumps in all: three from fleet and the two named directly. a.bin and b.bin are whole,
    // cut.bin lacks part of a domain, bad.bin has a wrong water mark and none.bin does not exist.
    RunResult result = tracedump({"summarize", "fleet", "bad.bin", "none.bin"}, dir.path());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.substr(0, result.out.find('\n')),
              "5 dumps: 2 decoded whole, 1 with a domain cut short, 2 failed");
    // One line per fault, in the order met (the folder's order may vary). A
    // path found in a folder is joined with the system's separator.
    const std::string cut = kit::testing::windows_programs() ? "fleet\\site\\cut.bin" : "fleet/site/cut.bin";
    EXPECT_NE(result.err.find("tracedump: '" + cut +
                              "': Not enough data to parse connection domain "
                              "structure: 1 bytes needed at offset 5, 0 available\n"),
              std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("tracedump: 'bad.bin': waterMark 01020304 found where the debug information block "
                              "begins with dbdbdbdb\n"),
              std::string::npos);
    EXPECT_NE(result.err.find("tracedump: cannot open 'none.bin': No such file or directory\n"), std::string::npos)
        << result.err;
    // Three faults give three lines and nothing more. This catches repeated or extra messages that
    // the searches above would miss.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 3);

    RunResult json = tracedump({"summarize", "--json", "fleet"}, dir.path());
    // Still 1 although no dump failed outright: the one with a domain cut short is enough.
    EXPECT_EQ(json.status, 1);
    auto doc = nlohmann::json::parse(json.out);
    EXPECT_EQ(doc["schema_version"], 1);
    EXPECT_EQ(doc["dumps"], nlohmann::json::parse(R"({"files":3,"whole":2,"damaged":1,"failed":0})"));
    // 514 is 257 from each of the two whole dumps; the cut one adds nothing, which is why dumps is
    // 2 and not 3.
    EXPECT_EQ(doc["termination_reasons"][0],
              nlohmann::json::parse(R"({"name":"CONN_TIMEOUT","code":8,"total":514,"dumps":2})"));

    // Only whole dumps here, which gives status 0 and an empty standard error.
    RunResult csv = tracedump({"summarize", "--csv", "fleet/a.bin", "fleet/site/b.bin"}, dir.path());
    EXPECT_EQ(csv.status, 0);
    EXPECT_EQ(csv.err, "");
    // In the second line the value and dumps columns are empty; 2 is the count of files.
    EXPECT_EQ(csv.out.rfind("section,name,value,count,dumps\ndumps,files,,2,\n", 0), 0u);
}

TEST(TracedumpSummarize, ExitStatuses) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("empty"));
    write_dump(dir.file("bad.bin"), Bytes{1, 2, 3, 4, 5});
    struct Case {
        std::vector<std::string> args;
        // Status 3 means that not one dump could be decoded, whether they failed or the folder
        // held none. Status 2 is a usage error and takes precedence: --json with --csv gives 2
        // even though bad.bin alone would give 3.
        int status;
    } cases[] = {
        {{"summarize", "bad.bin"}, 3},
        {{"summarize", "empty"}, 3},
        {{"summarize", "--json", "--csv", "bad.bin"}, 2},
        {{"summarize"}, 2},
    };
    for (const auto& c : cases) EXPECT_EQ(tracedump(c.args, dir.path()).status, c.status) << c.args.back();
    RunResult help = tracedump({"summarize", "--help"}, dir.path());
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("exit status:\n  0  every dump decoded whole\n"), std::string::npos) << help.out;
}

}  // namespace
}  // namespace tracedump

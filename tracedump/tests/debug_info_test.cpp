// Module tests of DebugInfo: header decoding, shortage versus mismatch,
// the dispatch in the fixed order with its cursor rules, and the JSON text.
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "tracedump/core/debug_info.hpp"
#include "tracedump/core/error_domain.hpp"
#include "tracedump/core/scheduler_domain.hpp"
#include "platform/testing/golden.hpp"
#include "tracedump/testing/dump_bytes.hpp"

namespace tracedump::core {
namespace {

using kit::testing::golden;
using namespace tracedump::testing;

// Expected log lines in the form the capture gives them: level, logger name root, message and
// newline. The tests join them in order, so a missing, extra or misplaced record fails the
// comparison.
const std::string general = "INFO:root:Parsing general structure\n";
const std::string sched = "INFO:root:Parsing scheduler domain structure\n";
const std::string conn = "INFO:root:Parsing connection domain structure\n";
const std::string err = "INFO:root:Parsing error domain structure\n";
const std::string note = "INFO:root:Note: Provided memory dump data is more than expected!\n";

// Builds the shortage record that names the first read that failed. For a 7-byte dump the bitmap
// needs 2 bytes at offset 6 and 1 is there, so the arguments are 2, 6, 1. For a domain the offset
// counts from the start of its own frame, not from the block.
std::string error_line(const std::string& what, size_t wanted, size_t offset, size_t available) {
    return "ERROR:root:Not enough data to parse " + what + ": " + std::to_string(wanted) + " bytes needed at offset " +
           std::to_string(offset) + ", " + std::to_string(available) + " available\n";
}

// The member that a decoder makes of a whole frame on its own (the decoder
// tests check these texts against their goldens).
template <typename Domain>
Json member_of(Domain domain, const Bytes& frame_bytes) {
    // Keeps the log records of this helper parse out of the test's own output. The domain is taken
    // by value, so the caller's object stays as it was.
    LogCapture quiet;
    domain.parse(frame_bytes);
    return domain.as_json();
}

// Joins single-member objects into one and renders it. Members keep the order in which they are
// inserted, so the arguments must be given in decoding order: scheduler, connection, error.
std::string merged_text(std::initializer_list<Json> members) {
    Json result = Json::object();
    for (const Json& member : members)
        for (const auto& [key, value] : member.items()) result[key] = value;
    return json_text(result);
}

// Two results must be told apart: null means the general structure could not be read, while {}
// means it was read but no domain was decoded. Each row also fixes the complete log, which shows
// where decoding went on after a shortage.
TEST(DebugInfo, DecodesDumpsToTheirJsonText) {
    struct Case {
        const char* name;
        Bytes dump;
        std::string json;
        std::string log;
    };
    // With these counts the frames take 28, 132 and 88 bytes, each 4 more than its domainDataLen.
    // They match the counts 10, 1, 4 and 11 that the loop below gives to DebugInfo.
    Bytes error_frame = frame(0x0004, error_body(11));
    Bytes sched_frame = frame(0x0001, scheduler_body(10));
    Bytes conn_frame = frame(0x0002, connection_body(1, 4));
    // A scheduler frame whose domainDataLen reaches 10 bytes past its layout.
    Bytes padded_sched = frame(0x0001, scheduler_body(10), 138);
    // Adds the 10 bytes that the frame claims: 138 is the regular 128 plus 10. A cursor that
    // advanced by the layout's size would land in the 0xEE filler instead of on the error frame.
    padded_sched.resize(padded_sched.size() + 10, 0xEE);
    // The general rows shorten the header field by field: 4 bytes at offset 0, then 2 at offset 4
    // and 2 at offset 6. In the row with totalLen 37 the area should hold 29 bytes after the
    // header but only 28 are there, so nothing is decoded. Bytes behind totalLen give the note;
    // unused bytes inside the area give none.
    const Case cases[] = {
        {"empty", {}, "null", general + error_line("general structure", 4, 0, 0)},
        {"1 byte", {0xDB}, "null", general + error_line("general structure", 4, 0, 1)},
        {"3 bytes", {0xDB, 0xDB, 0xDB}, "null", general + error_line("general structure", 4, 0, 3)},
        {"4 bytes", {0xDB, 0xDB, 0xDB, 0xDB}, "null", general + error_line("general structure", 2, 4, 0)},
        {"6 bytes", {0xDB, 0xDB, 0xDB, 0xDB, 8, 0}, "null", general + error_line("general structure", 2, 6, 0)},
        {"7 bytes", {0xDB, 0xDB, 0xDB, 0xDB, 8, 0, 0}, "null", general + error_line("general structure", 2, 6, 1)},
        {"totalLen 7", block(0, {}, {}, 7), "null",
         general +
             "ERROR:root:Not enough data to parse general structure: totalLen 7 is less than the 8 header bytes\n"},
        {"totalLen 0", block(0, {}, {}, 0), "null",
         general +
             "ERROR:root:Not enough data to parse general structure: totalLen 0 is less than the 8 header bytes\n"},
        {"totalLen past the file", block(4, error_frame, {}, 37), "null",
         general + error_line("general structure", 29, 8, 28)},
        {"totalLen 8, bitmap 0", block(0, {}), "{}", general},
        {"totalLen 8, bitmap 7", block(7, {}), "{}",
         general + sched + error_line("scheduler domain structure", 2, 0, 0) + conn +
             error_line("connection domain structure", 2, 0, 0) + err + error_line("error domain structure", 2, 0, 0)},
        {"only undefined bits", block(0xFFF8, error_frame), "{}", general},
        {"error domain only", block(4, error_frame), golden("error_domain.json"), general + err},
        {"trailing bytes", block(4, error_frame, {1, 2, 3}), golden("error_domain.json"), general + note + err},
        {"undefined bits beside error", block(0xFFFC, error_frame), golden("error_domain.json"), general + err},
        {"unused bytes behind the last frame", block(4, concat({error_frame, {9, 9, 9, 9, 9}})),
         golden("error_domain.json"), general + err},
        {"domainDataLen skips padding", block(5, concat({padded_sched, error_frame})),
         merged_text({member_of(SchedulerDomain(10), sched_frame), member_of(ErrorDomain(11), error_frame)}),
         general + sched + err},
        // The scheduler frame claims more bytes than the area holds: the
        // cursor stops at the end and the connection domain runs short.
        {"domainDataLen past the area", block(3, concat({frame(0x0001, scheduler_body(10), 300), conn_frame})),
         merged_text({member_of(SchedulerDomain(10), sched_frame)}),
         general + sched + conn + error_line("connection domain structure", 2, 0, 0)},
        // A failed scheduler domain consumes nothing; the error domain then
        // starts at the same place, which is too short for its type too.
        {"failed domain leaves the cursor", block(5, {0x01}), "{}",
         general + sched + error_line("scheduler domain structure", 2, 0, 1) + err +
             error_line("error domain structure", 2, 0, 1)},
    };
    // The capture starts anew for each row, after the table and its helper parses are complete, so
    // it holds the records of this one parse only.
    for (const auto& c : cases) {
        LogCapture log;
        Json result = DebugInfo(10, 1, 4, 11).parse(c.dump);
        EXPECT_EQ(json_text(result), c.json) << c.name;
        EXPECT_EQ(log.text(), c.log) << c.name;
    }
}

// The default block is 256 bytes: 8 for the header, then 132, 88 and 28 for the three frames.
// Changing a default count or a record length breaks this sum.
TEST(DebugInfo, CompleteDefaultBlockHasAllThreeMembersInOrder) {
    LogCapture log;
    Bytes dump = default_block();
    ASSERT_EQ(dump.size(), 256u);
    Json result = DebugInfo(10, 1, 4, 11).parse(dump);
    // The keys are collected in iteration order because that order is part of the output. Sorted
    // keys would put connection_domain first and fail here.
    std::vector<std::string> keys;
    for (const auto& [key, value] : result.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"scheduler_domain", "connection_domain", "error_domain"}));
    EXPECT_EQ(result["scheduler_domain"]["schedHistory"].size(), 10u);
    EXPECT_EQ(result["connection_domain"]["connEst"].size(), 1u);
    EXPECT_EQ(result["connection_domain"]["connTerm"].size(), 4u);
    EXPECT_EQ(result["error_domain"]["errorHistory"].size(), 11u);
    // A default capture shows no DEBUG records, and a block that fits exactly gives neither the
    // note nor an error.
    EXPECT_EQ(log.text(), general + sched + conn + err);

    // The same object decodes the next dump afresh.
    LogCapture again;
    // This dump holds an error frame alone, so its text must match the golden file without members
    // from the full block decoded before.
    EXPECT_EQ(json_text(DebugInfo(10, 1, 4, 11).parse(block(4, frame(0x0004, error_body(11))))),
              golden("error_domain.json"));
}

// The searched pieces run across record borders, which checks the order as well: each announcement
// comes directly before the DEBUG record of its structure.
TEST(DebugInfo, DebugRecordsRenderTheHeaderAndEveryDomain) {
    LogCapture log(kit::log::Level::Debug);
    // The extra byte lies behind totalLen, so it is counted as rest=1 and brings the note, while
    // the three domains decode as usual.
    DebugInfo(10, 1, 4, 11).parse(concat({default_block(), {0xAA}}));
    std::string text = log.text();
    // The area is 256 - 8 = 248 bytes. The note comes after the DEBUG record of the header and
    // before the first domain. The search text stops inside the scheduler fields, as the decoder
    // tests cover the values.
    EXPECT_NE(text.find("INFO:root:Parsing general structure\n"
                        "DEBUG:root:General structure: waterMark=dbdbdbdb totalLen=256 bitmap=0x0007 "
                        "(scheduler=true connection=true error=true undefine=0x0000) data=248 bytes rest=1 bytes\n" +
                        note + sched +
                        "DEBUG:root:Scheduler domain structure: domainType=0x0001 domainDataLen=128 "
                        "fields={\"activeTasks\":{\"advertiser\":true,"),
              std::string::npos)
        << text;
    // The length 84 is 32 fixed body bytes, one established record of 4 and four terminated
    // records of 12.
    EXPECT_NE(text.find(conn + "DEBUG:root:Connection domain structure: domainType=0x0002 domainDataLen=84 "
                               "fields={\"numActiveConns\":2,"),
              std::string::npos)
        << text;
    // The length 24 is 2 counter bytes and eleven 2-byte entries. Here the fields are rendered on
    // one line, unlike the indented JSON result.
    EXPECT_NE(text.find(err + "DEBUG:root:Error domain structure: domainType=0x0004 domainDataLen=24 fields="
                              "{\"errorCnt\":2,\"reserved\":0,\"errorHistory\":[\"SCHED_SUBMIT_FAILS\","
                              "\"LL_OUT_OF_TX_MEM\",0,0,0,0,0,0,0,0,0]}\n"),
              std::string::npos)
        << text;
}

// Data that contradicts the expected layout throws kit::Error, whereas data that merely ends early
// is logged and skipped. These rows fix which of the two wins when both could apply.
TEST(DebugInfo, MismatchesStopTheDecoding) {
    struct Case {
        const char* name;
        Bytes dump;
        int num_sched_rec;
        std::string message;
    };
    Bytes sched_frame = frame(0x0001, scheduler_body(10));
    Bytes conn_frame = frame(0x0002, connection_body(1, 4));
    // The first two dumps are too short for a header, yet the wrong water mark is reported: the
    // mark is checked as soon as its 4 bytes are read. In the row with a cut frame, 20 bytes hold
    // the fixed 12 but not the 120 bytes of history, so the scheduler fails without moving the
    // cursor and the connection decoder reads type 0x0001.
    const Case cases[] = {
        {"4 bytes, wrong start",
         {0xDB, 0xDB, 0xDB, 0xDA},
         10,
         "waterMark dbdbdbda found where the debug information block begins with dbdbdbdb"},
        {"7 bytes, wrong start",
         {0, 0, 0, 0, 8, 0, 0},
         10,
         "waterMark 00000000 found where the debug information block begins with dbdbdbdb"},
        {"connection frame where the scheduler was announced", block(1, conn_frame), 10,
         "domainType 0x0002 found where the scheduler domain (domainType 0x0001) was expected"},
        {"frames out of order", block(3, concat({conn_frame, sched_frame})), 10,
         "domainType 0x0002 found where the scheduler domain (domainType 0x0001) was expected"},
        {"frame whose bit is 0", block(2, concat({sched_frame, conn_frame})), 10,
         "domainType 0x0001 found where the connection domain (domainType 0x0002) was expected"},
        // The short scheduler frame consumes nothing, so the connection
        // domain meets the scheduler's type.
        {"after a failed domain", block(3, Bytes(sched_frame.begin(), sched_frame.begin() + 20)), 10,
         "domainType 0x0001 found where the connection domain (domainType 0x0002) was expected"},
        {"negative count", block(1, sched_frame), -2, "negative record count -2 for schedHistory"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        try {
            // Only the scheduler count varies, since the negative count is the one case that
            // depends on it.
            DebugInfo(c.num_sched_rec, 1, 4, 11).parse(c.dump);
            // Reached only if parse returned normally. ADD_FAILURE lets the remaining rows still
            // run.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const kit::Error& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.name;
        }
    }
}

TEST(JsonText, RealsIntegersAndEscapes) {
    struct Case {
        Json value;
        std::string text;
    };
    // The tick values divide by 4000: 6000 gives 1.5, 123457 gives 30.86425, and the largest
    // 32-bit value gives 1073741.82375 without losing digits. Empty objects and arrays stay on one
    // line even though filled ones are spread over several.
    const Case cases[] = {
        {nullptr, "null"},
        {Json::object(), "{}"},
        {Json::array(), "[]"},
        {SchedulerTime::decode(0), "0.0"},
        {SchedulerTime::decode(1), "0.00025"},
        {SchedulerTime::decode(3), "0.00075"},
        {SchedulerTime::decode(4000), "1.0"},
        {SchedulerTime::decode(6000), "1.5"},
        {SchedulerTime::decode(123457), "30.86425"},
        {SchedulerTime::decode(4294967295u), "1073741.82375"},
        {65535u, "65535"},
        {"caf\xc3\xa9\x01\"\\", R"("caf\u00e9\u0001\"\\")"},
        {Json::array({1, Json::object(), Json::array(), true}), "[\n    1,\n    {},\n    [],\n    true\n]"},
    };
    for (const auto& c : cases) EXPECT_EQ(json_text(c.value), c.text);
}

}  // namespace
}  // namespace tracedump::core

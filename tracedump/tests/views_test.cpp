// The views of a decoded dump as modules: the terminal tables, the HTML
// report, the trace events and the fleet summary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tracedump/core/debug_info.hpp"
#include "tracedump/testing/dump_bytes.hpp"
#include "tracedump/views/fleet_summary.hpp"
#include "tracedump/views/html_report.hpp"
#include "tracedump/views/terminal_view.hpp"
#include "tracedump/views/trace_events.hpp"

namespace tracedump {
namespace {

using namespace tracedump::testing;

// A scheduler body with the given (taskID, llState, startTimeDelta,
// taskDuration) records.
struct Rec {
    // One byte each in the dump, so values up to 255 fit, including ones that have no name in the
    // decoder's tables.
    uint8_t task, state;
    // Both are in ticks of which 4000 make 1 ms, so 1200 is shown as 0.30000 ms.
    uint32_t delta, duration;
};
// Builds only the body, little-endian field by field; the caller wraps it in frame() and block().
// It takes 8 bytes plus 12 for each record, so three records give 44 bytes.
Bytes scheduler_of(const std::vector<Rec>& records) {
    Bytes body;
    // The active tasks are a bit mask: 0x41 is 0x01 for ADVERTISER plus 0x40 for PERIPHERAL, the
    // two names that the terminal view lists.
    put_u8(body, 0x41);
    // The count is a single byte, so a list must not hold more than 255 records.
    put_u8(body, static_cast<uint32_t>(records.size()));
    put_u16(body, 0);
    // The start of the last command: 6000 ticks, shown as 1.50000 ms.
    put_u32(body, 6000);
    for (const auto& r : records) {
        put_u8(body, r.task);
        put_u8(body, r.state);
        // Two zero bytes fill the record up to the 32-bit delta that follows.
        put_u16(body, 0);
        put_u32(body, r.delta);
        put_u32(body, r.duration);
    }
    return body;
}

// The first record always starts at 0 and its delta of 7 is only displayed. The second starts at
// 4000 ticks and the third at 4000 + 2000 = 6000. Task 3 and state 15 have no names, which
// exercises the "unknown" texts, and the duration of 0 is the shortest possible.
const std::vector<Rec> small_history = {{1, 1, 7, 1200}, {64, 7, 4000, 600}, {3, 15, 2000, 0}};

// Scheduler (3 records), connection (1 established, 1 terminated), error (2).
Bytes small_dump() {
    // The bitmap 0x0007 is the sum of the three domain numbers 1, 2 and 4, and the frames stand in
    // that order. The whole block is 118 bytes, the size the terminal view prints.
    return block(0x0007, concat({frame(0x0001, scheduler_of(small_history)), frame(0x0002, connection_body(1, 1)),
                                 frame(0x0004, error_body(2))}));
}

// The record counts are handed to the decoder by its caller, and the defaults here are those of
// small_dump(). A test with another layout must pass its own counts, or the decoder looks for
// records that the bytes do not hold.
core::DecodedDump decode(const Bytes& dump, int sched = 3, int est = 1, int term = 1, int err = 2) {
    return core::DebugInfo(sched, est, term, err).decode(dump);
}

// Compares the whole text, so a change to any column, heading or blank line shows up here.
TEST(TerminalView, SmallDumpAsTables) {
    LogCapture log;
    // The reason counts are multiples of 257, from 1 to 12 times, and AUTH_FAILURE has 0. Their
    // sum is 257 * 78 = 20046, while connTermCnt is a field of its own and need not agree with it.
    EXPECT_EQ(views::terminal_view(decode(small_dump()), "ll.bin", false), R"(ll.bin
  debug-information block of 118 bytes, bitmap 0x0007

SCHEDULER
  active tasks        ADVERTISER, PERIPHERAL
  last command        started at 1.50000 ms (6000 ticks)
  history             3 records, recCnt 3; times in ms, 4000 ticks = 1 ms
  start: the first record at 0, each later one its delta after the start of the one before

  #  task         link-layer state    start    delta  duration
  0  ADVERTISER   ADV_UNDIRECTED    0.00000  0.00175   0.30000
  1  PERIPHERAL   CONN_PERIPHERAL   1.00000  1.00000   0.15000
  2  unknown (3)  unknown (15)      1.50000  0.50000   0.00000

CONNECTIONS
  active / maximum    2 / 8
  event counter       48879
  terminations        20046 counted by reason, connTermCnt 5

  termination reason             code  count
  CONN_TIMEOUT                   0x08    257
  PEER_TERM                      0x13    514
  PEER_TERM_LOW_RESOURCES        0x14    771
  PEER_TERM_POWER_OFF            0x15   1028
  HOST_TERM                      0x16   1285
  UNSUPPORTED_REMOTE_FEATURE     0x1A   1542
  TIMEOUT                        0x22   1799
  INSTANT_PASSED                 0x28   2056
  KEY_PAIRING_NOT_SUPPORTED      0x29   2313
  UNACCEPTABLE_CONN_PARAMETERS   0x3B   2570
  MIC_FAILURE                    0x3D   2827
  CONN_FAILED_TO_BE_ESTABLISHED  0x3E   3084
  AUTH_FAILURE                   0x05      0

  established (1)
    #  active  role     encrypted  established at
    0  yes     central  yes                  1000
  terminated (1)
    #  peer  reason     code  role        enc  ms  event  est  term
    0  ab01  PEER_TERM  0x13  peripheral  yes   7    300  400   500
    ms: connection interval; event: connEvent; est, term: event numbers

ERRORS
  count               2
  history             2 entries, 0 = empty

  #  code  error
  0     1  SCHED_SUBMIT_FAILS
  1     2  LL_OUT_OF_TX_MEM
)");
}

// A shortage must not hide the rest of the view: the damaged domain says why, and the domains
// whose bits are clear are reported as not in the dump.
TEST(TerminalView, DamageShownWhereTheDomainStands) {
    LogCapture log;
    Bytes whole = frame(0x0001, scheduler_of(small_history));
    // The 20 bytes kept are the 4 of the frame header, the 8 fixed ones of the scheduler and 8 of
    // its records. Three records need 36 bytes at offset 12, so 8 are available. With the 8 bytes
    // of the block header the dump is 28 bytes long.
    Bytes cut = block(0x0001, Bytes(whole.begin(), whole.begin() + 20));
    EXPECT_EQ(views::terminal_view(decode(cut), "cut.bin", false), R"(cut.bin
  debug-information block of 28 bytes, bitmap 0x0001

SCHEDULER
  not decoded: Not enough data to parse scheduler domain structure: 36 bytes needed at offset 12, 8
  available

CONNECTIONS
  not in this dump (bitmap 0x0001)

ERRORS
  not in this dump (bitmap 0x0001)
)");
    // When even the header is cut short the bitmap is unknown, so one reason stands in place of
    // all three sections.
    EXPECT_EQ(views::terminal_view(decode(Bytes{0xDB, 0xDB}), "two.bin", false),
              "two.bin\n  not decoded: Not enough data to parse general structure: 4 bytes needed at offset 0, 2 "
              "available\n");
}

TEST(TerminalView, ColoursOnlyWhenAsked) {
    LogCapture log;
    core::DecodedDump dump = decode(small_dump());
    EXPECT_EQ(views::terminal_view(dump, "ll.bin", false).find('\x1b'), std::string::npos);
    std::string coloured = views::terminal_view(dump, "ll.bin", true);
    // Code 1 is bold and 0 resets it before the line break, so the style does not run on into the
    // next line.
    EXPECT_NE(coloured.find("\x1b[1mSCHEDULER\x1b[0m\n"), std::string::npos);
    // The frame header is cut in its length field, the quickest way to get the red "not decoded"
    // text, code 31.
    Bytes cut = block(0x0004, Bytes{0x04, 0x00, 0x02});
    EXPECT_NE(views::terminal_view(decode(cut), "c", true).find("\x1b[31mnot decoded: "), std::string::npos);
}

// The widest values of every column, and a long file name, stay within 100
// columns.
TEST(TerminalView, LinesFitOneHundredColumns) {
    LogCapture log;
    // The largest 32-bit delta in ten records makes the start times add up to far more than one
    // field can hold, which gives the widest numbers for the time columns.
    std::vector<Rec> widest(10, Rec{8, 13, 0xFFFFFFFFu, 0xFFFFFFFFu});
    Bytes conn = connection_body(0, 4);
    // Overwrites the four termination records in place, 12 bytes apart, with the longest reason
    // name and the largest 16-bit interval.
    for (size_t i = 0; i < 4; ++i) {
        conn[36 + 12 * i + 2] = 0x3E;  // CONN_FAILED_TO_BE_ESTABLISHED
        conn[36 + 12 * i + 4] = 0xFF;  // interval 65535
        conn[36 + 12 * i + 5] = 0xFF;
    }
    Bytes dump = block(
        0x0007, concat({frame(0x0001, scheduler_of(widest)), frame(0x0002, conn), frame(0x0004, error_body(11))}));
    // The counts must match the dump built above: 10 scheduler, 0 established, 4 terminated and 11
    // error records.
    std::string text = views::terminal_view(decode(dump, 10, 0, 4, 11), std::string(150, 'd') + ".bin", false);
    size_t start = 0, lines = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The width is counted in bytes without the line break, and the offending line is printed
        // on failure.
        EXPECT_LE(end - start, 100u) << text.substr(start, end - start);
        start = end + 1;
        ++lines;
    }
    // Keeps the test from passing on an empty or shortened text: the records and the 13 reasons
    // alone fill 38 rows.
    EXPECT_GT(lines, 40u);
}

// The page must work as a single file, so nothing in it may load from elsewhere, and the dump's
// name must come out as text and not as markup.
TEST(HtmlReport, SelfContainedAndEscaped) {
    LogCapture log;
    std::string page = views::html_report(decode(small_dump()), "<script>&\"x\".bin");
    // Holds for the whole page: neither the name nor the report itself may bring in a script
    // element.
    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_NE(page.find("<title>tracedump: &lt;script&gt;&amp;&quot;x&quot;.bin</title>"), std::string::npos);
    for (const char* outside : {"src=", "href=", "url(", "@import", "@font-face"})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    // One bar per record, in order, with the record's times.
    const char* bars[] = {
        R"x(<rect class="bar" data-index="0" data-task="ADVERTISER" data-state="ADV_UNDIRECTED" data-start-ticks="0" data-duration-ticks="1200")x",
        R"x(<rect class="bar" data-index="1" data-task="PERIPHERAL" data-state="CONN_PERIPHERAL" data-start-ticks="4000" data-duration-ticks="600")x",
        R"x(<rect class="bar" data-index="2" data-task="unknown (3)" data-state="unknown (15)" data-start-ticks="6000" data-duration-ticks="0")x",
    };
    // Each search starts behind the previous match, so the bars must appear in record order. After
    // the third, at marks the point behind which no further bar may follow.
    size_t at = 0;
    for (const char* bar : bars) {
        size_t found = page.find(bar, at);
        ASSERT_NE(found, std::string::npos) << bar;
        at = found + std::string(bar).size();
    }
    EXPECT_EQ(page.find("class=\"bar\"", at), std::string::npos);
    // The tooltip counts records from 0, as the tables do, and &#10; is a line break inside it.
    EXPECT_NE(page.find("<title>#1 PERIPHERAL, CONN_PERIPHERAL&#10;start 1.00000 ms, delta 1.00000 ms (4000 ticks)"
                        "&#10;duration 0.15000 ms (600 ticks)</title>"),
              std::string::npos);

    Bytes cut = block(0x0004, Bytes{0x04, 0x00, 0x02});
    // The domain number takes the first 2 bytes and the length needs 2 more at offset 2, where
    // only 1 is left.
    EXPECT_NE(views::html_report(decode(cut), "c")
                  .find("<p class=\"shortage\">Not decoded: Not enough data to parse error domain structure: 2 bytes "
                        "needed at offset 2, 1 available</p>"),
              std::string::npos);
}

// The trace file keeps the event format's rules, and its values are the
// dump's: microseconds, one track per task named after it, an instant per
// error entry, the counters as one counter event.
TEST(TraceEvents, FormatRulesAndValues) {
    LogCapture log;
    Bytes dump = small_dump();
    auto trace = nlohmann::json::parse(views::trace_events(decode(dump), "ll.bin"));
    ASSERT_TRUE(trace["traceEvents"].is_array());
    EXPECT_EQ(trace["displayTimeUnit"], "ms");

    // Track names by tid, collected from the metadata events and compared with the other events
    // once the loop is over, because the names may come after the events that use them.
    std::map<int, std::string> tracks;
    std::vector<nlohmann::json> complete, instants, counters;
    for (const auto& event : trace["traceEvents"]) {
        std::string ph = event.at("ph");
        // X is a complete event with a duration, i an instant, C a counter and M metadata.
        ASSERT_TRUE(ph == "X" || ph == "i" || ph == "C" || ph == "M") << event;
        EXPECT_TRUE(event.at("name").is_string());
        EXPECT_TRUE(event.at("pid").is_number_integer());
        if (ph == "M") {
            EXPECT_TRUE(event.at("name") == "process_name" || event.at("name") == "thread_name") << event;
            EXPECT_TRUE(event.at("args").at("name").is_string());
            if (event["name"] == "thread_name") tracks[event.at("tid")] = event["args"]["name"];
            // Metadata has no time, so it must leave the loop before the checks of ts.
            continue;
        }
        EXPECT_TRUE(event.at("ts").is_number());
        EXPECT_GE(event["ts"].get<double>(), 0.0);
        if (ph == "X") {
            EXPECT_TRUE(event.at("tid").is_number_integer());
            EXPECT_GE(event.at("dur").get<double>(), 0.0);
            complete.push_back(event);
        } else if (ph == "i") {
            // The scope of an instant: global, process or thread.
            EXPECT_TRUE(event.at("s") == "g" || event["s"] == "p" || event["s"] == "t");
            instants.push_back(event);
        } else {
            // The arguments of a counter event are its plotted series, so each must be a number.
            for (const auto& [key, value] : event.at("args").items()) EXPECT_TRUE(value.is_number()) << key;
            counters.push_back(event);
        }
    }
    for (const auto& event : complete) EXPECT_TRUE(tracks.count(event["tid"])) << "unnamed track: " << event;
    for (const auto& event : instants) EXPECT_TRUE(tracks.count(event["tid"])) << "unnamed track: " << event;
    // The error entries have a track of their own, whose number must differ from the task IDs in
    // use, or the two would share a name.
    EXPECT_EQ(tracks, (std::map<int, std::string>{
                          {1, "ADVERTISER"}, {64, "PERIPHERAL"}, {3, "unknown (3)"}, {views::ERROR_TRACK, "errors"}}));

    ASSERT_EQ(complete.size(), 3u);
    // The format counts in microseconds and 4 ticks make one, so the starts 0, 4000 and 6000
    // become 0, 1000 and 1500, and the durations 1200 and 600 become 300 and 150.
    const double ts[] = {0, 1000, 1500}, dur[] = {300, 150, 0};
    const char* names[] = {"ADV_UNDIRECTED", "CONN_PERIPHERAL", "unknown (15)"};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(complete[i]["name"], names[i]);
        EXPECT_EQ(complete[i]["ts"].get<double>(), ts[i]);
        EXPECT_EQ(complete[i]["dur"].get<double>(), dur[i]);
        EXPECT_EQ(complete[i]["tid"], small_history[i].task);
        EXPECT_EQ(complete[i]["args"]["index"], i);
    }
    ASSERT_EQ(instants.size(), 2u);
    EXPECT_EQ(instants[0]["name"], "SCHED_SUBMIT_FAILS");
    EXPECT_EQ(instants[1]["name"], "LL_OUT_OF_TX_MEM");
    EXPECT_EQ(instants[1]["ts"].get<double>(), 1500.0);  // the end of the timeline
    ASSERT_EQ(counters.size(), 1u);
    EXPECT_EQ(counters[0]["args"].size(), 13u);
    // HOST_TERM is the fifth reason, so its count is 5 * 257 = 1285.
    EXPECT_EQ(counters[0]["args"]["HOST_TERM"], 5 * 257);
    EXPECT_EQ(counters[0]["args"]["AUTH_FAILURE"], 0);
}

// Feeds one summary with all the outcomes and reads it in its three forms, so text, JSON and CSV
// must agree on the same totals.
TEST(FleetSummary, TotalsOverDumps) {
    LogCapture log;
    views::FleetSummary summary;
    // add() returns true only for a dump decoded whole; summarize uses a false result to report
    // the shortage.
    EXPECT_TRUE(summary.add(decode(small_dump())));
    EXPECT_TRUE(summary.add(decode(small_dump())));
    // Connection only, cut short; and a header cut short.
    EXPECT_FALSE(summary.add(decode(block(0x0002, Bytes{0x02, 0x00, 0x10}))));
    // With no header there is nothing to count from, so this goes to the failed dumps and not to
    // the damaged ones. With the explicit failure after it that makes 2 failed and 5 in all.
    EXPECT_FALSE(summary.add(decode(Bytes{0xDB})));
    summary.add_failure();
    EXPECT_EQ(summary.text().substr(0, summary.text().find('\n')),
              "5 dumps: 2 decoded whole, 1 with a domain cut short, 2 failed");
    // Files that are no dump and folders not listed count apart.
    for (int i = 0; i < 3; ++i) summary.add_not_a_dump();
    summary.add_unlisted_folder();
    // Still 5: the three other files and the folder have counters of their own and do not raise
    // the number of dumps.
    EXPECT_EQ(summary.files(), 5u);
    EXPECT_EQ(summary.whole(), 2u);
    EXPECT_EQ(summary.damaged(), 1u);
    EXPECT_EQ(summary.failed(), 2u);

    auto json = nlohmann::json::parse(summary.json());
    EXPECT_EQ(json["dumps"], nlohmann::json::parse(R"({"files":5,"whole":2,"damaged":1,"failed":2,"not_a_dump":3,
                                                       "unlisted_folders":1})"));
    EXPECT_EQ(json["termination_reasons"][0],
              nlohmann::json::parse(R"({"name":"CONN_TIMEOUT","code":8,"total":514,"dumps":2})"));
    // All 13 reasons are listed even when their total is 0, and dumps counts only those in which
    // the reason occurred.
    EXPECT_EQ(json["termination_reasons"][12],
              nlohmann::json::parse(R"({"name":"AUTH_FAILURE","code":5,"total":0,"dumps":0})"));
    EXPECT_EQ(json["errors"], nlohmann::json::parse(R"([
        {"name":"SCHED_SUBMIT_FAILS","code":1,"occurrences":2,"dumps":2},
        {"name":"LL_OUT_OF_TX_MEM","code":2,"occurrences":2,"dumps":2}])"));
    // The tasks come in ascending taskID, 1, 3, 64, and not in the order of the history, 1, 64, 3.
    EXPECT_EQ(json["tasks"], nlohmann::json::parse(R"x([{"name":"ADVERTISER","taskID":1,"records":2},
        {"name":"unknown (3)","taskID":3,"records":2},{"name":"PERIPHERAL","taskID":64,"records":2}])x"));

    std::string csv = summary.csv();
    EXPECT_EQ(csv.substr(0, csv.find("termination_reason")),
              "section,name,value,count,dumps\ndumps,files,,5,\ndumps,whole,,2,\ndumps,damaged,,1,\n"
              "dumps,failed,,2,\ndumps,not_a_dump,,3,\ndumps,unlisted_folders,,1,\n");
    EXPECT_NE(csv.find("\nerror,SCHED_SUBMIT_FAILS,1,2,2\n"), std::string::npos);
    // A state has no dump count, so its last column stays empty.
    EXPECT_NE(csv.find("\nstate,unknown (15),15,2,\n"), std::string::npos);
    // The two extra parts appear only when their counts are not zero, which is why the same line
    // was shorter before.
    EXPECT_EQ(summary.text().substr(0, summary.text().find('\n')),
              "5 dumps: 2 decoded whole, 1 with a domain cut short, 2 failed; 3 files not a dump; 1 folder not listed");
}

// A code repeated in one history counts every time in occurrences, once in
// dumps.
TEST(FleetSummary, RepeatedErrorCountsOneDump) {
    LogCapture log;
    views::FleetSummary summary;
    // The domain's own error count, 3 as a little-endian 16-bit number, in front of the history.
    Bytes body{3, 0};
    // The 0 is an empty entry and must not appear as an error. Four codes remain, one more than
    // the count of 3 says, so the occurrences are taken from the history: three times code 2 and
    // once code 7.
    for (uint32_t code : {2u, 2u, 0u, 2u, 7u}) put_u16(body, code);
    summary.add(decode(block(0x0004, frame(0x0004, body)), 0, 0, 0, 5));
    EXPECT_EQ(nlohmann::json::parse(summary.json())["errors"], nlohmann::json::parse(R"x([
        {"name":"LL_OUT_OF_TX_MEM","code":2,"occurrences":3,"dumps":1},
        {"name":"unknown (7)","code":7,"occurrences":1,"dumps":1}])x"));
}

}  // namespace
}  // namespace tracedump

// End-to-end tests of the tracedump program through its real command line:
// exit statuses, exact standard output and error, log lines and the bytes
// of the JSON file.
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing/golden.hpp"
#include "platform/testing/run_program.hpp"
#include "tracedump/testing/dump_bytes.hpp"

namespace tracedump {
namespace {

using kit::testing::golden;
using namespace tracedump::testing;
using kit::testing::program_path;
using kit::testing::read_text;
using kit::testing::run;
using kit::testing::RunResult;
using kit::testing::TempDir;

// Printed whole by parse --help and ahead of each parse usage error below, so the cases append to
// it: an error line follows directly, while the help text adds a blank line first. The raw string
// starts right after its opening parenthesis and ends with a newline. Its indentation is part of
// the compared output, so reformatting it breaks the exact matches.
const std::string parse_usage = R"(usage: tracedump parse [-h] --mem_dump MEM_DUMP [--out_json OUT_JSON]
                       [--out_html OUT_HTML] [--out_trace OUT_TRACE]
                       [--verbose] [--num_sched_rec NUM_SCHED_REC]
                       [--max_num_est_rec MAX_NUM_EST_REC]
                       [--num_conn_term_rec NUM_CONN_TERM_REC]
                       [--num_err_rec NUM_ERR_REC]
)";

// Also called with no bytes at all for the empty dump case. The file must then exist at zero
// length, so that the decoder answers and not the check for a missing file.
void write_dump(const std::string& path, const Bytes& bytes) {
    kit::testing::write_bytes(path, std::vector<unsigned char>(bytes.begin(), bytes.end()));
}

// Tests that pass dir.path() as cwd can name files relatively, which keeps the temporary folder
// out of the expected messages and of the default output name. With cwd left empty, the tests pass
// paths built by dir.file instead.
RunResult tracedump(const std::vector<std::string>& args, const std::string& cwd = "") {
    return run(program_path("tracedump"), args, {cwd, "", 60});
}

// The messages of the log lines on standard error, after checking that each
// line begins with the local time "YYYY-mm-dd HH:MM:SS - ". Lines that are
// not log lines (the final error message) are returned whole, marked "!".
std::vector<std::string> log_messages(const std::string& err) {
    // Static, so the pattern is compiled once and not on every call. It checks the shape of the
    // time and not its value, since the clock differs from run to run; group 2 is the message that
    // is kept.
    static const std::regex line(R"((\d{4}-\d\d-\d\d \d\d:\d\d:\d\d) - (.*))");
    std::vector<std::string> messages;
    size_t start = 0;
    while (start < err.size()) {
        size_t end = err.find('\n', start);
        // An expectation and not an assertion: the failure is recorded, but the function still
        // returns the messages it found, which helps to read the failed comparison that follows.
        EXPECT_NE(end, std::string::npos) << "unterminated line in: " << err;
        // Without this, npos would reach the arithmetic below: end + 1 would wrap to 0 and the
        // loop would start over for ever.
        if (end == std::string::npos) end = err.size();
        std::string text = err.substr(start, end - start);
        std::smatch match;
        // regex_match needs the whole line to fit, so a time stamp in the middle of other text
        // does not turn an error line into a log line.
        if (std::regex_match(text, match, line))
            messages.push_back(match[2]);
        else
            messages.push_back("!" + text);
        // Steps over the newline. After an unterminated last line, start becomes err.size() + 1,
        // which also ends the loop.
        start = end + 1;
    }
    return messages;
}

// Covers the runs that end before decoding starts. Help and version go to standard output with
// status 0, usage errors to standard error with status 2, and a dump path that is missing, empty
// or a directory gives status 1.
TEST(TracedumpCli, HelpVersionAndUsageErrors) {
    TempDir dir;
    std::string dump = dir.file("ll.bin");
    // A real, decodable dump, so that a usage error in the cases below can only come from the
    // arguments and the final check for a JSON file means something.
    write_dump(dump, default_block());
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    };
    // Option names may be shortened while they stay unique: --vers is taken as --version, but --nu
    // fits three options and is refused. --max_num_est_rec is not among them, as it does not begin
    // with --nu. The counts are limited to signed 32-bit values, so 2147483648 and -2147483649 are
    // each one step outside the range. The messages for an unusable dump path have neither the
    // "tracedump: error:" prefix nor a newline at the end.
    const Case cases[] = {
        {{},
         2,
         "",
         "usage: tracedump [-h] [--version] {parse,show,summarize} ...\n"
         "tracedump: error: the following arguments are required: action\n"},
        {{"-h"},
         0,
         R"(usage: tracedump [-h] [--version] {parse,show,summarize} ...

Tracedump Input Arguments

positional arguments:
  {parse,show,summarize}
    parse                 Parse binary file
    show                  Show the dump as tables on the terminal
    summarize             Sum many dumps into one table

options:
  -h, --help              show this help message and exit
  --version               show program's version number and exit
)",
         ""},
        {{"parse", "--help"},
         0,
         parse_usage + R"(
options:
  -h, --help           show this help message and exit
  --mem_dump           Path to memory dump binary file
  --out_json           Path to json file where to save parsed data
  --out_html           Also write a self-contained HTML report (scheduler
                       timeline, termination chart, tables)
  --out_trace          Also write a Chrome trace-event JSON file (Perfetto,
                       chrome://tracing)
  --verbose            Show debug messages
  --num_sched_rec      DBGINF_SCHED_MAX_NUM_OF_RECORDS, default: 10
  --max_num_est_rec    DBGINF_CONN_MAX_NUM_OF_EST_RECORDS, default: 1
  --num_conn_term_rec  DBGINF_CONN_MAX_NUM_OF_TERM_RECORDS, default: 4
  --num_err_rec        DBGINF_ERROR_MAX_NUM_OF_ERROR_RECORDS, default: 11
)",
         ""},
        {{"--version"}, 0, "Tracedump v1.0.0\n", ""},
        {{"--vers"}, 0, "Tracedump v1.0.0\n", ""},
        {{"parse", "--mem_dump", dump, "--version"},
         2,
         "",
         parse_usage + "tracedump parse: error: unrecognized arguments: --version\n"},
        {{"parse"}, 2, "", parse_usage + "tracedump parse: error: the following arguments are required: --mem_dump\n"},
        {{"parse", "--mem_dump", dump, "--num_sched_rec", "ten"},
         2,
         "",
         parse_usage + "tracedump parse: error: argument --num_sched_rec: invalid int value: 'ten'\n"},
        {{"parse", "--mem_dump", dump, "--num_err_rec=2147483648"},
         2,
         "",
         parse_usage + "tracedump parse: error: argument --num_err_rec: invalid int value: '2147483648'\n"},
        {{"parse", "--mem_dump", dump, "--max_num_est_rec", "-2147483649"},
         2,
         "",
         parse_usage + "tracedump parse: error: argument --max_num_est_rec: invalid int value: '-2147483649'\n"},
        {{"parse", "--mem_dump", dump, "--nu", "3"},
         2,
         "",
         parse_usage + "tracedump parse: error: ambiguous option: --nu could match --num_sched_rec, "
                       "--num_conn_term_rec, --num_err_rec\n"},
        {{"parse", "--mem_dump", dir.file("missing.bin")},
         1,
         "",
         "Memory dump file couldn't be found at : " + dir.file("missing.bin")},
        {{"parse", "--mem_dump", dir.path()}, 1, "", "Memory dump file couldn't be found at : " + dir.path()},
        {{"parse", "--mem_dump", ""}, 1, "", "Memory dump file couldn't be found at : "},
    };
    for (const auto& c : cases) {
        RunResult result = tracedump(c.args);
        // back() on an empty vector is undefined, and the first case has no arguments, so it gets
        // a name of its own.
        std::string name = c.args.empty() ? "(none)" : c.args.back();
        EXPECT_EQ(result.status, c.status) << name;
        EXPECT_EQ(result.out, c.out) << name;
        EXPECT_EQ(result.err, c.err) << name;
    }
    // The cases that name this dump all stop at a usage error, so its default output must not have
    // appeared.
    EXPECT_FALSE(kit::testing::exists(dump + ".json"));
}

// Without --out_json the output is named after the dump, and the default record counts match the
// block, so all three domains are decoded in the order scheduler, connection, error.
TEST(TracedumpRun, CompleteDefaultBlock) {
    TempDir dir;
    write_dump(dir.file("ll.bin"), default_block());
    RunResult result = tracedump({"parse", "--mem_dump", "ll.bin"}, dir.path());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(log_messages(result.err),
              (std::vector<std::string>{"Parsing general structure", "Parsing scheduler domain structure",
                                        "Parsing connection domain structure", "Parsing error domain structure",
                                        "Parsed data will saved into : ll.bin.json"}));
    EXPECT_EQ(read_text(dir.file("ll.bin.json")), golden("default_block.json"));
}

// The options are shortened here on purpose. --out_j is about as short as that one can get, since
// --out_ would also fit --out_html and --out_trace.
TEST(TracedumpRun, VerboseLogsEveryDecodedRecord) {
    TempDir dir;
    write_dump(dir.file("ll.bin"), default_block());
    RunResult result = tracedump({"parse", "--verb", "--mem", dir.file("ll.bin"), "--out_j", dir.file("out.json")});
    EXPECT_EQ(result.status, 0);
    std::vector<std::string> messages = log_messages(result.err);
    // An assertion, because the lines below index up to messages[8]. The nine are four "Parsing"
    // lines, a debug line after each of them, and the line naming the output.
    ASSERT_EQ(messages.size(), 9u) << result.err;
    EXPECT_EQ(messages[0], "Parsing general structure");
    // The bitmap 0x0007 sets bits 1, 2 and 4, one for each domain. Of the 256 bytes in totalLen, 8
    // are the block header, which leaves 248 of data; rest counts what lies beyond totalLen.
    EXPECT_EQ(messages[1],
              "General structure: waterMark=dbdbdbdb totalLen=256 bitmap=0x0007 (scheduler=true "
              "connection=true error=true undefine=0x0000) data=248 bytes rest=0 bytes");
    EXPECT_EQ(messages[2], "Parsing scheduler domain structure");
    // rfind with position 0 can only match at the start, so this is a test for a prefix. The long
    // list of fields is left to the JSON comparison at the end.
    EXPECT_EQ(messages[3].rfind("Scheduler domain structure: domainType=0x0001 domainDataLen=128 fields={", 0), 0u);
    EXPECT_EQ(messages[4], "Parsing connection domain structure");
    EXPECT_EQ(messages[5].rfind("Connection domain structure: domainType=0x0002 domainDataLen=84 fields={", 0), 0u);
    EXPECT_EQ(messages[6], "Parsing error domain structure");
    // Known error codes are printed by name and 0 stays a number. The history has the default 11
    // entries: two names and nine zeros.
    EXPECT_EQ(messages[7],
              "Error domain structure: domainType=0x0004 domainDataLen=24 fields={\"errorCnt\":2,"
              "\"reserved\":0,\"errorHistory\":[\"SCHED_SUBMIT_FAILS\",\"LL_OUT_OF_TX_MEM\",0,0,0,0,0,"
              "0,0,0,0]}");
    EXPECT_EQ(messages[8], "Parsed data will saved into : " + dir.file("out.json"));
    // The same golden file as in the run without --verbose: the extra logging must not change the
    // output.
    EXPECT_EQ(read_text(dir.file("out.json")), golden("default_block.json"));
}

// Dumps and counts with the exact JSON file they give and the messages
// logged; all of these end with status 0.
TEST(TracedumpRun, DumpsToJsonFiles) {
    // Read low byte first: 04 00 is domainType 4 and 18 00 is domainDataLen 24. Then come errorCnt
    // 2, reserved 0 and the first two error records, 1 and 2, of two bytes each.
    Bytes error_frame{0x04, 0x00, 0x18, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00};
    // The 24 bytes announced are 2 for errorCnt and reserved plus 22 for the default 11 records.
    // With the 4-byte frame header that makes 28, and the 8-byte block header brings the first
    // case to its 36 bytes.
    error_frame.resize(28, 0x00);
    struct Case {
        const char* name;
        Bytes dump;
        std::vector<std::string> options;
        // The whole file, down to the indentation and the absence of a final newline. In the zero
        // counts case the termReasonStat values are rising multiples of 257 (0, 257, 514 up to
        // 3084), so a field read one place off shows up.
        std::string json;
        // The complete list in order. In the trailing bytes case the note stands before the error
        // domain: the two bytes past totalLen are noticed once the header is read, and decoding
        // goes on.
        std::vector<std::string> log;
    };
    const std::string saved = "Parsed data will saved into : dump.bin.json";
    // The header is left as it was and still announces 256 bytes. After the 8-byte header 248 are
    // needed but 247 remain, so the general structure itself falls short and no domain is tried.
    Bytes cut_default_block = default_block();
    cut_default_block.pop_back();
    // Where the data runs out decides the JSON: in the general structure the file holds null, in a
    // domain only that domain is left out, hence {} for the huge count. Offsets in domain messages
    // count from the end of the 8-byte block header. There the 4-byte frame header and 8 bytes of
    // fixed fields put the records at offset 12. The 10 records of 12 bytes leave 120 available,
    // while 100000000 * 12 = 1200000000 are wanted.
    const Case cases[] = {
        {"36-byte error-domain dump",
         block(0x0004, error_frame),
         {},
         golden("error_domain.json"),
         {"Parsing general structure", "Parsing error domain structure", saved}},
        {"empty dump",
         {},
         {},
         "null",
         {"Parsing general structure",
          "Not enough data to parse general structure: 4 bytes needed at offset 0, 0 available", saved}},
        {"6-byte dump",
         {0xDB, 0xDB, 0xDB, 0xDB, 0x08, 0x00},
         {},
         "null",
         {"Parsing general structure",
          "Not enough data to parse general structure: 2 bytes needed at offset 6, 0 available", saved}},
        {"totalLen past the end",
         cut_default_block,
         {},
         "null",
         {"Parsing general structure",
          "Not enough data to parse general structure: 248 bytes needed at offset 8, 247 available", saved}},
        {"bitmap 0", block(0x0000, {}), {}, "{}", {"Parsing general structure", saved}},
        {"zero counts",
         block(0x0007, concat({frame(0x0001, scheduler_body(0)), frame(0x0002, connection_body(0, 0)),
                               frame(0x0004, error_body(0))})),
         {"--num_sched_rec", "0", "--max_num_est_rec=0", "--num_conn_term_rec", "0", "--num_err_rec", "0"},
         R"({
    "scheduler_domain": {
        "activeTasks": {
            "advertiser": true,
            "scanner": false,
            "initiator": false,
            "periodic_advertiser": false,
            "periodic_scanner": false,
            "rx_window": false,
            "peripheral": false,
            "central": true
        },
        "recCnt": 3,
        "reserved": 258,
        "lastCmdStartTime": 1.5,
        "schedHistory": []
    },
    "connection_domain": {
        "numActiveConns": 2,
        "maxActiveConns": 8,
        "eventCtr": 48879,
        "termReasonStat": {
            "auth_failure": 0,
            "conn_timeout": 257,
            "peer_term": 514,
            "peer_term_low_resources": 771,
            "peer_term_power_off": 1028,
            "host_term": 1285,
            "unsupported_remote_feature": 1542,
            "timeout": 1799,
            "instant_passed": 2056,
            "key_pairing_not_supported": 2313,
            "unacceptable_conn_parameters": 2570,
            "mic_failure": 2827,
            "conn_failed_to_be_established": 3084
        },
        "connTermCnt": 5,
        "reserved": 9,
        "connEst": [],
        "connTerm": []
    },
    "error_domain": {
        "errorCnt": 2,
        "reserved": 0,
        "errorHistory": []
    }
})",
         {"Parsing general structure", "Parsing scheduler domain structure", "Parsing connection domain structure",
          "Parsing error domain structure", saved}},
        // A huge count is a shortage found before anything is allocated.
        {"huge scheduler count",
         block(0x0001, frame(0x0001, scheduler_body(10))),
         {"--num_sched_rec", "100000000"},
         "{}",
         {"Parsing general structure", "Parsing scheduler domain structure",
          "Not enough data to parse scheduler domain structure: 1200000000 bytes needed at offset 12, 120 available",
          saved}},
        {"trailing bytes",
         concat({block(0x0004, error_frame), {0xFF, 0xFF}}),
         {"--num_err_rec", "1"},
         R"({
    "error_domain": {
        "errorCnt": 2,
        "reserved": 0,
        "errorHistory": [
            "SCHED_SUBMIT_FAILS"
        ]
    }
})",
         {"Parsing general structure", "Note: Provided memory dump data is more than expected!",
          "Parsing error domain structure", saved}},
    };
    for (const auto& c : cases) {
        // A new folder for each case, so a JSON file left by an earlier case cannot satisfy a
        // later one.
        TempDir dir;
        write_dump(dir.file("dump.bin"), c.dump);
        std::vector<std::string> args{"parse", "--mem_dump", "dump.bin"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult result = tracedump(args, dir.path());
        // Running out of data is not a failure of the program, so even the empty dump ends with 0.
        // The log is added to the message because it tells where decoding stopped.
        EXPECT_EQ(result.status, 0) << c.name << "\n" << result.err;
        EXPECT_EQ(result.out, "") << c.name;
        EXPECT_EQ(log_messages(result.err), c.log) << c.name;
        EXPECT_EQ(read_text(dir.file("dump.bin.json")), c.json) << c.name;
    }
}

// A dump that stops the decoding writes no JSON and leaves an existing
// output file as it was.
TEST(TracedumpRun, MismatchesLeaveTheOutputUnchanged) {
    struct Case {
        const char* name;
        Bytes dump;
        std::vector<std::string> options;
        // Only the part after the common prefix with the file name, which the loop puts in front.
        std::string message;
        std::vector<std::string> log;
    };
    // Contradictory data stops the run, unlike data that merely ends early. The first dump shows
    // the order of the checks: its 5 bytes are too few for totalLen, yet the water mark is
    // reported, so it is compared before the length is read. A negative count passes the argument
    // parser and is refused only when its own domain is reached, after the scheduler domain has
    // been decoded.
    const Case cases[] = {
        {"wrong water mark",
         {0xDB, 0xDB, 0xDB, 0x00, 0x08},
         {},
         "waterMark dbdbdb00 found where the debug information block begins with dbdbdbdb",
         {"Parsing general structure"}},
        {"connection frame where the scheduler was announced",
         block(0x0001, frame(0x0002, connection_body(1, 4))),
         {},
         "domainType 0x0002 found where the scheduler domain (domainType 0x0001) was expected",
         {"Parsing general structure", "Parsing scheduler domain structure"}},
        // The huge count makes the scheduler domain run short; the
        // connection domain then meets the scheduler frame.
        {"huge count in a full block",
         default_block(),
         {"--num_sched_rec", "100000000"},
         "domainType 0x0001 found where the connection domain (domainType 0x0002) was expected",
         {"Parsing general structure", "Parsing scheduler domain structure",
          "Not enough data to parse scheduler domain structure: 1200000000 bytes needed at offset 12, 236 available",
          "Parsing connection domain structure"}},
        {"negative count",
         default_block(),
         {"--num_conn_term_rec=-1"},
         "negative record count -1 for connTerm",
         {"Parsing general structure", "Parsing scheduler domain structure", "Parsing connection domain structure"}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_dump(dir.file("dump.bin"), c.dump);
        // Stands for the result of an earlier run. If the output were opened before decoding
        // finished, this text would be lost.
        kit::testing::write_text(dir.file("out.json"), "previous");
        std::vector<std::string> args{"parse", "--mem_dump", "dump.bin", "--out_json", "out.json"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        RunResult result = tracedump(args, dir.path());
        EXPECT_EQ(result.status, 1) << c.name;
        EXPECT_EQ(result.out, "") << c.name;
        std::vector<std::string> expected = c.log;
        // The error line carries no time stamp, so log_messages marks it with "!". No line naming
        // the output comes before it, because the run ends during decoding.
        expected.push_back("!tracedump: error: 'dump.bin': " + c.message);
        EXPECT_EQ(log_messages(result.err), expected) << c.name;
        EXPECT_EQ(read_text(dir.file("out.json")), "previous") << c.name;
        // With --out_json given, the default name must not be used as a fallback either.
        EXPECT_FALSE(kit::testing::exists(dir.file("dump.bin.json"))) << c.name;
    }
}

TEST(TracedumpRun, OutputPaths) {
    TempDir dir;
    // The smallest complete block: a header of 8 bytes that announces no domain. It decodes to {},
    // so the checks below can concentrate on the paths.
    const Bytes dump = block(0x0000, {});

    // The dump named as the output is refused and left as it was.
    write_dump(dir.file("self.bin"), dump);
    RunResult self = tracedump({"parse", "--mem_dump", "self.bin", "--out_json", "self.bin"}, dir.path());
    EXPECT_EQ(self.status, 1);
    // The full text of standard error. No "Parsing general structure" line comes first, so the two
    // paths are compared before decoding begins.
    EXPECT_EQ(self.err,
              "tracedump: error: 'self.bin' (--out_json) is the same file as 'self.bin' (--mem_dump); nothing was "
              "written\n");
    EXPECT_EQ(kit::testing::read_bytes(dir.file("self.bin")), dump);

    // The default output is the dump path as typed with ".json" appended.
    std::filesystem::create_directory(dir.file("dumps"));
    write_dump(dir.file("dumps/ll.bin"), dump);
    // The detour through ".." must come back unchanged in the log line, although the file lands
    // beside the dump in dumps.
    RunResult typed = tracedump({"parse", "--mem_dump", "dumps/../dumps/ll.bin"}, dir.path());
    EXPECT_EQ(typed.status, 0) << typed.err;
    EXPECT_EQ(log_messages(typed.err).back(), "Parsed data will saved into : dumps/../dumps/ll.bin.json");
    EXPECT_EQ(read_text(dir.file("dumps/ll.bin.json")), "{}");

    // Spaces and non-ASCII letters in the paths.
    std::filesystem::create_directory(dir.file("dumps \u00e9t\u00e9"));
    write_dump(dir.file("dumps \u00e9t\u00e9/ll \u6f22.bin"), dump);
    RunResult named = tracedump({"parse", "--mem_dump", "dumps \u00e9t\u00e9/ll \u6f22.bin"}, dir.path());
    EXPECT_EQ(named.status, 0) << named.err;
    EXPECT_EQ(log_messages(named.err).back(), "Parsed data will saved into : dumps \u00e9t\u00e9/ll \u6f22.bin.json");
    EXPECT_EQ(read_text(dir.file("dumps \u00e9t\u00e9/ll \u6f22.bin.json")), "{}");

    // An output that cannot be created stops the run after the decoding.
    struct Case {
        std::string out_json;
        std::string error;
    };
    // An empty --out_json is taken as a path that cannot be created and does not fall back to the
    // default name. The last case relies on the dumps folder made earlier in this test.
    const Case cases[] = {
        {"", "tracedump: error: cannot create '': No such file or directory"},
        {"nodir/out.json", "tracedump: error: cannot create 'nodir/out.json': No such file or directory"},
        {"dumps", "tracedump: error: cannot create 'dumps': Is a directory"},
    };
    write_dump(dir.file("in.bin"), dump);
    for (const auto& c : cases) {
        // The joined form keeps the option and its value in one argument, also when the value is
        // empty.
        RunResult result = tracedump({"parse", "--mem_dump", "in.bin", "--out_json=" + c.out_json}, dir.path());
        EXPECT_EQ(result.status, 1) << c.out_json;
        // The line naming the output is logged before the file is opened, so its presence alone
        // does not prove that anything was written.
        EXPECT_EQ(log_messages(result.err),
                  (std::vector<std::string>{"Parsing general structure", "Parsed data will saved into : " + c.out_json,
                                            "!" + c.error}))
            << c.out_json;
    }
}

}  // namespace
}  // namespace tracedump

// The tracedump module through its library: the command line bound to the
// options, and a whole run without the program.
#include "tracedump/tracedump.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/testing/run_program.hpp"
#include "tracedump/testing/dump_bytes.hpp"

namespace tracedump {
namespace {

using namespace tracedump::testing;
using kit::testing::TempDir;

// Each row is parsed into a fresh Options and compared field by field, so a row also pins the
// defaults of the options it leaves out: counts 10, 1, 4 and 11, no output paths and false flags.
TEST(TracedumpCommandLine, FillsTheOptions) {
    struct Case {
        std::vector<std::string> args;
        Options expected;
    };
    // The rows cover both spellings of a value (--name value and --name=value), shortened names
    // (--verb, --num_s), an empty --out_json that differs from an absent one, and the signed
    // values -3 and +7. In the last row --csv takes no value, so fleet/ joins a in dumps.
    const Case cases[] = {
        {{"parse", "--mem_dump", "ll.bin"},
         {"parse", "ll.bin", std::nullopt, false, 10, 1, 4, 11, std::nullopt, std::nullopt, {}, false, false}},
        {{"parse", "--mem_dump=d", "--out_json", "", "--verb", "--num_s", "-3", "--max_num_est_rec=0",
          "--num_conn_term_rec", "+7", "--num_err_rec", "2147483647"},
         {"parse", "d", "", true, -3, 0, 7, 2147483647, std::nullopt, std::nullopt, {}, false, false}},
        {{"show", "--mem_dump", "d", "--out_h", "r.html", "--out_t=t.json", "--num_err_rec", "3"},
         {"show", "d", std::nullopt, false, 10, 1, 4, 3, "r.html", "t.json", {}, false, false}},
        {{"summarize", "a", "--csv", "fleet/", "--num_sched_rec", "4"},
         {"summarize", "", std::nullopt, false, 4, 1, 4, 11, std::nullopt, std::nullopt, {"a", "fleet/"}, false, true}},
    };
    for (const auto& c : cases) {
        Options options;
        // The parser writes into options through the reference it was built with, so options must
        // outlive the parse call.
        build_parser(options).parse(c.args);
        EXPECT_EQ(options.action, c.expected.action);
        EXPECT_EQ(options.mem_dump, c.expected.mem_dump);
        EXPECT_EQ(options.out_json, c.expected.out_json);
        EXPECT_EQ(options.verbose, c.expected.verbose);
        EXPECT_EQ(options.num_sched_rec, c.expected.num_sched_rec);
        EXPECT_EQ(options.max_num_est_rec, c.expected.max_num_est_rec);
        EXPECT_EQ(options.num_conn_term_rec, c.expected.num_conn_term_rec);
        EXPECT_EQ(options.num_err_rec, c.expected.num_err_rec);
        EXPECT_EQ(options.out_html, c.expected.out_html);
        EXPECT_EQ(options.out_trace, c.expected.out_trace);
        EXPECT_EQ(options.dumps, c.expected.dumps);
        EXPECT_EQ(options.json, c.expected.json);
        EXPECT_EQ(options.csv, c.expected.csv);
    }
}

TEST(TracedumpCommandLine, RunsWithoutTheProgram) {
    TempDir dir;
    LogCapture log;
    // An 18-byte dump: 8 header bytes and a 10-byte error frame with two history entries. The
    // count must be given as 2 below, because the default of 11 would run short.
    Bytes dump = block(0x0004, frame(0x0004, error_body(2)));
    kit::testing::write_bytes(dir.file("ll.bin"), std::vector<unsigned char>(dump.begin(), dump.end()));
    const std::vector<std::string> args = {"parse", "--mem_dump", dir.file("ll.bin"),  "--num_err_rec",
                                           "2",     "--out_json", dir.file("out.json")};
    EXPECT_EQ(run(args), 0);
    // Compares the whole file as text, so indentation, key order and the lack of a final newline
    // are all fixed here.
    EXPECT_EQ(kit::testing::read_text(dir.file("out.json")), R"({
    "error_domain": {
        "errorCnt": 2,
        "reserved": 0,
        "errorHistory": [
            "SCHED_SUBMIT_FAILS",
            "LL_OUT_OF_TX_MEM"
        ]
    }
})");

    // A missing dump ends the run with kit::Exit rather than a return value, so status and both
    // output texts are read from the exception.
    const std::vector<std::string> missing = {"parse", "--mem_dump", dir.file("none.bin")};
    try {
        run(missing);
        FAIL() << "no exit";
    } catch (const kit::Exit& exit) {
        EXPECT_EQ(exit.status, 1);
        EXPECT_EQ(exit.out, "");
        EXPECT_EQ(exit.err, "Memory dump file couldn't be found at : " + dir.file("none.bin"));
    }
    // Without --out_json the output name is checked as the dump path plus .json; the failed run
    // must not leave such a file behind.
    EXPECT_FALSE(kit::testing::exists(dir.file("none.bin.json")));
}

}  // namespace
}  // namespace tracedump

// Module tests of the three domain decoders: every field and enumeration,
// counts, shortages at every length, and the errors that stop the program.
#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "tracedump/core/connection_domain.hpp"
#include "tracedump/core/debug_info.hpp"
#include "tracedump/core/error_domain.hpp"
#include "tracedump/core/scheduler_domain.hpp"
#include "platform/testing/golden.hpp"
#include "tracedump/testing/dump_bytes.hpp"

namespace tracedump::core {
namespace {

using kit::testing::golden;
using namespace tracedump::testing;

// One decoder behind a common face, so that the tables below can run the
// same case over all three domains.
struct Decoder {
    // Forwards to the decoder's parse. It can be called through a const Case because calling a
    // std::function is const, although the decoder behind it changes.
    std::function<size_t(const Bytes&)> parse;
    // Reads the same decoder object that parse has filled, so it must be called after parse to see
    // a result.
    std::function<Json()> as_json;
};

// Passes the counts on to the constructor: none for the class defaults, or an int or std::nullopt
// for each. Both functions hold the same shared_ptr, which keeps the decoder alive and lets
// as_json see what parse stored. Copies of a Decoder share that one object too.
template <typename Domain, typename... Counts>
Decoder make_decoder(Counts... counts) {
    auto domain = std::make_shared<Domain>(counts...);
    return {[domain](const Bytes& data) { return domain->parse(data); }, [domain] { return domain->as_json(); }};
}

// Uses five records, one for each entry of the builder's value tables, so named and unnamed task
// and state values both occur. Values without a name, such as task 3 and state 15, must appear as
// plain integers.
TEST(SchedulerDomain, DecodesFlagsEnumerationsAndTimes) {
    LogCapture log;
    SchedulerDomain domain(5);
    Bytes data = frame(0x0001, scheduler_body(5));
    // 12 fixed bytes and 5 records of 12 bytes make 72, which is also domainDataLen 68 plus 4.
    EXPECT_EQ(domain.parse(data), 72u);
    // The flags byte 0x81 sets the bits 1 and 128, advertiser and central. The reserved value 258
    // is 0x0102 read with the low byte first, and 6000 ticks give 1.5. Five records are listed
    // although recCnt is 3: the constructor's count sets the length of the history, and recCnt is
    // only reported.
    EXPECT_EQ(json_text(domain.as_json()), R"({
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
        "schedHistory": [
            {
                "taskID": "NONE",
                "llState": "ADV",
                "reserved": 0,
                "startTimeDelta": 0.0,
                "taskDuration": 0.00025
            },
            {
                "taskID": 3,
                "llState": 15,
                "reserved": 1,
                "startTimeDelta": 0.00025,
                "taskDuration": 1.0
            },
            {
                "taskID": 0,
                "llState": "IDLE",
                "reserved": 2,
                "startTimeDelta": 1.0,
                "taskDuration": 1.5
            },
            {
                "taskID": "ADVERTISER",
                "llState": "CONN_PERIPHERAL",
                "reserved": 3,
                "startTimeDelta": 1.5,
                "taskDuration": 1073741.82375
            },
            {
                "taskID": "CENTRAL",
                "llState": "PERIODIC_SCAN",
                "reserved": 4,
                "startTimeDelta": 1073741.82375,
                "taskDuration": 0.0
            }
        ]
    }
})");
    EXPECT_EQ(log.text(), "INFO:root:Parsing scheduler domain structure\n");
}

// Sets one bit at a time, so a swapped pair of masks or keys cannot hide behind a value in which
// several bits are set.
TEST(SchedulerDomain, EveryActiveTaskBitHasItsOwnKey) {
    LogCapture log;
    // The order is that of the bits, lowest first, because the loop below uses the position in
    // this array as the bit number.
    const char* keys[] = {"advertiser",       "scanner",   "initiator",  "periodic_advertiser",
                          "periodic_scanner", "rx_window", "peripheral", "central"};
    for (int bit = 0; bit < 8; ++bit) {
        SchedulerDomain domain(0);
        // Without history records the frame is just the 12 fixed bytes. ASSERT stops the test
        // here, since as_json would have no scheduler_domain member after a failed parse.
        ASSERT_EQ(domain.parse(frame(0x0001, scheduler_body(0, static_cast<uint8_t>(1u << bit)))), 12u);
        Json active = domain.as_json()["scheduler_domain"]["activeTasks"];
        // Checked before the loop because index runs along the members and would pass the end of
        // keys if there were more than 8.
        ASSERT_EQ(active.size(), 8u);
        int index = 0;
        for (const auto& [key, value] : active.items()) {
            EXPECT_EQ(key, keys[index]);
            // True for exactly one key in each round, so the seven bits that are not set are
            // tested too.
            EXPECT_EQ(value, index == bit) << "bit " << bit << " key " << key;
            ++index;
        }
    }
}

// The counts 2 and 4 give two established records with different flags and a terminated record for
// each entry of the builder's reason and interval tables.
TEST(ConnectionDomain, DecodesCountersFlagsReasonsAndIntervals) {
    LogCapture log;
    ConnectionDomain domain(2, 4);
    Bytes data = frame(0x0002, connection_body(2, 4));
    // 36 bytes come before the lists, then 2 records of 4 bytes and 4 of 12: 36 + 8 + 48 = 92.
    EXPECT_EQ(domain.parse(data), 92u);
    // With E = 2 the terminated records begin at frame offset 44: the first
    // one's peerAddr is the bytes AB 01 there.
    ASSERT_EQ(data[44], 0xAB);
    ASSERT_EQ(data[45], 0x01);
    // The 13 reason counters are k * 257, so each has its own value and a shifted key would show.
    // In the flags, bit 0 is connection_active, bit 1 central_role and bit 2 encryption; reserved
    // stays null even for 0xFF. peerAddr is printed in the order of its bytes, AB 01 as ab01,
    // while the 16-bit numbers are read low byte first.
    EXPECT_EQ(json_text(domain.as_json()), R"({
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
        "connEst": [
            {
                "flags": {
                    "connection_active": true,
                    "central_role": true,
                    "encryption": true,
                    "reserved": null
                },
                "reserved": 16,
                "eventNumEst": 1000
            },
            {
                "flags": {
                    "connection_active": false,
                    "central_role": false,
                    "encryption": true,
                    "reserved": null
                },
                "reserved": 17,
                "eventNumEst": 1001
            }
        ],
        "connTerm": [
            {
                "peerAddr": "ab01",
                "termReason": "PEER_TERM",
                "flags": {
                    "connection_active": false,
                    "central_role": false,
                    "encryption": true,
                    "reserved": null
                },
                "connInterval": 7,
                "connEvent": 300,
                "eventNumEst": 400,
                "eventNumTerm": 500
            },
            {
                "peerAddr": "ab02",
                "termReason": "CONN_FAILED_TO_BE_ESTABLISHED",
                "flags": {
                    "connection_active": false,
                    "central_role": false,
                    "encryption": false,
                    "reserved": null
                },
                "connInterval": 8,
                "connEvent": 301,
                "eventNumEst": 401,
                "eventNumTerm": 501
            },
            {
                "peerAddr": "ab03",
                "termReason": 0,
                "flags": {
                    "connection_active": true,
                    "central_role": true,
                    "encryption": false,
                    "reserved": null
                },
                "connInterval": 30,
                "connEvent": 302,
                "eventNumEst": 402,
                "eventNumTerm": 502
            },
            {
                "peerAddr": "ab04",
                "termReason": 7,
                "flags": {
                    "connection_active": true,
                    "central_role": true,
                    "encryption": true,
                    "reserved": null
                },
                "connInterval": 81918,
                "connEvent": 303,
                "eventNumEst": 403,
                "eventNumTerm": 503
            }
        ]
    }
})");
}

// Checks the two conversions directly, without building a frame, so every named reason can be
// covered and not only the four that the builder uses.
TEST(ConnectionDomain, TermReasonNamesAndIntervalConversion) {
    // The last three codes have no name and must come out as numbers. The expected values are Json
    // so that one table can hold both strings and integers.
    const std::pair<uint32_t, Json> reasons[] = {
        {0x05, "AUTH_FAILURE"},
        {0x08, "CONN_TIMEOUT"},
        {0x13, "PEER_TERM"},
        {0x14, "PEER_TERM_LOW_RESOURCES"},
        {0x15, "PEER_TERM_POWER_OFF"},
        {0x16, "HOST_TERM"},
        {0x1A, "UNSUPPORTED_REMOTE_FEATURE"},
        {0x22, "TIMEOUT"},
        {0x28, "INSTANT_PASSED"},
        {0x29, "KEY_PAIRING_NOT_SUPPORTED"},
        {0x3B, "UNACCEPTABLE_CONN_PARAMETERS"},
        {0x3D, "MIC_FAILURE"},
        {0x3E, "CONN_FAILED_TO_BE_ESTABLISHED"},
        {0x00, 0},
        {0x07, 7},
        {0xFF, 255},
    };
    // Comparing the dumped text also tells a string from a number, as a string carries its quotes.
    for (const auto& [stored, expected] : reasons)
        EXPECT_EQ(enum_value(stored, DBGINF_CONN_TERM_LL_NAMES).dump(), expected.dump()) << stored;

    // The results fit the stored value times 1.25 with the fraction dropped: 6 gives 7.5 and so 7,
    // 7 gives 8.75 and so 8. The largest input gives 81918, which does not fit into 16 bits, hence
    // the wider type of the expected value.
    const std::pair<uint16_t, uint32_t> intervals[] = {{0, 0}, {6, 7}, {7, 8}, {24, 30}, {3200, 4000}, {65535, 81918}};
    for (const auto& [stored, expected] : intervals) EXPECT_EQ(ConnectionInterval::decode(stored), expected) << stored;
}

// Spells the frame out byte by byte rather than using the builders, so a mistake shared by the
// builders and the decoder would show here.
TEST(ErrorDomain, DecodesTheDocumentedFrame) {
    LogCapture log;
    // Type 0x0004 and domainDataLen 0x0018, both low byte first, then errorCnt 2, reserved 0 and
    // the history entries 1 and 2.
    Bytes data{0x04, 0x00, 0x18, 0x00, 0x02, 0x00, 0x01, 0x00, 0x02, 0x00};
    // The 18 added zero bytes are the other nine history entries, which makes 11 in all and a
    // frame of 24 + 4 = 28 bytes.
    data.resize(28, 0x00);
    ErrorDomain domain(11);
    EXPECT_EQ(domain.parse(data), 28u);
    EXPECT_EQ(json_text(domain.as_json()), golden("error_domain.json"));
}

// Only the codes 1 and 2 come out as names; 0, 3 and 65535 stand for the values around them and
// the upper limit of the 16-bit field.
TEST(ErrorDomain, HistoryEntriesAreNamesOrIntegers) {
    LogCapture log;
    // errorCnt is 7 but five entries follow: as with the scheduler, the length of the list comes
    // from the decoder's count.
    Bytes body{7, 1};
    for (uint32_t code : {1u, 2u, 0u, 65535u, 3u}) put_u16(body, code);
    ErrorDomain domain(5);
    // 4 header bytes, 2 counter bytes and 5 entries of 2 bytes make 16.
    EXPECT_EQ(domain.parse(frame(0x0004, body)), 16u);
    EXPECT_EQ(
        domain.as_json().dump(),
        R"({"error_domain":{"errorCnt":7,"reserved":1,"errorHistory":["SCHED_SUBMIT_FAILS","LL_OUT_OF_TX_MEM",0,65535,3]}})");
}

// The record counts a decoder reads: the given one, else the class default.
// Each frame holds more records than any count asks for, so the length of
// each decoded list is the count the decoder used.
TEST(DomainDecoders, ClassDefaultsApplyWhenNoCountIsGiven) {
    // domain and list name the member to look up, and length is the number of entries it must
    // have.
    struct Case {
        const char* name;
        Decoder decoder;
        Bytes data;
        const char* domain;
        const char* list;
        size_t length;
    };
    // The frames hold 12, 8 and 8, and 12 records, more than the largest counts used below (10, 3
    // and 7, and 11). A frame of just the default size could not show that a decoder took too
    // many.
    const Bytes scheduler = frame(0x0001, scheduler_body(12));
    const Bytes connection = frame(0x0002, connection_body(8, 8));
    const Bytes error = frame(0x0004, error_body(12));
    // An explicit std::nullopt must act like a missing argument, while 0 is a real count that
    // gives an empty list. For the connection domain each of the two counts falls back on its own,
    // so the rows set one and leave out the other.
    const Case cases[] = {
        {"scheduler default", make_decoder<SchedulerDomain>(), scheduler, "scheduler_domain", "schedHistory", 10},
        {"scheduler nullopt", make_decoder<SchedulerDomain>(std::nullopt), scheduler, "scheduler_domain",
         "schedHistory", 10},
        {"scheduler 0", make_decoder<SchedulerDomain>(0), scheduler, "scheduler_domain", "schedHistory", 0},
        {"connection default est", make_decoder<ConnectionDomain>(), connection, "connection_domain", "connEst", 1},
        {"connection default term", make_decoder<ConnectionDomain>(), connection, "connection_domain", "connTerm", 4},
        {"connection nullopt est", make_decoder<ConnectionDomain>(std::nullopt, 7), connection, "connection_domain",
         "connEst", 1},
        {"connection nullopt term", make_decoder<ConnectionDomain>(3, std::nullopt), connection, "connection_domain",
         "connTerm", 4},
        {"error default", make_decoder<ErrorDomain>(), error, "error_domain", "errorHistory", 11},
        {"error 2", make_decoder<ErrorDomain>(2), error, "error_domain", "errorHistory", 2},
    };
    for (const Case& c : cases) {
        LogCapture log;
        // The whole frame counts as consumed although fewer records were decoded, because the
        // result follows domainDataLen.
        EXPECT_EQ(c.decoder.parse(c.data), c.data.size()) << c.name;
        const Json json = c.decoder.as_json();
        // Must hold before the lookup below: json is const, so indexing it cannot add a missing
        // member.
        ASSERT_TRUE(json.contains(c.domain)) << c.name;
        EXPECT_EQ(json[c.domain][c.list].size(), c.length) << c.name;
    }
}

// The consumed length is domainDataLen + 4 whatever the layout's size: a
// larger domainDataLen skips bytes, a smaller one leaves the layout reading
// on into the bytes that follow.
TEST(DomainDecoders, ZeroCountsAndDomainDataLenIndependence) {
    // consumed is given separately from the size of data because the two differ in some rows.
    struct Case {
        const char* name;
        Decoder decoder;
        Bytes data;
        size_t consumed;
        std::string json;
    };
    // One history entry makes a layout of 8 bytes, but the frame claims 40 + 4 = 44; the rest is
    // filled so that the claimed bytes are really there.
    Bytes long_error = frame(0x0004, error_body(1), 40);
    long_error.resize(44, 0xEE);
    // The connection row claims a length of 0 and still decodes its 36 bytes, yet returns 4. The
    // row with 0xFFFF returns 65539 for a frame of 6 bytes: parse does not limit its result to the
    // data it was given, so a caller must do that before moving its cursor.
    const Case cases[] = {
        {"scheduler N=0", make_decoder<SchedulerDomain>(0), frame(0x0001, scheduler_body(0)), 12,
         R"({"scheduler_domain":{"activeTasks":{"advertiser":true,"scanner":false,"initiator":false,"periodic_advertiser":false,"periodic_scanner":false,"rx_window":false,"peripheral":false,"central":true},"recCnt":3,"reserved":258,"lastCmdStartTime":1.5,"schedHistory":[]}})"},
        {"connection E=0 T=0", make_decoder<ConnectionDomain>(0, 0), frame(0x0002, connection_body(0, 0), 0), 4,
         R"({"connection_domain":{"numActiveConns":2,"maxActiveConns":8,"eventCtr":48879,"termReasonStat":{"auth_failure":0,"conn_timeout":257,"peer_term":514,"peer_term_low_resources":771,"peer_term_power_off":1028,"host_term":1285,"unsupported_remote_feature":1542,"timeout":1799,"instant_passed":2056,"key_pairing_not_supported":2313,"unacceptable_conn_parameters":2570,"mic_failure":2827,"conn_failed_to_be_established":3084},"connTermCnt":5,"reserved":9,"connEst":[],"connTerm":[]}})"},
        {"error R=0", make_decoder<ErrorDomain>(0), frame(0x0004, error_body(0), 0xFFFF), 65539,
         R"({"error_domain":{"errorCnt":2,"reserved":0,"errorHistory":[]}})"},
        {"error domainDataLen beyond the layout", make_decoder<ErrorDomain>(1), long_error, 44,
         R"({"error_domain":{"errorCnt":2,"reserved":0,"errorHistory":["SCHED_SUBMIT_FAILS"]}})"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        // Parsing comes first and the text is checked after it, since as_json reports what the
        // last parse stored.
        EXPECT_EQ(c.decoder.parse(c.data), c.consumed) << c.name;
        EXPECT_EQ(c.decoder.as_json().dump(), c.json) << c.name;
    }
}

// Cut every default frame at every length short of its layout: each cut is
// one ERROR record, 0 bytes consumed and no member.
TEST(DomainDecoders, ShortageAtEveryLength) {
    // make builds a decoder on demand instead of storing one, because a stored Decoder would be
    // shared by all cuts of a frame and could carry state from one to the next.
    struct Case {
        const char* name;
        std::function<Decoder()> make;
        Bytes data;
        std::string announcement;
        std::string what;
    };
    // Each frame is built for exactly the default counts, 132, 88 and 28 bytes. With a larger
    // frame, some cuts would still hold the full layout and decode.
    const Case cases[] = {
        {"scheduler", [] { return make_decoder<SchedulerDomain>(std::nullopt); }, frame(0x0001, scheduler_body(10)),
         "Parsing scheduler domain structure", "scheduler domain structure"},
        {"connection", [] { return make_decoder<ConnectionDomain>(std::nullopt, std::nullopt); },
         frame(0x0002, connection_body(1, 4)), "Parsing connection domain structure", "connection domain structure"},
        {"error", [] { return make_decoder<ErrorDomain>(std::nullopt); }, frame(0x0004, error_body(11)),
         "Parsing error domain structure", "error domain structure"},
    };
    for (const auto& c : cases) {
        // Starts with no bytes at all and ends one byte short of the whole frame. Cuts of 0 and 1
        // byte end inside domainType; from 2 bytes on the type is complete and correct, so the
        // result is still a shortage and not a mismatch.
        for (size_t length = 0; length < c.data.size(); ++length) {
            LogCapture log;
            // A new decoder for every cut makes {} below prove that this parse left no record.
            Decoder decoder = c.make();
            Bytes cut(c.data.begin(), c.data.begin() + static_cast<std::ptrdiff_t>(length));
            // 0 tells the caller that nothing was consumed. A successful parse returns at least 4,
            // so the two cannot be confused.
            EXPECT_EQ(decoder.parse(cut), 0u) << c.name << " cut at " << length;
            EXPECT_EQ(decoder.as_json().dump(), "{}") << c.name << " cut at " << length;
            std::string text = log.text();
            std::string expected_start =
                "INFO:root:" + c.announcement + "\nERROR:root:Not enough data to parse " + c.what + ": ";
            // Compares only the start, as the byte numbers at the end change with the cut. The
            // next test checks those for chosen lengths.
            EXPECT_EQ(text.substr(0, expected_start.size()), expected_start) << c.name << " cut at " << length;
            // Two lines are the announcement and a single ERROR record, so decoding stops at the
            // first read that runs short.
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2) << text;
        }
        LogCapture log;
        // The uncut frame must decode, which shows that the loop above went up to the real limit
        // of the layout.
        EXPECT_GT(c.make().parse(c.data), 0u) << c.name << " whole";
    }
}

// Checks the numbers in the message: the bytes wanted, the offset in the frame where they were
// wanted and what was left from there.
TEST(DomainDecoders, ShortageRecordsNameTheMissingBytes) {
    struct Case {
        const char* name;
        Decoder decoder;
        Bytes data;
        std::string error;
    };
    Bytes sched = frame(0x0001, scheduler_body(10));
    Bytes conn = frame(0x0002, connection_body(1, 4));
    // A cut at 10 bytes leaves 2 of the 4 bytes of lastCmdStartTime. A list is requested as a
    // whole: at 131 bytes the message wants all 120 history bytes, not those of the last record.
    // INT_MAX records of 12 bytes are 25769803764 bytes, more than 32 bits can hold, so the
    // product must be formed in a wider type. The terminated list starts at offset 40, behind 36
    // bytes and one 4-byte record.
    const Case cases[] = {
        {"empty",
         make_decoder<ErrorDomain>(11),
         {},
         "Not enough data to parse error domain structure: 2 bytes needed at offset 0, 0 available"},
        {"inside lastCmdStartTime", make_decoder<SchedulerDomain>(10), Bytes(sched.begin(), sched.begin() + 10),
         "Not enough data to parse scheduler domain structure: 4 bytes needed at offset 8, 2 available"},
        {"history cut", make_decoder<SchedulerDomain>(10), Bytes(sched.begin(), sched.begin() + 131),
         "Not enough data to parse scheduler domain structure: 120 bytes needed at offset 12, 119 available"},
        {"huge history", make_decoder<SchedulerDomain>(100000000), sched,
         "Not enough data to parse scheduler domain structure: 1200000000 bytes needed at offset 12, 120 available"},
        {"largest int history", make_decoder<SchedulerDomain>(INT_MAX), sched,
         "Not enough data to parse scheduler domain structure: 25769803764 bytes needed at offset 12, 120 available"},
        {"huge terminated list", make_decoder<ConnectionDomain>(1, INT_MAX), conn,
         "Not enough data to parse connection domain structure: 25769803764 bytes needed at offset 40, 48 available"},
        {"huge error history", make_decoder<ErrorDomain>(INT_MAX), frame(0x0004, error_body(11)),
         "Not enough data to parse error domain structure: 4294967294 bytes needed at offset 6, 22 available"},
    };
    for (const auto& c : cases) {
        LogCapture log;
        // The huge counts also require that the length is checked before space for the records is
        // set aside; otherwise these rows would ask for gigabytes.
        EXPECT_EQ(c.decoder.parse(c.data), 0u) << c.name;
        std::string text = log.text();
        // The newline on either side ties the match to one complete record that follows the
        // announcement, so extra text at its end would fail.
        EXPECT_NE(text.find("\nERROR:root:" + c.error + "\n"), std::string::npos) << c.name << "\n" << text;
    }
}

// A frame of another domain, or a negative count once the decoding reaches
// its list, stops the program; a negative count behind a shortage does not.
TEST(DomainDecoders, MismatchesStopTheProgram) {
    // The rows set mismatches against shortages, since the order in which the decoder checks
    // decides between an exception and a result of 0.
    struct Case {
        const char* name;
        Decoder decoder;
        Bytes data;
        std::string message;  // empty: a shortage, parse returns 0
    };
    Bytes conn = frame(0x0002, connection_body(1, 4));
    // Two bytes are enough for a type mismatch, so the type is compared before domainDataLen is
    // read; one byte is a shortage. A negative count is noticed only when its list is reached:
    // with 5 bytes the fixed part fails first. With 20 established records, 80 bytes are needed at
    // offset 36 and 52 are there, so the count of -1 behind them is never looked at.
    const Case cases[] = {
        {"connection frame for scheduler", make_decoder<SchedulerDomain>(10), conn,
         "domainType 0x0002 found where the scheduler domain (domainType 0x0001) was expected"},
        {"error frame for connection", make_decoder<ConnectionDomain>(1, 4), frame(0x0004, error_body(11)),
         "domainType 0x0004 found where the connection domain (domainType 0x0002) was expected"},
        {"scheduler frame for error", make_decoder<ErrorDomain>(11), frame(0x0001, scheduler_body(10)),
         "domainType 0x0001 found where the error domain (domainType 0x0004) was expected"},
        {"type only",
         make_decoder<ErrorDomain>(11),
         {0x05, 0x00},
         "domainType 0x0005 found where the error domain (domainType 0x0004) was expected"},
        {"one byte is a shortage", make_decoder<ErrorDomain>(11), {0x05}, ""},
        {"negative scheduler count", make_decoder<SchedulerDomain>(-1), frame(0x0001, scheduler_body(0)),
         "negative record count -1 for schedHistory"},
        {"negative count behind a short fixed part",
         make_decoder<SchedulerDomain>(-1),
         {0x01, 0x00, 0x00, 0x00, 0x81},
         ""},
        {"negative established count", make_decoder<ConnectionDomain>(-5, 4), conn,
         "negative record count -5 for connEst"},
        {"negative terminated count", make_decoder<ConnectionDomain>(1, INT_MIN), conn,
         "negative record count -2147483648 for connTerm"},
        {"negative terminated count behind a short connEst", make_decoder<ConnectionDomain>(20, -1), conn, ""},
        {"negative error count", make_decoder<ErrorDomain>(-11), frame(0x0004, error_body(0)),
         "negative record count -11 for errorHistory"},
    };
    // The table's decoders are used once each, so the final check on as_json sees the effect of
    // this row's parse alone.
    for (const auto& c : cases) {
        LogCapture log;
        if (c.message.empty()) {
            EXPECT_EQ(c.decoder.parse(c.data), 0u) << c.name;
            // Skips the exception check, as a shortage is reported through the log and the result
            // and throws nothing.
            continue;
        }
        try {
            c.decoder.parse(c.data);
            // Runs only when parse did not throw. It records the failure and lets the loop go on
            // to the check after the catch block.
            ADD_FAILURE() << c.name << ": no error";
        } catch (const kit::Error& error) {
            // The message carries the count as it was given, down to INT_MIN, which has no
            // positive counterpart in an int.
            EXPECT_EQ(std::string(error.what()), c.message) << c.name;
            EXPECT_EQ(error.status(), 1) << c.name;
        }
        // An exception must leave no partial result. In the row with INT_MIN the established list
        // has already been passed when the error is thrown, and still no member may appear.
        EXPECT_EQ(c.decoder.as_json().dump(), "{}") << c.name;
    }
}

}  // namespace
}  // namespace tracedump::core

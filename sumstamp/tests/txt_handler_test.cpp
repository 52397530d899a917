/*
 * Checks how the text of a user record becomes a fixed 128-byte record: text is split into tokens,
 * tokens turn into bytes, the bytes are padded with zeros to 124, and a four-byte CRC follows.
 * Tests enter at different points of that path, from raw text, from ready tokens or from a
 * finished handler that is written out, and compare exact bytes, error messages and log lines. A
 * LogCapture must be alive before the handler is built, because construction already logs.
 */
#include "sumstamp/input_file_handlers/txt_handler.hpp"

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "sumstamp/testing/elf_fixtures.hpp"
#include "sumstamp/util/util.hpp"

namespace sumstamp {
namespace {

using kit::log::Level;
using testing::LogCapture;
using Tokens = std::vector<std::string>;
using Views = std::vector<std::string_view>;

// The views borrow the characters of the strings in tokens, so that vector has to outlive them and
// must not be modified while they are in use.
Views views(const Tokens& tokens) { return Views(tokens.begin(), tokens.end()); }

// Reduces a construction to its error message so that table rows can compare plain strings. An
// exception of another type than kit::Error is not caught here and fails the calling test.
std::string error_of(const Tokens& tokens) {
    try {
        TxtHandler handler(views(tokens));
    } catch (const kit::Error& error) {
        return error.what();
    }
    return "";
}

// A # starts a comment when it is the first non-blank character of a line. After a token it is
// ordinary text, so "01 # not a comment" gives five tokens. Vertical tab and form feed separate
// tokens just as spaces do.
TEST(UserRecordText, SplitsLinesAndTokensAndSkipsWholeLineComments) {
    struct Case {
        std::string text;
        Views tokens;
    } cases[] = {
        {"", {}},
        {"\n\r\n\r  \t\n", {}},
        {"0x01 02\n0304", {"0x01", "02", "0304"}},
        {"01\r\n02\r03\n\n04", {"01", "02", "03", "04"}},
        {"  \t0xaa   bb\t\tcc  \r\n", {"0xaa", "bb", "cc"}},
        {"# header comment\n01\n   # indented comment 02\n03", {"01", "03"}},
        {"01 # not a comment\n", {"01", "#", "not", "a", "comment"}},
        {"01\v02\f03", {"01", "02", "03"}},
        {"\r\r\n\n01", {"01"}},
    };
    for (const Case& c : cases) EXPECT_EQ(read_user_record_tokens(c.text), c.tokens) << c.text;
}

// Reversal happens within a token, while the tokens keep their order: "0x0102", "0102" gives 02 01
// 02 01, not 02 01 twice swapped around. Leading zeros count towards the width, so "0001" is two
// bytes. The 17-byte row is wider than a 64-bit integer, so the conversion cannot go through one.
TEST(TxtHandler, ConvertsEachTokenLeastSignificantByteFirst) {
    struct Case {
        Tokens tokens;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {{"0x1234"}, {0x34, 0x12}},
        {{"aabbcc"}, {0xcc, 0xbb, 0xaa}},
        {{"0001"}, {0x01, 0x00}},
        {{"0x7f"}, {0x7f}},
        {{"11223344"}, {0x44, 0x33, 0x22, 0x11}},
        {{"0x0102", "0102"}, {0x02, 0x01, 0x02, 0x01}},
        {{"AbCd", "0xeF"}, {0xcd, 0xab, 0xef}},
        {{"00000000000000000000000000000000ff"}, {0xff, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    LogCapture log(Level::Error);
    for (const Case& c : cases) {
        TxtHandler handler(views(c.tokens));
        std::vector<uint8_t> expected = c.bytes;
        // The rows list just the converted bytes; the zero padding is added here so that the whole
        // content area is compared.
        expected.resize(USER_RECORD_CONTENT_LENGTH, 0);
        EXPECT_EQ(std::vector<uint8_t>(handler.data.begin(), handler.data.end()), expected) << c.tokens[0];
        // The checksum covers the padding too, so it is computed over the full data array and not
        // over the bytes that came from tokens.
        uint32_t crc = testing::zlib_crc(handler.data.data(), handler.data.size());
        EXPECT_EQ(handler.crc,
                  (std::array<uint8_t, 4>{uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)}));
    }
}

// The length message quotes a token without its prefix (0xabc appears as abc), while the
// hexadecimal message shows 0x and 0x0x12 in full. Just a lowercase 0x counts as a prefix, and
// signs and digit separators are refused.
TEST(TxtHandler, RefusesBadTokensAndTooMuchData) {
    // Two digits make one byte, so 250 digits are 125 bytes, one above the limit. The row with 248
    // digits and "01" reaches the same total as 124 + 1, which shows that the limit applies to the
    // sum over tokens.
    const std::string too_long = "Value passed to TxtHandler is too long at 125 bytes, max length is 124";
    struct Case {
        Tokens tokens;
        std::string error;
    } cases[] = {
        {{}, "No data found in user-record-file"},
        {{"abc"}, "Input value abc is invalid, length must be a multiple of two"},
        {{"0xabc"}, "Input value abc is invalid, length must be a multiple of two"},
        {{"01", "#"}, "Input value # is invalid, length must be a multiple of two"},
        {{"0x"}, "Input value 0x is invalid, it is not a hexadecimal number"},
        {{"zz"}, "Input value zz is invalid, it is not a hexadecimal number"},
        {{"0X12"}, "Input value 0X12 is invalid, it is not a hexadecimal number"},
        {{"1_23"}, "Input value 1_23 is invalid, it is not a hexadecimal number"},
        {{"+1"}, "Input value +1 is invalid, it is not a hexadecimal number"},
        {{"0x0x12"}, "Input value 0x0x12 is invalid, it is not a hexadecimal number"},
        {{std::string(250, 'a')}, too_long},
        {{std::string(248, 'a'), "01"}, too_long},
        // Tokens are converted one by one before the length test.
        {{std::string(260, 'a'), "123"}, "Input value 123 is invalid, length must be a multiple of two"},
    };
    LogCapture log(Level::Error);
    // The row without tokens has no element 0 to print, hence the test for empty before indexing.
    for (const Case& c : cases) EXPECT_EQ(error_of(c.tokens), c.error) << (c.tokens.empty() ? "" : c.tokens[0]);
}

// From the text, token by token, as from the list of its tokens: the same
// record, the same first bad token in file order, the same DEBUG lines.
TEST(TxtHandler, FromTextAsFromItsTokens) {
    // The last text holds 100 valid bytes, then one more, then the odd-length "1", so conversion
    // fails after good tokens. In the second text the zz inside the comment must be skipped, which
    // makes abc the first bad token ahead of the later zz.
    const std::string texts[] = {
        "# settings\r\n0x0102 ff\n\n  0a0b0c  \r", "01 02\n# 03 zz\n04 abc 05 zz\n", "", "#only a comment\n",
        std::string(200, 'a') + "\n" + "0x12 1",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // A fresh capture per call keeps the log lines of the two runs apart, and make runs inside
        // it so that lines logged during construction are included. On failure the lines logged
        // before the throw are appended as well, so both paths must stop at the same step.
        auto outcome = [](auto make) {
            LogCapture log(Level::Debug);
            try {
                TxtHandler handler = make();
                return handler.to_string() + "\n" + log.text();
            } catch (const kit::Error& error) {
                return std::string(error.what()) + "\n" + log.text();
            }
        };
        const std::string from_text = outcome([&] { return TxtHandler::from_text(text); });
        EXPECT_EQ(from_text, outcome([&] { return TxtHandler(read_user_record_tokens(text)); }));
        EXPECT_FALSE(from_text.empty());
    }
    // The comparison above would also hold if both paths failed in the same wrong way, so the
    // message is pinned here to a literal.
    LogCapture log(Level::Error);
    try {
        TxtHandler::from_text("01 02\n# 03 zz\n04 abc 05 zz\n");
        ADD_FAILURE() << "no error";
    } catch (const kit::Error& error) {
        EXPECT_STREQ(error.what(), "Input value abc is invalid, length must be a multiple of two");
    }
}

TEST(TxtHandler, DebugLinesShowEachStep) {
    LogCapture log(Level::Debug);
    TxtHandler handler({"0x0102", "ff"});
    std::string zeros;
    // Two bytes from 0x0102 and one from ff leave 124 - 3 = 121 zeros, which the CRC line must
    // list because it is logged after padding.
    for (int i = 0; i < 121; ++i) zeros += ", 0x0";
    EXPECT_EQ(log.text(),
              "DEBUG:root:Converting user record data to binary: ['0x0102', 'ff']\n"
              "DEBUG:root:Input with stripped prefixes is: ['0102', 'ff']\n"
              "DEBUG:root:Parsed input data is: [0x2, 0x1, 0xff]\n"
              "DEBUG:root:Padding data with 121 zeroes\n"
              "DEBUG:root:Calculating CRC for [0x2, 0x1, 0xff" +
                  zeros +
                  "]\n"
                  "DEBUG:root:Calculated CRC is " +
                  int_list_to_hex_string_list(handler.crc) + "\n");
}

// Beyond 124 bytes the data is counted, not kept: the error reports the
// total, and the DEBUG line still shows every byte.
TEST(TxtHandler, TooMuchDataIsCountedWhole) {
    LogCapture log(Level::Debug);
    // error_of builds its handler while the capture above is active, so the lines logged before
    // the throw can still be examined below.
    EXPECT_EQ(error_of(Tokens(1000, "0x0102")),
              "Value passed to TxtHandler is too long at 2000 bytes, max length is 124");
    std::string parsed = "[0x2, 0x1";
    // The loop starts at 1 because the first token's two bytes are already in the opening string.
    for (int i = 1; i < 1000; ++i) parsed += ", 0x2, 0x1";
    EXPECT_NE(log.text().find("DEBUG:root:Parsed input data is: " + parsed + "]\n"), std::string::npos);
}

// The upper boundary: 240 digits give 120 bytes and the second token four more, exactly 124. That
// token is stored as 04 03 02 01, so its leading 01 lands at the last index, 123. The padding line
// is logged even for zero bytes.
TEST(TxtHandler, ExactlyFullDataNeedsNoPadding) {
    LogCapture log(Level::Debug);
    const std::string full(240, 'e');
    TxtHandler handler({full, "0x01020304"});
    EXPECT_EQ(handler.data[123], 0x01);
    EXPECT_NE(log.text().find("DEBUG:root:Padding data with 0 zeroes\n"), std::string::npos);
}

TEST(TxtHandler, WritesTheRecordAndRendersItself) {
    LogCapture log(Level::Info);
    kit::testing::TempDir dir;
    // This record's CRC is 0x007e329c: its last byte is zero and still stored.
    TxtHandler handler({"00000179"});
    handler.write(dir.file("record.bin"));
    auto record = kit::testing::read_bytes(dir.file("record.bin"));
    // Comparing against a 128-byte vector checks the file size as well as the layout: data at 0 to
    // 123, CRC at 124 to 127, least significant byte first.
    std::vector<unsigned char> expected(128, 0);
    expected[0] = 0x79;
    expected[1] = 0x01;
    expected[124] = 0x9c;
    expected[125] = 0x32;
    expected[126] = 0x7e;
    expected[127] = 0x00;
    EXPECT_EQ(record, expected);
    EXPECT_EQ(log.text(), "INFO:root:Writing binary data to " + dir.file("record.bin") + "\n");

    // The rendering is decimal: 0x79 is 121, and the 122 zeros complete the 124 data bytes.
    std::string data = "121, 1";
    for (int i = 0; i < 122; ++i) data += ", 0";
    EXPECT_EQ(handler.to_string(), "TxtHandler(data=[" + data + "], crc=[156, 50, 126, 0])");
}

TEST(TxtHandler, WriteFailureCarriesTheSystemsReason) {
    LogCapture log(Level::Error);
    TxtHandler handler({"01"});
    try {
        // On Linux this device can be opened but refuses written data with ENOSPC. With buffered
        // output that error may surface as late as the flush or close, so those results must be
        // checked for this test to pass.
        handler.write("/dev/full");
        FAIL() << "no error";
    } catch (const kit::Error& error) {
        EXPECT_NE(std::string(error.what()).find("No space left on device"), std::string::npos) << error.what();
    }
}

}  // namespace
}  // namespace sumstamp

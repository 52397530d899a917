/*
 * Checks printable against a table of inputs and the exact text expected for each, in one loop.
 * Rows at the ends of the escaped ranges stand beside rows for neighbouring characters that must
 * pass, so a limit that is off by one shows up in either direction.
 */
#include "platform/text.hpp"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* name;
    std::string text;
    std::string shown;
};

TEST(Printable, EscapesControlsFormatCharactersAndInvalidUtf8Only) {
    // In the last column a raw string spells out a visible \xNN escape, while an ordinary literal
    // holds the bytes themselves, passed unchanged. The row with a NUL gives its length, 7,
    // because the string would otherwise stop after "a". In the row cut by a letter, E2 wants
    // three bytes but finds z as the third: E2 is escaped alone, 82 is then read afresh as a lone
    // continuation byte and escaped, and z passes.
    const Case cases[] = {
        {"plain name", "__crc_section_app_begin", "__crc_section_app_begin"},
        {"backslash and quotes pass", R"(a\b'c"d)", R"(a\b'c"d)"},
        {"space and tilde pass", " ~", " ~"},
        {"terminal title and clear", "\x1b]0;owned\x07\x1b[2J", R"(\x1b]0;owned\x07\x1b[2J)"},
        {"NUL, TAB, LF, CR, DEL", std::string("a\0b\t\n\r\x7f", 7), R"(a\x00b\x09\x0a\x0d\x7f)"},
        {"two, three and four byte UTF-8", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80",
         "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"first and last code points", "\xc2\xa0\xef\xbf\xbf\xf4\x8f\xbf\xbf", "\xc2\xa0\xef\xbf\xbf\xf4\x8f\xbf\xbf"},
        {"C1 control CSI", "\xc2\x9b[2J", R"(\xc2\x9b[2J)"},
        {"C1 range ends", "\xc2\x80\xc2\x9f", R"(\xc2\x80\xc2\x9f)"},
        {"raw C1 byte", "\x9b[2J", R"(\x9b[2J)"},
        {"overlong two bytes", "\xc0\xaf\xc1\xbf", R"(\xc0\xaf\xc1\xbf)"},
        {"overlong three bytes", "\xe0\x80\xaf", R"(\xe0\x80\xaf)"},
        {"overlong four bytes", "\xf0\x80\x80\xaf", R"(\xf0\x80\x80\xaf)"},
        {"surrogate", "\xed\xa0\x80", R"(\xed\xa0\x80)"},
        {"beyond U+10FFFF", "\xf4\x90\x80\x80\xf5\x80", R"(\xf4\x90\x80\x80\xf5\x80)"},
        {"sequence cut by a letter", "\xe2\x82z", R"(\xe2\x82z)"},
        {"sequence cut by the end", "ok\xf0\x9f\x98", R"(ok\xf0\x9f\x98)"},
        {"lone continuation and FF", "\x80\xff", R"(\x80\xff)"},
        {"empty", "", ""},
        {"right-to-left override", "abc\xe2\x80\xaetxt.exe", R"(abc\xe2\x80\xaetxt.exe)"},
        {"Arabic letter mark", "a\xd8\x9c", R"(a\xd8\x9c)"},
        {"LRM and RLM", "\xe2\x80\x8e\xe2\x80\x8f", R"(\xe2\x80\x8e\xe2\x80\x8f)"},
        {"embeddings and overrides", "\xe2\x80\xaa\xe2\x80\xac", R"(\xe2\x80\xaa\xe2\x80\xac)"},
        {"isolates", "\xe2\x81\xa6\xe2\x81\xa9", R"(\xe2\x81\xa6\xe2\x81\xa9)"},
        {"neighbours pass: U+061B, U+200D, U+2010, U+2029, U+202F, U+2065, U+206A",
         "\xd8\x9b\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\xd8\x9b\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa"},
        {"same bytes in another sequence pass: U+0E2E", "\xe0\xb8\xae", "\xe0\xb8\xae"},
    };
    // EXPECT_EQ lets the remaining rows run after a mismatch, and the streamed name tells which
    // row failed.
    for (const Case& c : cases) EXPECT_EQ(kit::printable(c.text), c.shown) << c.name;
}

}  // namespace

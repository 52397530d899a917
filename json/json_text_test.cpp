#include "json/json_text.hpp"

#include <gtest/gtest.h>

namespace {

using kit::json::Json;
using kit::json::text;

// Every bidirectional or invisible format character in a string, key or
// value, is an escape in both forms of the text; the characters around them
// in the code charts are not.
TEST(JsonText, FormatCharactersAreEscapes) {
    const struct {
        const char* name;
        std::string raw;
        std::string utf8;   // the string as text writes it
        std::string ascii;  // the same with ascii_only
    } cases[] = {
        {"right-to-left override", "abc\xe2\x80\xaetxt.exe", R"("abc\u202etxt.exe")", R"("abc\u202etxt.exe")"},
        {"Arabic letter mark", "a\xd8\x9c", R"("a\u061c")", R"("a\u061c")"},
        {"LRM and RLM", "\xe2\x80\x8e\xe2\x80\x8f", R"("\u200e\u200f")", R"("\u200e\u200f")"},
        {"embeddings, pop, overrides", "\xe2\x80\xaa\xe2\x80\xab\xe2\x80\xac\xe2\x80\xad\xe2\x80\xae",
         R"("\u202a\u202b\u202c\u202d\u202e")", R"("\u202a\u202b\u202c\u202d\u202e")"},
        {"isolates", "\xe2\x81\xa6\xe2\x81\xa7\xe2\x81\xa8\xe2\x81\xa9", R"("\u2066\u2067\u2068\u2069")",
         R"("\u2066\u2067\u2068\u2069")"},
        {"neighbours stay: U+061B, U+200D, U+2010, U+2029, U+202F, U+2065, U+206A",
         "\xd8\x9b\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa",
         "\"\xd8\x9b\xe2\x80\x8d\xe2\x80\x90\xe2\x80\xa9\xe2\x80\xaf\xe2\x81\xa5\xe2\x81\xaa\"",
         R"("\u061b\u200d\u2010\u2029\u202f\u2065\u206a")"},
        {"other text outside ASCII", "caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\"",
         R"("caf\u00e9 \ud83d\ude00")"},
        {"not UTF-8: U+FFFD", "a\xff.bin", "\"a\xef\xbf\xbd.bin\"", R"("a\ufffd.bin")"},
        {"control characters, quotes, backslash", "\x1b\n\"\\", R"("\u001b\n\"\\")", R"("\u001b\n\"\\")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(text(Json(c.raw)), c.utf8);
        EXPECT_EQ(text(Json(c.raw), -1, true), c.ascii);
        // The same as a key, in a document laid out over lines.
        Json object = Json::object();
        object[c.raw] = 1;
        EXPECT_EQ(text(object, 4), "{\n    " + c.utf8 + ": 1\n}");
    }
}

// The layout is the JSON library's: members in insertion order, the given
// indentation, no line break at the end.
TEST(JsonText, Layout) {
    Json doc = Json::object();
    doc["schema"] = 2;
    doc["list"] = Json::array({1, "two", nullptr, true, 0.5});
    doc["empty"] = Json::object();
    EXPECT_EQ(text(doc), R"({"schema":2,"list":[1,"two",null,true,0.5],"empty":{}})");
    EXPECT_EQ(text(doc, 2),
              "{\n  \"schema\": 2,\n  \"list\": [\n    1,\n    \"two\",\n    null,\n    true,\n"
              "    0.5\n  ],\n  \"empty\": {}\n}");
    EXPECT_EQ(text(Json(nullptr), 4), "null");
}

}  // namespace

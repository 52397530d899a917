/*
 * Checks both halves of man page making: rendering a page from a parser, and reading the
 * hand-written sections that go into it. The rendering tests pair demo_parser with the ready-made
 * SECTIONS and so bypass parse_sections, which has its own tests on literal texts. One test fixes
 * the whole page byte for byte, so a change in layout, order or escaping shows up there first;
 * another checks only line lengths, with texts long enough to force breaks.
 */
#include "tools/manpage.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/error.hpp"

namespace {

namespace cli = kit::cli;
using docgen::ManSection;

struct DemoOptions {
    std::string dir;
    std::string output;
    std::optional<std::string> key;
    bool quiet = false, verbose = false;
    std::string command;
    std::string count;
};

// A small program with what pages must show: a positional, an option with a
// value, one with an optional value, one without help, an exclusive pair, a
// named group, epilogs and a subcommand; texts with hyphens, a backslash and
// a leading dot.
cli::Parser demo_parser(DemoOptions& options) {
    // The program name is "Demo" while the tests render with the page name "demo": the synopsis
    // strips the parser's name from the usage and prints the page's. The double blank and the line
    // break in the description must each come out as one blank.
    cli::Parser parser("Demo", "Builds .bin images; see C:\\tools -- as  wrapped\n  text.");
    parser.add({"ProjDir"}).bind(options.dir).set_help("project directory");
    parser.add_version({"-v", "--version"}, "demo 1.0");
    parser.add({"-o", "--output"}).bind(options.output).set_metavar("OUTPUT").set_help("output path");
    parser.add({"-k", "--key-file"})
        .bind(options.key)
        .set_action(cli::Action::StoreOptional)
        .set_metavar("KEY")
        .set_group("Signing")
        .set_help(".pem key file");
    // Without help text the entry is still listed, as a tag with no text line below it.
    parser.add({"--quiet"}).bind(options.quiet).no_help();
    parser.add({"--verbose"}).bind(options.verbose).set_help("say more");
    parser.add_exclusive({"quiet", "verbose"});
    parser.set_subcommands("command", "what to do");
    parser.bind_subcommand(options.command);
    // The subcommand has no description of its own, so its part of COMMANDS falls back to this
    // help text.
    cli::Parser& count = parser.add_subcommand("count-bytes", "count the bytes");
    count.add({"--max"}).bind(options.count).set_metavar("N").set_required().set_group("Required").set_help("limit");
    count.set_epilog("Counts whole bytes.\n");
    // The indented lines become tagged paragraphs: in "  0  fine" the first column starts at 2,
    // the gap at 3 and the text at 5, giving the bold tag "0" and the text "fine". The unindented
    // first line becomes a plain paragraph.
    parser.set_epilog("exit status:\n  0  fine\n  2  usage error\n");
    return parser;
}

// Bodies are roff and are copied unescaped, without a final newline because the renderer adds it.
// NAME and DESCRIPTION go to fixed places; the others follow the generated sections in this order.
const std::vector<ManSection> SECTIONS = {
    {"NAME", "build demo images"},
    {"DESCRIPTION", ".B demo\nbuilds images."},
    {"EXIT STATUS", ".TP\n.B 0\nSuccess."},
    {"SEE ALSO", ".BR other (1)"},
};

TEST(ManPage, ShowsTheParsersTablesBetweenTheHandWrittenSections) {
    DemoOptions options;
    const std::string page =
        docgen::render_manpage(demo_parser(options), {"demo", "2026-12-16", "firmware-kit 1.0.0", "Kit"}, SECTIONS);
    EXPECT_EQ(page, R"(.\" Made at build time from demo's own command-line parser.
.TH DEMO 1 2026-12-16 "firmware\-kit 1.0.0" "Kit"
.SH NAME
demo \- build demo images
.SH SYNOPSIS
.SY "demo"
[\fB\-h\fR] [\fB\-v\fR] [\fB\-o\fR\ \fIOUTPUT\fR] [\fB\-k\fR\ [\fIKEY\fR]]
[\fB\-\-quiet\fR | \fB\-\-verbose\fR] \fIProjDir\fR {\fBcount\-bytes\fR} \&...\&
.YS
.SY "demo count\-bytes"
[\fB\-h\fR] \fB\-\-max\fR\ \fIN\fR
.YS
.SH DESCRIPTION
Builds .bin images; see C:\etools \-\- as wrapped text.
.PP
.B demo
builds images.
.SH OPTIONS
.SS "Positional arguments"
.TP
\fIProjDir\fR
project directory
.TP
{\fBcount\-bytes\fR}
what to do
.TP
\fBcount\-bytes\fR
count the bytes
.SS "Options"
.TP
\fB\-h\fR, \fB\-\-help\fR
show this help message and exit
.TP
\fB\-v\fR, \fB\-\-version\fR
show program's version number and exit
.TP
\fB\-o\fR \fIOUTPUT\fR, \fB\-\-output\fR \fIOUTPUT\fR
output path
.TP
\fB\-\-quiet\fR
.TP
\fB\-\-verbose\fR
say more
.SS "Signing"
.TP
\fB\-k\fR [\fIKEY\fR], \fB\-\-key\-file\fR [\fIKEY\fR]
\&.pem key file
.PP
exit status:
.TP
\fB0\fR
fine
.TP
\fB2\fR
usage error
.SH COMMANDS
.SS "demo count\-bytes"
count the bytes
.PP
\fIOptions:\fR
.TP
\fB\-h\fR, \fB\-\-help\fR
show this help message and exit
.PP
\fIRequired:\fR
.TP
\fB\-\-max\fR \fIN\fR
limit
.PP
Counts whole bytes.
.SH EXIT STATUS
.TP
.B 0
Success.
.SH SEE ALSO
.BR other (1)
)");
}

TEST(ManPage, KeepsEveryGeneratedLineWithin80Bytes) {
    DemoOptions options;
    cli::Parser parser = demo_parser(options);
    std::string words;
    for (int i = 0; i < 40; ++i) words += "word" + std::to_string(i) + " ";
    parser.add({"--long"}).bind(options.count).set_metavar("A_VERY_LONG_PLACEHOLDER_NAME").set_help(words);
    // The tag for this entry is 157 bytes of roff. It is cut at blanks into three lines, the first
    // two ending in a backslash, which tests continuation of request arguments; the long help text
    // above tests filling instead.
    parser.add({"--another-long-option-name", "--and-its-second-long-option-string"})
        .bind(options.count)
        .set_metavar("A_VERY_LONG_PLACEHOLDER_NAME")
        .set_help("x");
    const std::string page = docgen::render_manpage(parser, {"demo", "2026-12-16", "kit 1", "Kit"}, SECTIONS);
    size_t start = page.find(".TH");  // the heading comment is no text line
    while (start < page.size()) {
        size_t end = page.find('\n', start);
        EXPECT_LE(end - start, 80u) << page.substr(start, end - start);
        start = end + 1;
    }
    // The last word must survive the filling, and the blank after it must not.
    EXPECT_NE(page.find("word39\n"), std::string::npos);
}

TEST(ManPage, EscapesBackslashesAndHyphens) {
    EXPECT_EQ(docgen::roff_escape("C:\\x --tc a-b"), "C:\\ex \\-\\-tc a\\-b");
    EXPECT_EQ(docgen::roff_escape("plain text"), "plain text");
}

TEST(ManSections, ReadsTitledSectionsAfterComments) {
    // The comment and blank line before [NAME] are skipped. Blank lines around a body are trimmed,
    // while line breaks and requests inside it stay as written.
    const auto sections = docgen::parse_sections(
        ".\\\" comment\n\n[NAME]\nshort summary\n[DESCRIPTION]\n\nFirst line.\n.PP\nSecond.\n\n[EXIT STATUS]\n0 ok\n",
        "demo.roff");
    ASSERT_EQ(sections.size(), 3u);
    EXPECT_EQ(sections[0].title, "NAME");
    EXPECT_EQ(sections[0].body, "short summary");
    EXPECT_EQ(sections[1].body, "First line.\n.PP\nSecond.");
    EXPECT_EQ(sections[2].title, "EXIT STATUS");
}

TEST(ManSections, RefusesPartsThatWouldBreakThePage) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"stray\n[NAME]\nx\n[DESCRIPTION]\ny\n", "demo.roff:1: text before the first section"},
        {"[NAME]\nx\n[NAME]\ny\n[DESCRIPTION]\nz\n",
         "demo.roff:3: section [NAME] is given twice, made by the generator or not in capitals"},
        {"[NAME]\nx\n[DESCRIPTION]\ny\n[OPTIONS]\nz\n",
         "demo.roff:5: section [OPTIONS] is given twice, made by the generator or not in capitals"},
        {"[NAME]\nx\n[Description]\ny\n",
         "demo.roff:3: section [Description] is given twice, made by the generator or not in capitals"},
        {"[NAME]\nx\n[DESCRIPTION]\n\n", "demo.roff: section [DESCRIPTION] is empty"},
        {"[NAME]\nx\n[DESCRIPTION]\ny\n.SH MORE\nz\n", "demo.roff: section [DESCRIPTION] holds a .SH line"},
        {"[NAME]\nx\n", "demo.roff: section [DESCRIPTION] is missing"},
        {"[DESCRIPTION]\nx\n", "demo.roff: section [NAME] is missing"},
    };
    for (const auto& c : cases) {
        try {
            docgen::parse_sections(c.text, "demo.roff");
            // Unlike FAIL, this does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << "accepted: " << c.text;
        } catch (const kit::Error& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
    }
}

}  // namespace

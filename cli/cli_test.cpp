/*
 * Feeds argument lists to small parsers and compares the bound fields, the exit status and the
 * exact output text with what a user of the command line would see. The parsers write into structs
 * and variables that belong to the test, so these have to outlive the parse. run turns the
 * kit::Exit that ends a parse early into a plain Outcome, which lets one table of cases drive many
 * command lines. Usage and help are compared as whole texts, so a change of wording, order or
 * wrapping in the library shows up here. Binding mistakes arrive as kit::Error instead and are
 * caught by the test that provokes them.
 */
#include "cli/cli.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "platform/testing/run_program.hpp"

namespace {

using kit::cli::Action;
using kit::cli::Parser;

// The fields of an image tool's command line.
struct ImageOptions {
    std::string projType, projDir;
    // UsageErrors expects 99999999999 to be refused although it would fit in this type, so the
    // accepted range is narrower than the field.
    long long binaryType = 0;
    bool verbose = false;
    // Optional, so that a path that was not given can be told from one that was.
    std::optional<std::string> hex1, hex2;
    std::string output;
};

// A parser shaped like an image tool: typed positionals, single-dash
// multi-character options, optional values, a required option.
Parser image_parser(ImageOptions& options) {
    // The parser is returned by value but keeps writing to the caller's options, which must
    // therefore live until the last parse is done.
    Parser parser("imagewright", "OAD Hex to Binary Converter version");
    parser.add({"ProjType"}).bind(options.projType).set_help("Target project Type: (iar/zelo)");
    parser.add({"ProjDir"}).bind(options.projDir).set_help("Target project directory");
    parser.add({"BinaryType"}).bind(options.binaryType).set_help("Persistent App = 0, Application = 1");
    // "-v" is also the start of "-verbose"; the whole name has to win, or "-verbose" would print
    // the version instead of setting the flag.
    parser.add_version({"-v", "--version"}, "imagewright 2.1.2");
    // no_help leaves out the descriptive text only: the option still stands in the usage line and
    // in the option list.
    parser.add({"-verbose", "--verbose"}).bind(options.verbose).no_help();
    parser.add({"-hex1", "--HexPath1"}).bind(options.hex1).set_help("First .hex file path (app/stack)");
    // StoreOptional lets the option stand bare, which the usage shows as [-hex2 [HEXPATH2]]. The
    // value's name comes from the long option in upper case, since no metavar is set.
    parser.add({"-hex2", "--HexPath2"})
        .bind(options.hex2)
        .set_action(Action::StoreOptional)
        .set_help("Second .hex file name");
    // Being required, it stands without brackets in the usage, and its absence is reported under
    // both names as "-o/--output".
    parser.add({"-o", "--output"})
        .bind(options.output)
        .set_required()
        .set_help("Path and filename of output file(s) without extension");
    return parser;
}

// The fields of a tool with subcommands.
struct ToolOptions {
    // Receives the name of the chosen subcommand, for example "patch-image".
    std::string use_case;
    bool quiet = false, verbose = false;
    // Holds both the path as given and the stream opened during the parse, so a file that cannot
    // be opened is already a usage error.
    kit::cli::OpenFile input_image;
    std::string output_file;
    int num = 0;
};

// A parser with subcommands, exclusive options and file options.
Parser tool_parser(ToolOptions& options) {
    Parser parser("Sumstamp", "Insert CRC into ELF file");
    // Only the top parser knows --version; given after the subcommand it is an unrecognized
    // argument.
    parser.add_version({"--version"}, "1.0.0.0");
    parser.set_subcommands("use_case", "One of two use cases");
    parser.bind_subcommand(options.use_case);
    // The reference leads to the parser held for the subcommand. Its errors and usage carry the
    // joined name "Sumstamp patch-image".
    Parser& patch = parser.add_subcommand("patch-image", "Parse ELF file and insert CRC values");
    patch.add({"--quiet"}).bind(options.quiet).set_help("Suppress all output except for fatal errors");
    patch.add({"--verbose"}).bind(options.verbose).set_help("Output all available logging");
    // Takes the arguments' plain names, not the option spellings, and they must have been added
    // before: an unknown name is an internal error. The usage then joins the two as [--quiet |
    // --verbose].
    patch.add_exclusive({"quiet", "verbose"});
    // set_group moves the entry out of "options:" into a section of its own below it. The usage
    // line still lists the option in the order of adding.
    patch.add({"--elf"})
        .bind(options.input_image)
        .set_dest("input_image")
        .set_metavar("INPUT_IMAGE")
        .set_required()
        .no_help()
        .set_group("Required named arguments");
    patch.add({"-o", "--output"})
        .bind(options.output_file)
        .set_dest("output_file")
        .set_metavar("OUTPUT_FILE")
        .set_default("patched.out");
    // Defaults are given as text and go through the same conversion as an argument, so "10"
    // arrives in the int field as 10.
    patch.add({"--num"}).bind(options.num).set_default("10");
    return parser;
}

// The result of one parse. With status -1 both texts stay empty and the bound fields hold the
// values; help and version give status 0 with text in out, usage errors give 2 with text in err.
struct Outcome {
    int status = -1;  // -1: parsed without an early end
    std::string out;
    std::string err;
};

// Parses the arguments and records how it ended. Only kit::Exit is caught here; other exceptions
// pass on to the caller. The parser may be a temporary, because the results land in the options
// the caller owns.
Outcome run(const Parser& parser, std::vector<std::string> args) {
    Outcome outcome;
    try {
        parser.parse(args);
    } catch (const kit::Exit& exit) {
        outcome.status = exit.status;
        outcome.out = exit.out;
        outcome.err = exit.err;
    }
    return outcome;
}

// Covers the ways to spell an option: value after a space, after "=", or attached to a short name,
// and long names cut short. In the third case "-oout" splits into -o and "out", "--verb" can only
// mean --verbose, and "-3" is taken as the BinaryType value rather than as an option.
TEST(Cli, ValuesFlagsAndAbbreviations) {
    struct Case {
        std::vector<std::string> args;
        std::string hex1, hex2, output;
        bool verbose;
        long long type;
    } cases[] = {
        {{"iar", "d", "1", "-hex1", "a.hex", "-o", "out"}, "a.hex", "", "out", false, 1},
        {{"iar", "d", "1", "--HexPath1=a.hex", "--out", "o", "-verbose"}, "a.hex", "", "o", true, 1},
        {{"-hex1=a.hex", "iar", "d", "-3", "-oout", "--verb"}, "a.hex", "", "out", true, -3},
        {{"iar", "d", "7", "-hex2", "b.hex", "-o", "o", "--HexPath1", "x"}, "x", "b.hex", "o", false, 7},
        {{"iar", "d", "7", "-hex2", "-o", "o"}, "", "", "o", false, 7},                // bare = not given
        {{"iar", "d", "7", "-hex2", "b", "-hex2", "-o", "o"}, "", "", "o", false, 7},  // last one wins
    };
    for (const auto& c : cases) {
        // Fresh options for each case, since a field that is not given keeps its old value and
        // could hide a failure.
        ImageOptions options;
        Outcome outcome = run(image_parser(options), c.args);
        // Stops here on an early end: the fields were not written then, and the checks below would
        // only add noise to the error text.
        ASSERT_EQ(outcome.status, -1) << outcome.err;
        EXPECT_EQ(options.projType, "iar");
        EXPECT_EQ(options.projDir, "d");
        // The table has no way to say "not given", so an absent path and an empty one compare
        // alike here.
        EXPECT_EQ(options.hex1.value_or(""), c.hex1);
        EXPECT_EQ(options.hex2.value_or(""), c.hex2);
        EXPECT_EQ(options.output, c.output);
        EXPECT_EQ(options.verbose, c.verbose);
        EXPECT_EQ(options.binaryType, c.type);
    }
}

// Runs every case on one parser, which also shows that a failed parse leaves nothing behind that
// changes the next one.
TEST(Cli, UsageErrors) {
    ImageOptions options;
    Parser parser = image_parser(options);
    // Options come before the positionals in the usage, which start on a line of their own once
    // the whole does not fit on one.
    const std::string usage =
        "usage: imagewright [-h] [-v] [-verbose] [-hex1 HEXPATH1] [-hex2 [HEXPATH2]]\n"
        "                   -o OUTPUT\n"
        "                   ProjType ProjDir BinaryType\n";
    // An option name is not accepted as a value, so "-o -verbose" lacks its argument. Shortened
    // names must be unique: "--ver" fits both --version and --verbose. Leftover arguments are
    // collected and reported together, as in "extra --nope".
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{}, "the following arguments are required: ProjType, ProjDir, BinaryType, -o/--output"},
        {{"iar", "d", "x", "-o", "o"}, "argument BinaryType: invalid int value: 'x'"},
        {{"iar", "d", "99999999999", "-o", "o"}, "argument BinaryType: invalid int value: '99999999999'"},
        {{"iar", "d", "1", "-o"}, "argument -o/--output: expected one argument"},
        {{"iar", "d", "1", "-o", "-verbose"}, "argument -o/--output: expected one argument"},
        {{"iar", "d", "1", "-o", "o", "--HexPath=b"}, "ambiguous option: --HexPath could match --HexPath1, --HexPath2"},
        {{"iar", "d", "1", "-o", "o", "-hex", "b"}, "ambiguous option: -hex could match -hex1, -hex2"},
        {{"iar", "d", "1", "-o", "o", "--ver"}, "ambiguous option: --ver could match --version, --verbose"},
        {{"iar", "d", "1", "-o", "o", "extra", "--nope"}, "unrecognized arguments: extra --nope"},
        {{"iar", "d", "1", "-o", "o", "--verbose=yes"}, "argument -verbose/--verbose: ignored explicit argument 'yes'"},
    };
    for (const auto& c : cases) {
        Outcome outcome = run(parser, c.args);
        EXPECT_EQ(outcome.status, 2);
        // Usage errors go to the error text alone, so output piped to another program stays empty.
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, usage + "imagewright: error: " + c.message + "\n");
    }
}

TEST(Cli, HelpAndVersionEndTheRunEarly) {
    ImageOptions options;
    Parser parser = image_parser(options);
    Outcome version = run(parser, {"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "imagewright 2.1.2\n");
    // The version option acts as soon as it is reached, so the unknown option behind it is not
    // reported.
    EXPECT_EQ(run(parser, {"-v", "--nope"}).out, "imagewright 2.1.2\n");

    // Help also comes before the check for required arguments: two positionals and -o are missing
    // here. "--he" is a valid short form of --help.
    Outcome help = run(parser, {"iar", "--he"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.err, "");
    // The texts start at column 24; an entry too long for that column puts its text on the next
    // line. "-verbose, --verbose" has no text and stands alone.
    EXPECT_EQ(help.out, R"(usage: imagewright [-h] [-v] [-verbose] [-hex1 HEXPATH1] [-hex2 [HEXPATH2]]
                   -o OUTPUT
                   ProjType ProjDir BinaryType

OAD Hex to Binary Converter version

positional arguments:
  ProjType              Target project Type: (iar/zelo)
  ProjDir               Target project directory
  BinaryType            Persistent App = 0, Application = 1

options:
  -h, --help            show this help message and exit
  -v, --version         show program's version number and exit
  -verbose, --verbose
  -hex1 HEXPATH1, --HexPath1 HEXPATH1
                        First .hex file path (app/stack)
  -hex2 [HEXPATH2], --HexPath2 [HEXPATH2]
                        Second .hex file name
  -o OUTPUT, --output OUTPUT
                        Path and filename of output file(s) without extension
)");
}

TEST(Cli, HelpTextsAreReflowedAndWrapped) {
    std::string tc;
    // The description holds a run of blanks and a line break with an indent; both must shrink to
    // single blanks before the text is wrapped anew.
    Parser parser("tool",
                  "Split an ELF format image into two   binary images\n     separated only by the CCFG section.");
    parser.add({"--tc"})
        .bind(tc)
        .set_metavar("TOOLCHAIN_ROOT")
        .set_required()
        .set_help("Path to the toolchain root. In most cases, your toolchain can be found in your installation.");
    // The text column follows the longest entry: 2 + 19 + 2 puts it at 23. Lines keep to 48 of the
    // 50 columns: "show this help message" ends at 45, and " and" would end at 49, so it moves to
    // the next line.
    EXPECT_EQ(parser.help(50), R"(usage: tool [-h] --tc TOOLCHAIN_ROOT

Split an ELF format image into two binary images
separated only by the CCFG section.

options:
  -h, --help           show this help message
                       and exit
  --tc TOOLCHAIN_ROOT  Path to the toolchain
                       root. In most cases, your
                       toolchain can be found in
                       your installation.
)");
}

// The epilog follows the option sections; a line that fits stands as
// written, a longer one is wrapped on its own under its second column.
TEST(Cli, EpilogKeepsItsLines) {
    Parser parser("tool", "Check an image.");
    // Mixes a heading, short lines, one long line, a blank line and inner blanks. Unlike the
    // description, the epilog must not be joined into a paragraph, so the three blanks in "More
    // text." survive.
    parser.set_epilog(
        "exit status:\n  0  every check passed\n  3  an input could not be read or is not usable\n\nMore   text.\n");
    // With "not" the long line would reach column 41, so it breaks after "is" and goes on under
    // "an", five columns in.
    EXPECT_EQ(parser.help(40), R"(usage: tool [-h]

Check an image.

options:
  -h, --help  show this help message
              and exit

exit status:
  0  every check passed
  3  an input could not be read or is
     not usable

More   text.
)");
}

TEST(Cli, SubcommandsExclusiveOptionsAndDefaults) {
    // The files must exist for real, because parsing --elf opens them. The directory itself serves
    // below as a path that exists but is no file.
    kit::testing::TempDir dir;
    kit::testing::write_text(dir.file("image.elf"), "ELF");
    ToolOptions options;
    Parser parser = tool_parser(options);

    Outcome ok = run(parser, {"patch-image", "--verbose", "--elf", dir.file("image.elf")});
    ASSERT_EQ(ok.status, -1) << ok.err;
    EXPECT_EQ(options.use_case, "patch-image");
    EXPECT_TRUE(options.verbose);
    EXPECT_FALSE(options.quiet);
    EXPECT_EQ(options.output_file, "patched.out");
    EXPECT_EQ(options.num, 10);
    EXPECT_EQ(options.input_image.path, dir.file("image.elf"));
    // A successful parse hands over an open stream, not just the path.
    EXPECT_NE(options.input_image.stream, nullptr);

    // An error shows the usage of the parser that found it, so the cases below need both this text
    // and the top one.
    const std::string sub_usage =
        "usage: Sumstamp patch-image [-h] [--quiet | --verbose] --elf INPUT_IMAGE\n"
        "                            [-o OUTPUT_FILE] [--num NUM]\n";
    const std::string top_usage = "usage: Sumstamp [-h] [--version] {patch-image} ...\n";
    // Where an option stands decides who reads it: --verbose before the subcommand goes to the top
    // parser, which does not know it. Of two exclusive options the later one is blamed. A missing
    // file and a directory give the system's own wording.
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, top_usage + "Sumstamp: error: the following arguments are required: use_case\n"},
        {{"--verbose", "patch-image", "--elf", dir.file("image.elf")},
         top_usage + "Sumstamp: error: unrecognized arguments: --verbose\n"},
        {{"fix"},
         top_usage + "Sumstamp: error: argument use_case: invalid choice: 'fix' (choose from 'patch-image')\n"},
        {{"patch-image", "--quiet", "--verbose", "--elf", dir.file("image.elf")},
         sub_usage + "Sumstamp patch-image: error: argument --verbose: not allowed with argument --quiet\n"},
        {{"patch-image", "--elf", dir.file("missing.elf")},
         sub_usage + "Sumstamp patch-image: error: argument --elf: can't open '" + dir.file("missing.elf") +
             "': No such file or directory\n"},
        {{"patch-image", "--elf", dir.path()},
         sub_usage + "Sumstamp patch-image: error: argument --elf: can't open '" + dir.path() + "': Is a directory\n"},
        {{"patch-image"}, sub_usage + "Sumstamp patch-image: error: the following arguments are required: --elf\n"},
        {{"patch-image", "--version", "--elf", dir.file("image.elf")},
         sub_usage + "Sumstamp patch-image: error: unrecognized arguments: --version\n"},
    };
    for (const auto& c : cases) {
        Outcome outcome = run(parser, c.args);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err, c.err);
    }

    // Help for the subcommand works without the required --elf.
    Outcome help = run(parser, {"patch-image", "-h"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, sub_usage + R"(
options:
  -h, --help            show this help message and exit
  --quiet               Suppress all output except for fatal errors
  --verbose             Output all available logging
  -o OUTPUT_FILE, --output OUTPUT_FILE
  --num NUM

Required named arguments:
  --elf INPUT_IMAGE
)");
}

// An option bound to a list keeps the value of each time it is given, in
// order; not given, the list stays empty.
TEST(Cli, RepeatedOptionKeepsEveryValue) {
    std::string image;
    std::vector<std::string> keys;
    Parser parser("oadtool verify");
    parser.add({"IMAGE"}).bind(image);
    parser.add({"--key"}).bind(keys).set_metavar("KEYFILE");

    // Both spellings of a value add to the same list, and the repeated "dev.pem" is kept, not
    // merged.
    Outcome ok = run(parser, {"--key", "dev.pem", "app.bin", "--key=prod.pem", "--key", "dev.pem"});
    ASSERT_EQ(ok.status, -1) << ok.err;
    EXPECT_EQ(image, "app.bin");
    EXPECT_EQ(keys, (std::vector<std::string>{"dev.pem", "prod.pem", "dev.pem"}));

    // Emptied by hand so that the check below does not see the three values of the first parse.
    keys.clear();
    ok = run(parser, {"app.bin"});
    ASSERT_EQ(ok.status, -1) << ok.err;
    EXPECT_TRUE(keys.empty());
}

// A positional bound to a list takes every value from its place on, options
// mixed in between; when required, at least one.
TEST(Cli, RepeatedPositionalTakesTheRest) {
    std::vector<std::string> dumps;
    bool json = false;
    Parser parser("tracedump summarize");
    parser.add({"DUMP"}).bind(dumps).set_help("dump files or folders");
    parser.add({"--json"}).bind(json);

    // "--" ends the options and is itself dropped, so "-c.bin" counts as a dump file although it
    // begins with a dash.
    Outcome ok = run(parser, {"a.bin", "--json", "b.bin", "--", "-c.bin"});
    ASSERT_EQ(ok.status, -1) << ok.err;
    EXPECT_EQ(dumps, (std::vector<std::string>{"a.bin", "b.bin", "-c.bin"}));
    EXPECT_TRUE(json);

    // The list is required without a call to set_required, as is usual for a positional; the usage
    // shows this as DUMP [DUMP ...].
    Outcome none = run(parser, {"--json"});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err,
              "usage: tracedump summarize [-h] [--json] DUMP [DUMP ...]\n"
              "tracedump summarize: error: the following arguments are required: DUMP\n");
}

// An option that passes arguments on to another program takes the argument
// after it as its value, whatever it looks like: an option of its own
// parser, of the other program, "--" or "-". Other options still refuse a
// value that names an option.
TEST(Cli, OptionThatTakesAnyNextArgument) {
    struct Fields {
        std::optional<std::string> program;
        std::vector<std::string> args;
        std::string key;
        bool json = false;
    };
    // Binds to the fields passed in, so each case gets its own parser and fields, and the lists do
    // not grow from case to case.
    auto parser_for = [](Fields& fields) {
        Parser parser("oadtool sign");
        parser.add({"--signer"}).bind(fields.program);
        parser.add({"--signer-arg"}).bind(fields.args).set_metavar("ARG").set_next_is_value();
        parser.add({"--key"}).bind(fields.key);
        parser.add({"--json"}).bind(fields.json);
        return parser;
    };
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> passed;
        bool json;
    };
    // In the second case the first "--json" is the value and the second sets the flag. In the
    // fourth, the second "--signer-arg" is the value of the first, and "--signer-ar" is still
    // accepted as a short form. The last one shows that an empty argument counts as a value.
    const Case cases[] = {
        {{"--signer-arg", "-sign", "--signer-arg", "--digest=sha256"}, {"-sign", "--digest=sha256"}, false},
        {{"--signer-arg", "--json", "--json"}, {"--json"}, true},
        {{"--signer-arg", "--", "--signer-arg", "-", "--signer-arg", "-5"}, {"--", "-", "-5"}, false},
        {{"--signer-arg", "--signer-arg", "--signer-ar", "-x"}, {"--signer-arg", "-x"}, false},
        {{"--signer-arg=-File", "--signer-arg", ""}, {"-File", ""}, false},
    };
    for (const Case& c : cases) {
        // Names the case in a failure message; it needs at least two arguments in every entry of
        // the table.
        SCOPED_TRACE(c.args[1]);
        Fields fields;
        // Ordinary options go first to show that they still work beside the greedy one. "--signer"
        // is also the start of "--signer-arg", so an exact name has to win over a longer match.
        std::vector<std::string> args = {"--signer", "kms", "--key", "k.pem"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome outcome = run(parser_for(fields), args);
        ASSERT_EQ(outcome.status, -1) << outcome.err;
        EXPECT_EQ(fields.args, c.passed);
        EXPECT_EQ(fields.json, c.json);
        EXPECT_EQ(fields.key, "k.pem");
    }

    const std::string usage =
        "usage: oadtool sign [-h] [--signer SIGNER] [--signer-arg ARG] [--key KEY]\n"
        "                    [--json]\n";
    // Taking anything still needs something to take, so a final "--signer-arg" fails. "-sign" is
    // no option of this parser, yet --key refuses it because it looks like one.
    const std::pair<std::vector<std::string>, std::string> errors[] = {
        {{"--signer-arg"}, "argument --signer-arg: expected one argument"},
        {{"--key", "--json"}, "argument --key: expected one argument"},
        {{"--key", "-sign"}, "argument --key: expected one argument"},
        {{"--signer", "--signer-arg", "x"}, "argument --signer: expected one argument"},
    };
    for (const auto& [args, message] : errors) {
        SCOPED_TRACE(args[0]);
        Fields fields;
        const Outcome outcome = run(parser_for(fields), args);
        EXPECT_EQ(outcome.status, 2);
        EXPECT_EQ(outcome.err, usage + "oadtool sign: error: " + message + "\n");
    }
}

TEST(Cli, ReplaceableFormatterAndCompactStyle) {
    std::string action, mem_dump;
    int num_sched_rec = 0;
    Parser parser("tracedump", "Tracedump Input Arguments");
    parser.add_version({"--version"}, "Tracedump v1.0.0");
    // The formatter is set on the top parser alone, yet the help of "parse" below comes out in the
    // same style.
    parser.set_formatter([](const Parser& p, int width) {
        // Without metavars in the entries, the value's name appears in the usage line only, which
        // keeps the text column narrow.
        return kit::cli::standard_help(p, width,
                                       {.metavar_in_entries = false, .indent_increment = 2, .max_help_position = 36});
    });
    parser.set_subcommands("action", "");
    parser.bind_subcommand(action);
    Parser& parse = parser.add_subcommand("parse", "Parse binary file");
    parse.add({"--mem_dump"}).bind(mem_dump).set_required().set_help("Path to memory dump binary file");
    parse.add({"--num_sched_rec"})
        .bind(num_sched_rec)
        .set_default("10")
        .set_help("DBGINF_SCHED_MAX_NUM_OF_RECORDS, default: 10");

    EXPECT_EQ(run(parser, {"--help"}).out, R"(usage: tracedump [-h] [--version] {parse} ...

Tracedump Input Arguments

positional arguments:
  {parse}
    parse     Parse binary file

options:
  -h, --help  show this help message and exit
  --version   show program's version number and exit
)");
    // The longest entry, "--num_sched_rec", has 15 characters, so the texts start at 2 + 15 + 2 =
    // 19.
    EXPECT_EQ(run(parser, {"parse", "-h"}).out,
              R"(usage: tracedump parse [-h] --mem_dump MEM_DUMP
                       [--num_sched_rec NUM_SCHED_REC]

options:
  -h, --help       show this help message and exit
  --mem_dump       Path to memory dump binary file
  --num_sched_rec  DBGINF_SCHED_MAX_NUM_OF_RECORDS, default: 10
)");
    // "--num_s" is long enough to be unique, and "-5" is read as a number, not as an option. It
    // replaces the default of 10.
    Outcome negative = run(parser, {"parse", "--mem_dump", "d", "--num_s", "-5"});
    ASSERT_EQ(negative.status, -1) << negative.err;
    EXPECT_EQ(action, "parse");
    EXPECT_EQ(mem_dump, "d");
    EXPECT_EQ(num_sched_rec, -5);
}

TEST(Cli, FieldsAreWrittenOnlyByASuccessfulParse) {
    ImageOptions options;
    // Starting values that differ from the defaults and from the arguments, so that any write
    // would be noticed.
    options.output = "before";
    options.binaryType = 42;
    Parser parser = image_parser(options);
    // Everything but the last argument is valid, so the values have been read by the time the
    // parse fails; none may reach the fields.
    EXPECT_EQ(run(parser, {"iar", "d", "1", "-o", "o", "--nope"}).status, 2);
    EXPECT_EQ(options.output, "before");
    EXPECT_EQ(options.binaryType, 42);
    EXPECT_EQ(options.projType, "");

    // Arguments that were not given leave their fields as they were.
    options.hex2 = "kept";
    ASSERT_EQ(run(parser, {"iar", "d", "1", "-o", "o"}).status, -1);
    EXPECT_EQ(options.hex2, "kept");
    EXPECT_FALSE(options.hex1);
    EXPECT_FALSE(options.verbose);
}

TEST(Cli, BindingMistakesAreFoundAtOnce) {
    // Returns the message of the kit::Error that body throws, or "(none)", so a mistake that goes
    // unnoticed fails as a plain text mismatch.
    auto internal_error = [](const std::function<void()>& body) {
        try {
            body();
        } catch (const kit::Error& error) {
            return std::string(error.what());
        }
        return std::string("(none)");
    };
    Parser parser("tool");
    std::string text;
    bool flag = false;
    parser.add({"--name"}).bind(text);
    parser.add({"--count"});
    // The command line is empty and does not mention --count: bindings are checked whether or not
    // the argument is used.
    EXPECT_EQ(internal_error([&] { parser.parse(std::vector<std::string>{}); }),
              "internal error: tool: argument --count is not bound to a field of its kind");

    Parser mismatched("tool");
    // Store expects a field for a value, while a bool is the field of a flag, so the changed
    // action no longer matches the binding.
    mismatched.add({"--quiet"}).bind(flag).set_action(Action::Store);
    EXPECT_EQ(internal_error([&] { mismatched.parse(std::vector<std::string>{}); }),
              "internal error: tool: argument --quiet is not bound to a field of its kind");

    // This one is found by add_exclusive itself, with no parse needed.
    EXPECT_EQ(internal_error([&] {
                  parser.add_exclusive({"name", "nmae"});
              }),
              "internal error: tool: no argument 'nmae' for an exclusive set");

    // An optional value or a positional cannot take any next argument.
    std::optional<std::string> optional;
    Parser greedy("tool");
    // The two settings contradict each other: if any next argument were the value, a bare --pass
    // followed by another option could not be recognized.
    greedy.add({"--pass"}).bind(optional).set_action(Action::StoreOptional).set_next_is_value();
    EXPECT_EQ(internal_error([&] { greedy.parse(std::vector<std::string>{}); }),
              "internal error: tool: argument --pass cannot take the next argument as its value whatever it is");
    Parser positional("tool");
    positional.add({"NAME"}).bind(text).set_next_is_value();
    EXPECT_EQ(internal_error([&] { positional.parse(std::vector<std::string>{}); }),
              "internal error: tool: argument NAME cannot take the next argument as its value whatever it is");
}

TEST(Cli, WrapAndReflow) {
    EXPECT_EQ(kit::cli::reflow("  a \n\t b  c "), "a b c");
    // The width is inclusive: "aaa bbb" has exactly 7 characters and stays on one line.
    EXPECT_EQ(kit::cli::wrap("aaa bbb ccc", 7), (std::vector<std::string>{"aaa bbb", "ccc"}));
    // A word longer than the width gets a line of its own and is not cut.
    EXPECT_EQ(kit::cli::wrap("averyveryverylongword x", 5), (std::vector<std::string>{"averyveryverylongword", "x"}));
    // Text of blanks alone gives no lines at all, rather than one empty line.
    EXPECT_TRUE(kit::cli::wrap(" \n ", 10).empty());
}

}  // namespace

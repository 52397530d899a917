/*
 * Checks the generated bash script as text, without running bash. demo_parser builds one parser
 * with options, positionals and a subcommand, render_bash_completion turns it into a script, and
 * table cuts a single array out of that script so its rows can be compared exactly. The second
 * test passes in characters that the script may not hold and expects a kit::Error.
 */
#include "tools/completion.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/error.hpp"

namespace {

namespace cli = kit::cli;

struct DemoOptions {
    std::string type, dir, output, count, command;
    std::optional<std::string> key;
    bool quiet = false, verbose = false;
    cli::OpenFile elf;
};

// Every kind of value the script tells apart, an exclusive pair, and a
// subcommand with an option of its own that is opened as a file.
cli::Parser demo_parser(DemoOptions& options) {
    cli::Parser parser("demo");
    parser.add({"ProjType"}).bind(options.type).set_suggestions({"iar", "zelo"});
    parser.add({"ProjDir"}).bind(options.dir).set_value_kind(cli::ValueKind::Directory);
    parser.add({"-o", "--output"}).bind(options.output).set_value_kind(cli::ValueKind::Path);
    parser.add({"-k", "--keyFile"})
        .bind(options.key)
        .set_action(cli::Action::StoreOptional)
        .set_value_kind(cli::ValueKind::Path);
    parser.add({"--count"}).bind(options.count);
    parser.add({"--quiet"}).bind(options.quiet);
    parser.add({"--verbose"}).bind(options.verbose);
    parser.add_exclusive({"quiet", "verbose"});
    parser.set_subcommands("command", "");
    parser.bind_subcommand(options.command);
    // No value kind is set here: binding to a cli::OpenFile is what gives --elf its "file" row.
    parser.add_subcommand("run", "").add({"--elf"}).bind(options.elf);
    return parser;
}

// The rows of one of the script's tables.
std::string table(const std::string& script, const std::string& name) {
    size_t begin = script.find("local -a " + name + "=(\n");
    // Rows are indented by eight spaces and end in an apostrophe, so the first "    )" line after
    // the header closes this table.
    size_t end = script.find("    )\n", begin);
    if (begin == std::string::npos || end == std::string::npos) return "<no table " + name + ">";
    begin = script.find('\n', begin) + 1;
    return script.substr(begin, end - begin);
}

TEST(BashCompletion, TablesHoldEveryOptionStringValueKindAndSubcommand) {
    DemoOptions options;
    const std::string script = docgen::render_bash_completion(demo_parser(options), "demo", "kit 1");
    // A row holds the subcommand ("." for the top level), option string, value kind and exclusive
    // set. --quiet and --verbose share set 0 and the others have "-"; "file?" marks the optional
    // value of -k.
    EXPECT_EQ(table(script, "options"), R"(        '. -h none -'
        '. --help none -'
        '. -o file -'
        '. --output file -'
        '. -k file? -'
        '. --keyFile file? -'
        '. --count text -'
        '. --quiet none 0'
        '. --verbose none 0'
        'run -h none -'
        'run --help none -'
        'run --elf file -'
)");
    EXPECT_EQ(table(script, "positionals"), R"(        '. 0 choice:iar,zelo'
        '. 1 dir'
)");
    EXPECT_EQ(table(script, "subcommands"), "        '. run'\n");
    EXPECT_NE(script.find("complete -F _demo_complete demo\n"), std::string::npos);
}

TEST(BashCompletion, RefusesNamesThatTheScriptCannotHoldAsTheyAre) {
    DemoOptions options;
    cli::Parser parser = demo_parser(options);
    parser.add({"Mode"}).bind(options.count).set_suggestions({"fast", "it's"});
    try {
        docgen::render_bash_completion(parser, "demo", "kit 1");
        FAIL() << "accepted a value with an apostrophe";
    } catch (const kit::Error& error) {
        EXPECT_EQ(std::string(error.what()), "cannot complete value 'it's': only letters, digits, - _ and . are kept");
    }
    // A fresh parser without the bad suggestion, so only the blank in the command name can cause
    // this error.
    EXPECT_THROW(docgen::render_bash_completion(demo_parser(options), "de mo", "kit 1"), kit::Error);
}

}  // namespace

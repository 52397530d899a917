// Command-line parser shared by the kit's programs.
//
// Conventions: short options (-o), long options (--output) that may be
// abbreviated to any unambiguous prefix, single-dash multi-character names
// (-hex1, -verbose, also abbreviable), values as the next argument or joined
// with "=" (short options also joined directly: -oname), options with an
// optional value, required options, typed positionals, subcommands with their
// own options, mutually exclusive options, a version option, options whose
// value is a file opened while parsing, option groups in the help.
//
// Outcomes of parse(): a Result; or a kit::Exit with the help on standard
// output and status 0 (-h/--help), the version text and status 0, or a usage
// error: the usage line and "<prog>: error: <message>" on standard error,
// status 2.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/error.hpp"

namespace kit::cli {

enum class Action {
    Store,          // takes one value
    StoreOptional,  // takes a value if one follows; given bare = not given
    Flag,           // no value; true when given
    Help,           // prints the help, exit 0
    Version,        // prints the version text and a line break, exit 0
};

enum class Type {
    Text,
    Integer,     // a value that is not an integer (or out of int range) is a usage error
    InputBytes,  // a path opened for reading bytes while parsing; "-" = standard input
    InputText,   // a path opened for reading text while parsing; "-" = standard input
};

// One option or positional argument. Built through Parser::add and its
// chainable setters.
struct Argument {
    std::vector<std::string> flags;  // option strings; empty for a positional
    std::string dest;                // key in the Result
    std::string metavar;             // value placeholder in usage and help
    std::string help;                // reflowed when shown
    bool has_help = true;            // false: the entry shows no help text
    Action action = Action::Store;
    Type type = Type::Text;
    bool required = false;
    std::optional<std::string> default_value;
    std::string version_text;
    std::string group;  // help section; empty = positional/options sections

    Argument& set_help(std::string text) {
        help = std::move(text);
        has_help = true;
        return *this;
    }
    Argument& no_help() {
        help.clear();
        has_help = false;
        return *this;
    }
    Argument& set_metavar(std::string text) {
        metavar = std::move(text);
        return *this;
    }
    Argument& set_dest(std::string name) {
        dest = std::move(name);
        return *this;
    }
    Argument& set_required(bool value = true) {
        required = value;
        return *this;
    }
    Argument& set_default(std::string value) {
        default_value = std::move(value);
        return *this;
    }
    Argument& set_type(Type value) {
        type = value;
        return *this;
    }
    Argument& set_action(Action value) {
        action = value;
        return *this;
    }
    Argument& set_group(std::string title) {
        group = std::move(title);
        return *this;
    }
    bool is_positional() const { return flags.empty(); }
    bool takes_value() const { return action == Action::Store || action == Action::StoreOptional; }
};

// An input file opened while parsing.
struct OpenFile {
    std::string path;
    std::FILE* stream = nullptr;  // owned unless it is standard input
    ~OpenFile();
};

class Parser;

// What the help formatter is given: the parser, and the width to wrap to.
// A program replaces the whole help text by setting its own HelpFormatter.
using HelpFormatter = std::function<std::string(const Parser&, int width)>;

class Result {
public:
    bool has(const std::string& dest) const;  // given on the command line or defaulted
    const std::string& text(const std::string& dest) const;
    std::optional<std::string> optional_text(const std::string& dest) const;
    long long integer(const std::string& dest) const;
    bool flag(const std::string& dest) const;
    std::shared_ptr<OpenFile> file(const std::string& dest) const;

    // Internal store, filled by the parser.
    std::map<std::string, std::string> values;
    std::map<std::string, std::shared_ptr<OpenFile>> files;
};

class Parser {
public:
    explicit Parser(std::string prog, std::string description = "", bool add_help = true);

    // Adds an option (flags start with "-") or a positional (one name
    // without "-"). The dest defaults to the positional's name, or the first
    // long flag ("--output" -> "output", dashes become underscores), or the
    // first flag without its dashes.
    Argument& add(std::vector<std::string> flags_or_name);
    Argument& add_version(std::vector<std::string> flags, std::string version_text);

    // Options (by dest) of which at most one may be given.
    void add_exclusive(std::vector<std::string> dests);

    // Subcommands: `dest` receives the chosen name. Each subcommand is a
    // Parser of its own, named "<prog> <name>".
    void set_subcommands(std::string dest, std::string help, bool required = true, std::string metavar = "");
    Parser& add_subcommand(const std::string& name, std::string help, std::string description = "");

    void set_formatter(HelpFormatter formatter) { formatter_ = std::move(formatter); }

    // Parses `args` (without the program name). Throws kit::Exit for help,
    // version and usage errors.
    Result parse(std::span<const std::string> args) const;
    Result parse(int argc, char** argv) const;

    // Texts, as the default formatter lays them out.
    std::string usage(int width) const;
    std::string help(int width) const;
    // The help text through the configured formatter.
    std::string formatted_help(int width) const;
    // A usage error with this parser's usage line, status 2.
    [[noreturn]] void fail(const std::string& message) const;

    // What a formatter needs to lay out the help.
    const std::string& prog() const { return prog_; }
    const std::string& description() const { return description_; }
    const std::deque<Argument>& arguments() const { return arguments_; }
    const std::vector<std::vector<std::string>>& exclusive_sets() const { return exclusive_; }
    struct Subcommand {
        std::string name;
        std::string help;
        std::unique_ptr<Parser> parser;
    };
    const std::vector<Subcommand>& subcommands() const { return subcommands_; }
    const std::string& subcommand_dest() const { return subcommand_dest_; }
    const std::string& subcommand_help() const { return subcommand_help_; }
    // "{parse,other}" unless a metavar was set.
    std::string subcommand_metavar() const;
    bool has_subcommands() const { return !subcommand_dest_.empty(); }

private:
    void parse_into(std::span<const std::string> args, Result& result) const;
    const Argument* find_option(const std::string& token, std::string* explicit_value, bool* has_explicit) const;

    std::string prog_;
    std::string description_;
    std::deque<Argument> arguments_;  // a deque: references from add() stay valid
    std::vector<std::vector<std::string>> exclusive_;
    std::vector<Subcommand> subcommands_;
    std::string subcommand_dest_;
    std::string subcommand_help_;
    std::string subcommand_metavar_;
    bool subcommand_required_ = true;
    HelpFormatter formatter_;
};

// Width of the terminal on standard output (then standard error); 80 when
// neither is a terminal. No environment variable is read.
int terminal_width();

// Runs of white space become one space; then wrapped to `width` columns.
std::vector<std::string> wrap(const std::string& text, int width);
std::string reflow(const std::string& text);

// Standard help layout, with the knobs a program may change.
struct HelpStyle {
    bool metavar_in_entries = true;  // "-o OUTPUT, --output OUTPUT" vs "-o, --output"
    int indent_increment = 2;
    int max_help_position = 24;
};
std::string standard_help(const Parser& parser, int width, const HelpStyle& style = {});

}  // namespace kit::cli

// Command-line parser shared by the kit's programs.
//
// Conventions: short options (-o), long options (--output) that may be
// abbreviated to any unambiguous prefix, single-dash multi-character names
// (-hex1, -verbose, also abbreviable), values as the next argument or joined
// with "=" (short options also joined directly: -oname), options with an
// optional value, required options, typed positionals, subcommands with their
// own options, mutually exclusive options, a version option, options whose
// value is a file opened while parsing, option groups in the help, and for
// generators such as the shell completion what a value names (a file, a
// directory) and values worth offering.
//
// Each option and positional is bound to a field of the program's own
// options struct when it is added (`parser.add({"--out"}).bind(options.out)`),
// and a successful parse() fills those fields; nothing is looked up by name.
// Outcomes of parse(): the fields filled; or a kit::Exit with the help on
// standard output and status 0 (-h/--help), the version text and status 0,
// or a usage error: the usage line and "<prog>: error: <message>" on standard
// error, status 2. The fields are written only when the parse succeeds.
//
// The tables (arguments, exclusive sets, subcommands) stay readable through
// the Parser's accessors, for help formatters and other generators. The help
// and usage rendering lives in cli_help.cpp.
#pragma once

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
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

// An input file opened while parsing. It owns its stream (unless that is
// standard input) and closes it when it goes away; it moves, never copies.
struct OpenFile {
    std::string path;
    std::FILE* stream = nullptr;

    OpenFile() = default;
    OpenFile(OpenFile&& other) noexcept;
    OpenFile& operator=(OpenFile&& other) noexcept;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile();
};

// What an argument's value names. Parsing does not look at it; generators
// such as the shell completion do.
enum class ValueKind {
    Text,       // anything else: a name, a number, a prefix
    Path,       // a file (the file-opening types always are)
    Directory,  // a directory
};

// The field an argument fills: text, text that may be absent, an integer, a
// switch, or an input file opened while parsing. A field is written only
// when the argument was given or has a default; otherwise it keeps the value
// it had.
// A positional bound to a list takes every positional value from its place
// to the end (one at least when it is required).
using Field = std::variant<std::monostate, std::string*, std::optional<std::string>*, int*, long long*, bool*,
                           OpenFile*, std::vector<std::string>*>;

// One option or positional argument. Built through Parser::add and its
// chainable setters.
struct Argument {
    std::vector<std::string> flags;  // option strings; empty for a positional
    std::string dest;                // name in usage and error texts ("use_case", "output_file")
    std::string metavar;             // value placeholder in usage and help
    std::string help;                // reflowed when shown
    bool has_help = true;            // false: the entry shows no help text
    Action action = Action::Store;
    Type type = Type::Text;
    bool required = false;
    std::optional<std::string> default_value;
    std::string version_text;
    std::string group;  // help section; empty = positional/options sections
    Field field;        // where the parse puts the value
    ValueKind value_kind = ValueKind::Text;
    std::vector<std::string> suggestions;  // values worth offering; others are accepted too
    bool next_is_value = false;            // the argument after the option is its value, whatever it looks like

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
    Argument& set_value_kind(ValueKind kind) {
        value_kind = kind;
        return *this;
    }
    // The argument after the option is always its value, one that starts
    // with '-' ("-sign", "--digest=sha256") and "--" included: for an option
    // that passes arguments on to another program. Only for an option that
    // takes one value.
    Argument& set_next_is_value(bool value = true) {
        next_is_value = value;
        return *this;
    }
    Argument& set_suggestions(std::vector<std::string> values) {
        suggestions = std::move(values);
        return *this;
    }

    // Binds the argument to `target`. An integer field makes the argument an
    // Integer, a bool field makes it a Flag, a file field makes it an input
    // opened for bytes unless it was set to be opened as text.
    Argument& bind(std::string& target) {
        field = &target;
        return *this;
    }
    Argument& bind(std::optional<std::string>& target) {
        field = &target;
        return *this;
    }
    // A list: a positional takes every value from its place on, an option
    // the value of each time it is given.
    Argument& bind(std::vector<std::string>& target) {
        field = &target;
        return *this;
    }
    Argument& bind(int& target) {
        field = &target;
        type = Type::Integer;
        return *this;
    }
    Argument& bind(long long& target) {
        field = &target;
        type = Type::Integer;
        return *this;
    }
    Argument& bind(bool& target) {
        field = &target;
        action = Action::Flag;
        return *this;
    }
    Argument& bind(OpenFile& target) {
        field = &target;
        if (type != Type::InputText) type = Type::InputBytes;
        return *this;
    }

    bool is_positional() const { return flags.empty(); }
    bool repeats() const { return std::holds_alternative<std::vector<std::string>*>(field); }
    bool takes_value() const { return action == Action::Store || action == Action::StoreOptional; }
    // What the value names, the file-opening types counting as paths.
    ValueKind names() const {
        return type == Type::InputBytes || type == Type::InputText ? ValueKind::Path : value_kind;
    }
};

class Parser;

// What the help formatter is given: the parser, and the width to wrap to.
// A program replaces the whole help text by setting its own HelpFormatter.
using HelpFormatter = std::function<std::string(const Parser&, int width)>;

class Parser {
public:
    explicit Parser(std::string prog, std::string description = "", bool add_help = true);

    // Adds an option (flags start with "-") or a positional (one name
    // without "-"). The dest defaults to the positional's name, or the first
    // long flag ("--output" -> "output", dashes become underscores), or the
    // first flag without its dashes.
    Argument& add(std::vector<std::string> flags_or_name);
    Argument& add_version(std::vector<std::string> flags, std::string version_text);

    // Options (by dest, each already added) of which at most one may be given.
    void add_exclusive(std::vector<std::string> dests);

    // Subcommands: `dest` names the choice in usage and error texts; the
    // chosen name goes to the field given to bind_subcommand. Each subcommand
    // is a Parser of its own, named "<prog> <name>".
    void set_subcommands(std::string dest, std::string help, bool required = true, std::string metavar = "");
    void bind_subcommand(std::string& target) { subcommand_field_ = &target; }
    Parser& add_subcommand(const std::string& name, std::string help, std::string description = "");

    void set_formatter(HelpFormatter formatter) { formatter_ = std::move(formatter); }

    // The text shown under the usage line of the help.
    void set_description(std::string text) { description_ = std::move(text); }

    // Text shown at the end of the help, after the option sections, line by
    // line: a line that fits the width stands as written; a longer one is
    // wrapped on its own, its continuation lines lined up under its text (in
    // a line such as "  3  text", under the second column). So a short list
    // or table keeps its lines and columns.
    void set_epilog(std::string text) { epilog_ = std::move(text); }

    // Parses `args` (without the program name) into the bound fields of this
    // parser and of the subcommand chosen. Throws kit::Exit for help, version
    // and usage errors, leaving the fields untouched.
    void parse(std::span<const std::string> args) const;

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
    const std::string& epilog() const { return epilog_; }
    const std::deque<Argument>& arguments() const { return arguments_; }
    const std::vector<std::vector<std::string>>& exclusive_sets() const { return exclusive_; }
    struct Subcommand {
        std::string name;
        std::string help;
        std::unique_ptr<Parser> parser;
    };
    const std::vector<Subcommand>& subcommands() const { return subcommands_; }
    const std::string& subcommand_help() const { return subcommand_help_; }
    // "{parse,other}" unless a metavar was set.
    std::string subcommand_metavar() const;
    bool has_subcommands() const { return !subcommand_dest_.empty(); }

private:
    struct Found;  // values found so far, shared with the subcommand entered
    struct Scan;   // the state of one parser's pass over its arguments

    void check_bindings() const;
    void parse_into(std::span<const std::string> args, Found& found) const;
    size_t take_option(std::span<const std::string> args, size_t index, Scan& scan, Found& found) const;
    const Argument* find_option(const std::string& token, std::string* explicit_value, bool* has_explicit) const;
    void note_given(const Argument& arg, Scan& scan) const;
    void store(const Argument& arg, const std::string& value, Found& found) const;
    void enter_subcommand(std::span<const std::string> args, size_t index, Found& found) const;
    void check_complete(const Scan& scan, const Found& found) const;
    void apply_defaults(Found& found) const;
    void fill_fields(Found& found) const;

    std::string prog_;
    std::string description_;
    std::string epilog_;
    std::deque<Argument> arguments_;  // a deque: references from add() stay valid
    std::vector<std::vector<std::string>> exclusive_;
    std::vector<Subcommand> subcommands_;
    std::string subcommand_dest_;
    std::string subcommand_help_;
    std::string subcommand_metavar_;
    bool subcommand_required_ = true;
    std::string* subcommand_field_ = nullptr;
    HelpFormatter formatter_;
};

// ---------------------------------------------------------------------------
// Help and usage rendering (cli_help.cpp)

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

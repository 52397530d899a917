#include "cli/cli.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <map>
#include <sys/stat.h>

#include "platform/fileio.hpp"

namespace kit::cli {

namespace {

bool looks_like_negative_number(const std::string& token) {
    if (token.size() < 2 || token[0] != '-') return false;
    bool digits = false, dot = false;
    for (size_t i = 1; i < token.size(); ++i) {
        char c = token[i];
        if (c >= '0' && c <= '9') {
            digits = true;
        } else if (c == '.' && !dot) {
            dot = true;
        } else {
            return false;
        }
    }
    return digits;
}

// An argument on the command line that names an option rather than a value.
bool is_option_token(const std::string& token) {
    return token.size() > 1 && token[0] == '-' && !looks_like_negative_number(token);
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// "-o/--output" for an option, the placeholder for a positional.
std::string display_name(const Argument& arg) {
    if (arg.is_positional()) return arg.metavar.empty() ? arg.dest : arg.metavar;
    std::string name;
    for (const auto& flag : arg.flags) name += (name.empty() ? "" : "/") + flag;
    return name;
}

bool parse_int(const std::string& text, long long& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    if (begin == end) return false;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    return ec == std::errc() && ptr == end && value >= INT_MIN && value <= INT_MAX;
}

}  // namespace

OpenFile::OpenFile(OpenFile&& other) noexcept : path(std::move(other.path)), stream(other.stream) {
    other.stream = nullptr;
}

OpenFile& OpenFile::operator=(OpenFile&& other) noexcept {
    if (this != &other) {
        if (stream && stream != stdin) std::fclose(stream);
        path = std::move(other.path);
        stream = other.stream;
        other.stream = nullptr;
    }
    return *this;
}

OpenFile::~OpenFile() {
    if (stream && stream != stdin) std::fclose(stream);
}

// ---------------------------------------------------------------------------
// Parser set-up

Parser::Parser(std::string prog, std::string description, bool add_help)
    : prog_(std::move(prog)), description_(std::move(description)) {
    if (add_help) add({"-h", "--help"}).set_action(Action::Help).set_help("show this help message and exit");
}

Argument& Parser::add(std::vector<std::string> flags_or_name) {
    Argument arg;
    if (flags_or_name.size() == 1 && !flags_or_name[0].empty() && flags_or_name[0][0] != '-') {
        arg.dest = flags_or_name[0];
        arg.metavar = flags_or_name[0];
        arg.required = true;
    } else {
        arg.flags = std::move(flags_or_name);
        const std::string* chosen = nullptr;
        for (const auto& flag : arg.flags)
            if (flag.rfind("--", 0) == 0) {
                chosen = &flag;
                break;
            }
        if (!chosen) chosen = &arg.flags.front();
        std::string dest = chosen->substr(chosen->find_first_not_of('-'));
        std::replace(dest.begin(), dest.end(), '-', '_');
        arg.dest = dest;
        arg.metavar = upper(dest);
    }
    arguments_.push_back(std::move(arg));
    return arguments_.back();
}

Argument& Parser::add_version(std::vector<std::string> flags, std::string version_text) {
    Argument& arg = add(std::move(flags));
    arg.action = Action::Version;
    arg.version_text = std::move(version_text);
    arg.help = "show program's version number and exit";
    return arg;
}

void Parser::add_exclusive(std::vector<std::string> dests) {
    for (const auto& dest : dests)
        if (std::none_of(arguments_.begin(), arguments_.end(), [&](const Argument& arg) { return arg.dest == dest; }))
            throw Error("internal error: " + prog_ + ": no argument '" + dest + "' for an exclusive set");
    exclusive_.push_back(std::move(dests));
}

void Parser::set_subcommands(std::string dest, std::string help, bool required, std::string metavar) {
    subcommand_dest_ = std::move(dest);
    subcommand_help_ = std::move(help);
    subcommand_required_ = required;
    subcommand_metavar_ = std::move(metavar);
}

Parser& Parser::add_subcommand(const std::string& name, std::string help, std::string description) {
    auto parser = std::make_unique<Parser>(prog_ + " " + name, std::move(description));
    parser->formatter_ = formatter_;
    subcommands_.push_back({name, std::move(help), std::move(parser)});
    return *subcommands_.back().parser;
}

std::string Parser::subcommand_metavar() const {
    if (!subcommand_metavar_.empty()) return subcommand_metavar_;
    std::string text = "{";
    for (size_t i = 0; i < subcommands_.size(); ++i) text += (i ? "," : "") + subcommands_[i].name;
    return text + "}";
}

// ---------------------------------------------------------------------------
// Parsing
//
// A parse runs in three stages: the pass over the command line collects the
// values by dest (entering the chosen subcommand's parser for the rest of
// the line), each parser then checks what is missing or left over and adds
// its defaults, and only a parse that got that far fills the bound fields.

// Values by dest, shared by a parser and the subcommand it enters, and the
// parsers that took part.
struct Parser::Found {
    std::map<std::string, std::string> values;
    std::map<std::string, OpenFile> files;
    std::map<std::string, std::vector<std::string>> lists;  // the values of repeated positionals
    std::vector<const Parser*> parsers;

    bool has(const std::string& dest) const { return values.count(dest) || files.count(dest); }
};

// One parser's own pass over its part of the command line.
struct Parser::Scan {
    bool numeric_options = false;   // some option looks like a negative number
    bool only_positionals = false;  // after "--"
    size_t next_positional = 0;
    std::vector<const Argument*> positionals;
    std::vector<std::string> given;  // dests seen on the command line
    std::vector<std::string> extras;

    // Negative numbers are values unless some option looks like one.
    bool names_option(const std::string& token) const {
        return numeric_options ? token.size() > 1 && token[0] == '-' : is_option_token(token);
    }
};

namespace {

OpenFile open_input(const Parser& parser, const Argument& arg, const std::string& path) {
    OpenFile file;
    file.path = path;
    if (path == "-") {
        file.stream = stdin;
        return file;
    }
    // Text inputs are opened in binary mode too: their readers take LF, CR LF
    // and CR line ends alike, and no system translates the bytes on the way.
    std::FILE* stream = open_stream(path, "rb");
    int error_number = errno;
    if (stream) {
        struct stat info {};
        if (fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
            std::fclose(stream);
            stream = nullptr;
            error_number = EISDIR;
        }
    }
    if (!stream)
        parser.fail("argument " + display_name(arg) + ": can't open '" + path + "': " + system_reason(error_number));
    file.stream = stream;
    return file;
}

// Whether the field an argument is bound to can take what the argument gives.
bool field_fits(const Argument& arg) {
    switch (arg.action) {
    case Action::Help:
    case Action::Version:
        return std::holds_alternative<std::monostate>(arg.field);
    case Action::Flag:
        return std::holds_alternative<bool*>(arg.field);
    case Action::Store:
    case Action::StoreOptional:
        break;
    }
    switch (arg.type) {
    case Type::Text:
        return std::holds_alternative<std::string*>(arg.field) ||
               std::holds_alternative<std::optional<std::string>*>(arg.field) || arg.repeats();
    case Type::Integer:
        return std::holds_alternative<int*>(arg.field) || std::holds_alternative<long long*>(arg.field);
    case Type::InputBytes:
    case Type::InputText:
        return std::holds_alternative<OpenFile*>(arg.field);
    }
    return false;
}

long long integer_value(const Argument& arg, const std::string& text) {
    long long value = 0;
    if (!parse_int(text, value)) throw Error("internal error: '" + text + "' for " + arg.dest + " is not an integer");
    return value;
}

}  // namespace

void Parser::fail(const std::string& message) const {
    int width = terminal_width();
    throw Exit{2, "", usage(width) + prog_ + ": error: " + message + "\n"};
}

void Parser::parse(std::span<const std::string> args) const {
    Found found;
    parse_into(args, found);
    for (const Parser* parser : found.parsers) parser->fill_fields(found);
}

// Every argument that gives a value is bound to a field that can hold it, so
// that no value is dropped on the way to the program.
void Parser::check_bindings() const {
    for (const auto& arg : arguments_) {
        if (!field_fits(arg))
            throw Error("internal error: " + prog_ + ": argument " + display_name(arg) +
                        " is not bound to a field of its kind");
        // An optional value that is any next argument would never be left
        // out; a positional has no next argument of its own.
        if (arg.next_is_value && (arg.is_positional() || arg.action != Action::Store))
            throw Error("internal error: " + prog_ + ": argument " + display_name(arg) +
                        " cannot take the next argument as its value whatever it is");
    }
}

void Parser::parse_into(std::span<const std::string> args, Found& found) const {
    check_bindings();
    found.parsers.push_back(this);
    Scan scan;
    for (const auto& arg : arguments_) {
        if (arg.is_positional()) scan.positionals.push_back(&arg);
        for (const auto& flag : arg.flags)
            if (looks_like_negative_number(flag)) scan.numeric_options = true;
    }

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& token = args[i];
        if (!scan.only_positionals && token == "--") {
            scan.only_positionals = true;
        } else if (!scan.only_positionals && scan.names_option(token)) {
            i = take_option(args, i, scan, found);
        } else if (scan.next_positional < scan.positionals.size()) {
            const Argument& positional = *scan.positionals[scan.next_positional];
            if (!positional.repeats()) ++scan.next_positional;
            store(positional, token, found);
        } else if (has_subcommands() && !found.values.count(subcommand_dest_)) {
            enter_subcommand(args, i, found);
            break;
        } else {
            scan.extras.push_back(token);
        }
    }
    check_complete(scan, found);
    apply_defaults(found);
}

// Handles the option that args[index] names, with its value; answers the
// index of the last argument it used.
size_t Parser::take_option(std::span<const std::string> args, size_t index, Scan& scan, Found& found) const {
    std::string value;
    bool has_value = false;
    const Argument* arg = find_option(args[index], &value, &has_value);
    if (!arg) {
        scan.extras.push_back(args[index]);
        return index;
    }
    auto value_follows = [&] {
        if (index + 1 >= args.size()) return false;
        return arg->next_is_value || (!scan.names_option(args[index + 1]) && args[index + 1] != "--");
    };
    switch (arg->action) {
    case Action::Help:
        throw Exit{0, formatted_help(terminal_width()), ""};
    case Action::Version:
        throw Exit{0, arg->version_text + "\n", ""};
    case Action::Flag:
        if (has_value) fail("argument " + display_name(*arg) + ": ignored explicit argument '" + value + "'");
        note_given(*arg, scan);
        found.values[arg->dest] = "1";
        break;
    case Action::Store:
        if (!has_value) {
            if (!value_follows()) fail("argument " + display_name(*arg) + ": expected one argument");
            value = args[++index];
        }
        note_given(*arg, scan);
        store(*arg, value, found);
        break;
    case Action::StoreOptional:
        if (!has_value && value_follows()) {
            value = args[++index];
            has_value = true;
        }
        note_given(*arg, scan);
        if (has_value) {
            store(*arg, value, found);
        } else {  // given bare: the same as not given
            found.values.erase(arg->dest);
            found.files.erase(arg->dest);
        }
        break;
    }
    return index;
}

const Argument* Parser::find_option(const std::string& token, std::string* explicit_value, bool* has_explicit) const {
    std::string name = token;
    *has_explicit = false;
    if (size_t eq = token.find('='); eq != std::string::npos) {
        name = token.substr(0, eq);
        *explicit_value = token.substr(eq + 1);
        *has_explicit = true;
    }
    for (const auto& arg : arguments_)
        for (const auto& flag : arg.flags)
            if (flag == name) return &arg;

    // Abbreviations: "--" names match "--" names, single-dash names of more
    // than one character match single-dash names of more than one character.
    bool long_form = name.rfind("--", 0) == 0;
    if (long_form || name.size() > 2) {
        std::vector<std::pair<const Argument*, std::string>> matches;
        for (const auto& arg : arguments_)
            for (const auto& flag : arg.flags) {
                bool flag_long = flag.rfind("--", 0) == 0;
                bool candidate = long_form ? flag_long : (!flag_long && flag.size() > 2);
                if (candidate && flag.rfind(name, 0) == 0) matches.emplace_back(&arg, flag);
            }
        if (matches.size() == 1) return matches.front().first;
        if (matches.size() > 1) {
            std::string names;
            for (const auto& [arg, flag] : matches) names += (names.empty() ? "" : ", ") + flag;
            fail("ambiguous option: " + name + " could match " + names);
        }
    }

    // A short option with its value joined: -ofile.
    if (!long_form && token.size() > 2 && !*has_explicit) {
        std::string short_name = token.substr(0, 2);
        for (const auto& arg : arguments_)
            for (const auto& flag : arg.flags)
                if (flag == short_name && arg.takes_value()) {
                    *explicit_value = token.substr(2);
                    *has_explicit = true;
                    return &arg;
                }
    }
    return nullptr;
}

// Records that `arg` was given; refuses it when another option of one of its
// exclusive sets was given before.
void Parser::note_given(const Argument& arg, Scan& scan) const {
    for (const auto& set : exclusive_) {
        if (std::find(set.begin(), set.end(), arg.dest) == set.end()) continue;
        for (const auto& other : set) {
            if (other == arg.dest || std::find(scan.given.begin(), scan.given.end(), other) == scan.given.end())
                continue;
            const Argument* other_arg = nullptr;
            for (const auto& candidate : arguments_)
                if (candidate.dest == other) other_arg = &candidate;
            fail("argument " + display_name(arg) + ": not allowed with argument " +
                 (other_arg ? display_name(*other_arg) : other));
        }
    }
    scan.given.push_back(arg.dest);
}

// Keeps a value; an integer is checked and an input file opened here.
void Parser::store(const Argument& arg, const std::string& value, Found& found) const {
    if (arg.type == Type::Integer) {
        long long number = 0;
        if (!parse_int(value, number)) fail("argument " + display_name(arg) + ": invalid int value: '" + value + "'");
    }
    if (arg.type == Type::InputBytes || arg.type == Type::InputText)
        found.files[arg.dest] = open_input(*this, arg, value);
    if (arg.repeats()) found.lists[arg.dest].push_back(value);
    found.values[arg.dest] = value;
}

// args[index] names the subcommand; its parser takes the rest of the line.
void Parser::enter_subcommand(std::span<const std::string> args, size_t index, Found& found) const {
    const std::string& token = args[index];
    auto it = std::find_if(subcommands_.begin(), subcommands_.end(),
                           [&](const Subcommand& sub) { return sub.name == token; });
    if (it == subcommands_.end()) {
        std::string choices;
        for (const auto& sub : subcommands_) choices += (choices.empty() ? "'" : ", '") + sub.name + "'";
        fail("argument " + subcommand_dest_ + ": invalid choice: '" + token + "' (choose from " + choices + ")");
    }
    found.values[subcommand_dest_] = token;
    it->parser->parse_into(args.subspan(index + 1), found);
}

// Required arguments that are missing, then arguments nobody took.
void Parser::check_complete(const Scan& scan, const Found& found) const {
    std::vector<std::string> missing;
    for (const auto& arg : arguments_)
        if (arg.required && !found.has(arg.dest) &&
            std::find(scan.given.begin(), scan.given.end(), arg.dest) == scan.given.end())
            missing.push_back(display_name(arg));
    if (has_subcommands() && subcommand_required_ && !found.values.count(subcommand_dest_))
        missing.push_back(subcommand_dest_);
    if (!missing.empty()) {
        std::string names;
        for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
        fail("the following arguments are required: " + names);
    }
    if (!scan.extras.empty()) {
        std::string names;
        for (const auto& name : scan.extras) names += (names.empty() ? "" : " ") + name;
        fail("unrecognized arguments: " + names);
    }
}

void Parser::apply_defaults(Found& found) const {
    for (const auto& arg : arguments_)
        if (arg.default_value && !found.values.count(arg.dest)) found.values[arg.dest] = *arg.default_value;
}

// Writes what was found into the bound fields; an argument that was neither
// given nor defaulted leaves its field as it was.
void Parser::fill_fields(Found& found) const {
    if (subcommand_field_)
        if (auto it = found.values.find(subcommand_dest_); it != found.values.end()) *subcommand_field_ = it->second;
    for (const auto& arg : arguments_) {
        auto value = found.values.find(arg.dest);
        if (value == found.values.end()) continue;
        const std::string& text = value->second;
        if (auto* target = std::get_if<std::string*>(&arg.field)) {
            **target = text;
        } else if (auto* optional = std::get_if<std::optional<std::string>*>(&arg.field)) {
            **optional = text;
        } else if (auto* small = std::get_if<int*>(&arg.field)) {
            **small = static_cast<int>(integer_value(arg, text));
        } else if (auto* large = std::get_if<long long*>(&arg.field)) {
            **large = integer_value(arg, text);
        } else if (auto* flag = std::get_if<bool*>(&arg.field)) {
            **flag = text == "1";
        } else if (auto* file = std::get_if<OpenFile*>(&arg.field)) {
            if (auto it = found.files.find(arg.dest); it != found.files.end()) **file = std::move(it->second);
        } else if (auto* list = std::get_if<std::vector<std::string>*>(&arg.field)) {
            **list = found.lists[arg.dest];
        }
    }
}

}  // namespace kit::cli

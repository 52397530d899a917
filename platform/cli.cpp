/*
 * Turns a command line into a Result of strings and open files keyed by destination name, and lays
 * out usage and help from the same argument table. Arguments, exclusive sets and subcommands are
 * registered first. Parsing then walks the tokens once from left to right, and a subcommand name
 * hands the tokens after it to a child parser that writes into the same Result. After its walk a
 * parser reports missing and then unknown arguments, and fills in defaults last. Usage errors,
 * help and version leave by throwing Exit with a status and the text for each output stream.
 */
#include "platform/cli.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fileio.hpp"

namespace kit::cli {

// ---------------------------------------------------------------------------
// Text helpers

std::string reflow(const std::string& text) {
    // A run of blanks becomes one space, owed until the next word arrives. That drops trailing
    // blanks, and leading ones are never owed because out is still empty.
    std::string out;
    bool pending_space = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        out += c;
    }
    return out;
}

// Fills greedily: a word joins the line if it and one space still fit. At width 5, "ab cd efg"
// gives "ab cd" and "efg". A word longer than the limit is not split and overruns its line. Text
// of blanks alone gives no lines, which standard_help relies on to print a bare row.
std::vector<std::string> wrap(const std::string& text, int width) {
    std::vector<std::string> lines;
    std::string flowed = reflow(text);
    // A negative width cast to size_t would be a huge limit and turn wrapping off.
    size_t limit = static_cast<size_t>(std::max(width, 1));
    std::string line;
    size_t pos = 0;
    while (pos < flowed.size()) {
        size_t end = flowed.find(' ', pos);
        if (end == std::string::npos) end = flowed.size();
        std::string word = flowed.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty()) {
            line = word;
        } else if (line.size() + 1 + word.size() <= limit) {
            line += ' ';
            line += word;
        } else {
            lines.push_back(line);
            line = word;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

int terminal_width() {
    // Standard error is asked next, so a message still fits the window when standard output is
    // piped. A size of zero columns counts as unknown.
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        winsize size{};
        if (isatty(fd) && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    }
    return 80;
}

namespace {

// A minus sign, then digits with at most one dot: "-5", "-.5" and "-3." pass, while "-", "-." and
// "-1e5" do not.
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
    // A lone "-" is left as a value, which open_input takes to mean standard input.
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

// The text must be used up to its end, so "12x" fails, and the number must fit an int although it
// is held in a long long. from_chars takes no leading plus sign, so one is skipped first.
bool parse_int(const std::string& text, long long& value) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (begin != end && *begin == '+') ++begin;
    if (begin == end) return false;
    auto [ptr, ec] = std::from_chars(begin, end, value);
    return ec == std::errc() && ptr == end && value >= INT_MIN && value <= INT_MAX;
}

}  // namespace

OpenFile::~OpenFile() {
    // Standard input belongs to the process and stays open.
    if (stream && stream != stdin) std::fclose(stream);
}

// ---------------------------------------------------------------------------
// Result

bool Result::has(const std::string& dest) const { return values.count(dest) || files.count(dest); }

// For destinations that are sure to have a value, being required or having a default. Asking for
// another one is a mistake in the program, so it throws Error and not a usage message.
const std::string& Result::text(const std::string& dest) const {
    auto it = values.find(dest);
    if (it == values.end()) throw Error("internal error: no value for '" + dest + "'");
    return it->second;
}

std::optional<std::string> Result::optional_text(const std::string& dest) const {
    auto it = values.find(dest);
    if (it == values.end()) return std::nullopt;
    return it->second;
}

// Parses the stored string again. Text from the command line was checked by store if the argument
// has integer type, but a default was not, so a bad default shows up here.
long long Result::integer(const std::string& dest) const {
    long long value = 0;
    if (!parse_int(text(dest), value)) throw Error("internal error: '" + dest + "' is not an integer");
    return value;
}

bool Result::flag(const std::string& dest) const {
    // A flag leaves "1" when given and no entry otherwise, so absence reads as false.
    auto it = values.find(dest);
    return it != values.end() && it->second == "1";
}

std::shared_ptr<OpenFile> Result::file(const std::string& dest) const {
    auto it = files.find(dest);
    return it == files.end() ? nullptr : it->second;
}

// ---------------------------------------------------------------------------
// Parser set-up

Parser::Parser(std::string prog, std::string description, bool add_help)
    : prog_(std::move(prog)), description_(std::move(description)) {
    // Help is an ordinary argument, added first so that it leads the options in usage and help.
    if (add_help) add({"-h", "--help"}).set_action(Action::Help).set_help("show this help message and exit");
}

Argument& Parser::add(std::vector<std::string> flags_or_name) {
    Argument arg;
    // A single name without a leading dash makes a positional, required from the start; other
    // input is taken as a list of flags.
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
        // The first "--" flag names the destination, or the first flag if there is none: "-n",
        // "--dry-run" is stored under dry_run and shown with the placeholder DRY_RUN. A flag needs
        // a character other than a dash, or substr throws.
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

// The names are destinations such as dry_run, not flags, since note_given and usage compare them
// with Argument::dest.
void Parser::add_exclusive(std::vector<std::string> dests) { exclusive_.push_back(std::move(dests)); }

void Parser::set_subcommands(std::string dest, std::string help, bool required, std::string metavar) {
    subcommand_dest_ = std::move(dest);
    subcommand_help_ = std::move(help);
    subcommand_required_ = required;
    subcommand_metavar_ = std::move(metavar);
}

Parser& Parser::add_subcommand(const std::string& name, std::string help, std::string description) {
    // The child's program name is the parent's plus its own, so its usage and errors read like
    // "tool sub". It takes the parent's formatter as it stands at this call. The child is
    // allocated on its own, so the returned reference survives later growth of the list.
    auto parser = std::make_unique<Parser>(prog_ + " " + name, std::move(description));
    parser->formatter_ = formatter_;
    subcommands_.push_back({name, std::move(help), std::move(parser)});
    return *subcommands_.back().parser;
}

std::string Parser::subcommand_metavar() const {
    // Without a placeholder of its own, the list shows its choices, as in "{build,verify}".
    if (!subcommand_metavar_.empty()) return subcommand_metavar_;
    std::string text = "{";
    for (size_t i = 0; i < subcommands_.size(); ++i) text += (i ? "," : "") + subcommands_[i].name;
    return text + "}";
}

// ---------------------------------------------------------------------------
// Parsing

void Parser::fail(const std::string& message) const {
    // Does not return. Callers count on that, as the code after a call uses values that the failed
    // check would have refused. The usage shown is that of the parser that found the error, so a
    // subcommand's error shows the subcommand's usage.
    int width = terminal_width();
    throw Exit{2, "", usage(width) + prog_ + ": error: " + message + "\n"};
}

// Tries an exact name, then an unambiguous prefix, then a short flag with its value joined. A null
// answer means an unknown option, which parse_into collects. *explicit_value is meaningful only
// when *has_explicit is set.
const Argument* Parser::find_option(const std::string& token, std::string* explicit_value, bool* has_explicit) const {
    std::string name = token;
    *has_explicit = false;
    // Splits at the first '=', so "--set=a=b" has the value "a=b", and "--set=" has an empty value
    // that still counts as given.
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
    // Exact names were tried above, so "--key" works beside "--keyring", while "--ke" matches both
    // and fails. Two-character tokens such as "-o" are not treated as abbreviations.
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
        // Only flags that take a value match here, so a group of joined switches is not taken
        // apart.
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

namespace {

std::shared_ptr<OpenFile> open_input(const Parser& parser, const Argument& arg, const std::string& path) {
    auto file = std::make_shared<OpenFile>();
    file->path = path;
    // The stream is borrowed here; ~OpenFile knows not to close it.
    if (path == "-") {
        file->stream = stdin;
        return file;
    }
    std::FILE* stream = std::fopen(path.c_str(), arg.type == Type::InputBytes ? "rb" : "r");
    // Saved at once, before another call can change errno.
    int error_number = errno;
    if (stream) {
        struct stat info {};
        // Opening a directory for reading can succeed, with only the reads failing later. It is
        // turned into an open error here, so the user gets a usage message that names the
        // argument.
        if (fstat(fileno(stream), &info) == 0 && S_ISDIR(info.st_mode)) {
            std::fclose(stream);
            stream = nullptr;
            error_number = EISDIR;
        }
    }
    if (!stream)
        parser.fail("argument " + display_name(arg) + ": can't open '" + path + "': " + system_reason(error_number));
    file->stream = stream;
    return file;
}

}  // namespace

Result Parser::parse(std::span<const std::string> args) const {
    Result result;
    parse_into(args, result);
    return result;
}

Result Parser::parse(int argc, char** argv) const {
    // Leaves out the program name. With argc of 0 or less both ends are argv and the list is
    // empty.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + std::max(argc, 0));
    return parse(args);
}

// Parent and child share one Result, so a child's value replaces a parent's under the same
// destination. The lists of given and unknown arguments are local, so exclusive sets hold within
// one parser. A child finishes its own checks and defaults before the parent starts on these.
void Parser::parse_into(std::span<const std::string> args, Result& result) const {
    std::vector<const Argument*> positionals;
    for (const auto& arg : arguments_)
        if (arg.is_positional()) positionals.push_back(&arg);

    // Negative numbers are values unless some option looks like one.
    bool numeric_options = false;
    // With a registered flag such as "-1", "-5" can no longer be passed as a separate value: a
    // token of a dash and more then counts as an option.
    for (const auto& arg : arguments_)
        for (const auto& flag : arg.flags)
            if (looks_like_negative_number(flag)) numeric_options = true;
    auto names_option = [&](const std::string& token) {
        return numeric_options ? token.size() > 1 && token[0] == '-' : is_option_token(token);
    };

    std::vector<std::string> given;  // dests seen on the command line
    std::vector<std::string> extras;
    size_t next_positional = 0;
    bool only_positionals = false;

    // An integer is checked here but kept as text. Input files are opened during the walk, so a
    // bad path is a usage error, and their path is also kept in values. When an option is
    // repeated, the last value wins.
    auto store = [&](const Argument& arg, const std::string& value) {
        if (arg.type == Type::Integer) {
            long long number = 0;
            if (!parse_int(value, number))
                fail("argument " + display_name(arg) + ": invalid int value: '" + value + "'");
        }
        if (arg.type == Type::InputBytes || arg.type == Type::InputText) {
            result.files[arg.dest] = open_input(*this, arg, value);
        }
        result.values[arg.dest] = value;
    };

    // Looks only at options seen earlier, so the later one of a pair is blamed: "--quiet
    // --verbose" fails with "argument --verbose: not allowed with argument --quiet". Repeating one
    // option is no conflict.
    auto note_given = [&](const Argument& arg) {
        for (const auto& set : exclusive_) {
            if (std::find(set.begin(), set.end(), arg.dest) == set.end()) continue;
            for (const auto& other : set) {
                if (other == arg.dest || std::find(given.begin(), given.end(), other) == given.end()) continue;
                // The set holds destinations, so the argument is looked up to show its flags in
                // the message.
                const Argument* other_arg = nullptr;
                for (const auto& candidate : arguments_)
                    if (candidate.dest == other) other_arg = &candidate;
                fail("argument " + display_name(arg) + ": not allowed with argument " +
                     (other_arg ? display_name(*other_arg) : other));
            }
        }
        given.push_back(arg.dest);
    };

    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& token = args[i];
        // The first "--" is dropped and ends option handling for this parser; a second one is an
        // ordinary token. A subcommand's parser starts afresh and handles options again.
        if (!only_positionals && token == "--") {
            only_positionals = true;
            continue;
        }
        if (!only_positionals && names_option(token)) {
            std::string explicit_value;
            bool has_explicit = false;
            const Argument* arg = find_option(token, &explicit_value, &has_explicit);
            // Collected instead of reported at once, so a later --help still works and the unknown
            // arguments appear in one message.
            if (!arg) {
                extras.push_back(token);
                continue;
            }
            switch (arg->action) {
            case Action::Help:
                // Thrown during the walk, before the check for missing arguments, so help works
                // without the required ones.
                throw Exit{0, formatted_help(terminal_width()), ""};
            case Action::Version:
                throw Exit{0, arg->version_text + "\n", ""};
            case Action::Flag:
                if (has_explicit)
                    fail("argument " + display_name(*arg) + ": ignored explicit argument '" + explicit_value + "'");
                note_given(*arg);
                result.values[arg->dest] = "1";
                break;
            case Action::Store:
                if (!has_explicit) {
                    // A separate value may not look like an option: one that starts with a dash
                    // has to be joined, as in "--out=-x". "-" is accepted, and so is "-5" unless
                    // some flag looks like a number.
                    if (i + 1 >= args.size() || names_option(args[i + 1]) || args[i + 1] == "--")
                        fail("argument " + display_name(*arg) + ": expected one argument");
                    explicit_value = args[++i];
                }
                note_given(*arg);
                store(*arg, explicit_value);
                break;
            case Action::StoreOptional:
                // Takes the next token whenever it can be a value, even if a positional is still
                // waiting to be filled.
                if (!has_explicit && i + 1 < args.size() && !names_option(args[i + 1]) && args[i + 1] != "--") {
                    explicit_value = args[++i];
                    has_explicit = true;
                }
                note_given(*arg);
                if (has_explicit) {
                    store(*arg, explicit_value);
                } else {  // given bare: the same as not given
                    // Erasing also undoes an earlier use: "--opt=a --opt" ends without a value,
                    // and the default, if there is one, applies.
                    result.values.erase(arg->dest);
                    result.files.erase(arg->dest);
                }
                break;
            }
            continue;
        }
        // Positionals fill up in the order they were added, and only then is a token looked at as
        // a subcommand name.
        if (next_positional < positionals.size()) {
            store(*positionals[next_positional++], token);
            continue;
        }
        if (has_subcommands() && !result.values.count(subcommand_dest_)) {
            auto it = std::find_if(subcommands_.begin(), subcommands_.end(),
                                   [&](const Subcommand& s) { return s.name == token; });
            if (it == subcommands_.end()) {
                std::string choices;
                for (const auto& s : subcommands_) choices += (choices.empty() ? "'" : ", '") + s.name + "'";
                fail("argument " + subcommand_dest_ + ": invalid choice: '" + token + "' (choose from " + choices +
                     ")");
            }
            result.values[subcommand_dest_] = token;
            // The child gets everything after its name, so the parent's own options must stand
            // before it. If the name is the last token the child gets an empty list and still
            // checks for what it requires.
            it->parser->parse_into(args.subspan(i + 1), result);
            break;
        }
        extras.push_back(token);
    }

    std::vector<std::string> missing;
    // An optional-value argument given bare has no entry in the result, but it is in given and so
    // does not count as missing.
    for (const auto& arg : arguments_)
        if (arg.required && !result.has(arg.dest) && std::find(given.begin(), given.end(), arg.dest) == given.end())
            missing.push_back(display_name(arg));
    if (has_subcommands() && subcommand_required_ && !result.values.count(subcommand_dest_))
        missing.push_back(subcommand_dest_);
    if (!missing.empty()) {
        std::string names;
        for (const auto& name : missing) names += (names.empty() ? "" : ", ") + name;
        fail("the following arguments are required: " + names);
    }
    // Reached only when nothing is missing, so a command line with both faults reports the missing
    // arguments alone.
    if (!extras.empty()) {
        std::string names;
        for (const auto& name : extras) names += (names.empty() ? "" : " ") + name;
        fail("unrecognized arguments: " + names);
    }
    // Filled in last, so a default neither satisfies a required argument nor clashes with an
    // exclusive one. It is stored as it is: no integer check is made and no input file is opened.
    for (const auto& arg : arguments_)
        if (arg.default_value && !result.values.count(arg.dest)) result.values[arg.dest] = *arg.default_value;
}

// ---------------------------------------------------------------------------
// Help and usage

namespace {

// The text width inside a terminal of `width` columns, as help layouts use it.
int text_width_of(int width) { return std::max(width - 2, 11); }

std::string usage_part(const Argument& arg) {
    if (arg.is_positional()) return arg.metavar;
    // Only the first flag is shown: "-o", "--out" gives "-o OUT", or "-o [OUT]" when the value may
    // be left out.
    std::string part = arg.flags.front();
    if (arg.action == Action::Store) part += " " + arg.metavar;
    if (arg.action == Action::StoreOptional) part += " [" + arg.metavar + "]";
    return part;
}

// Lays `parts` out in lines no wider than `width`, continuation lines
// indented by `indent`; the first line is prefixed by `first_prefix`.
std::vector<std::string> usage_lines(const std::vector<std::string>& parts, size_t indent, int width,
                                     const std::string& first_prefix) {
    // A part is not broken, so one wider than the line overruns it. The prefix must bring its own
    // trailing space, as none is added before the first part. An empty list gives the prefix alone
    // as one line, so usage leaves that line out for a list without parts.
    std::vector<std::string> lines;
    std::string line = first_prefix;
    size_t line_len = first_prefix.size();
    bool line_has_part = false;
    for (const auto& part : parts) {
        // Breaking only after a part keeps a line from holding nothing but its prefix or indent.
        if (line_has_part && line_len + 1 + part.size() > static_cast<size_t>(width)) {
            lines.push_back(line);
            line = std::string(indent, ' ');
            line_len = indent;
            line_has_part = false;
        }
        if (line_has_part) {
            line += ' ';
            ++line_len;
        }
        line += part;
        line_len += part.size();
        line_has_part = true;
    }
    if (line_has_part || lines.empty()) lines.push_back(line);
    return lines;
}

}  // namespace

std::string Parser::usage(int width) const {
    int text_width = text_width_of(width);
    std::vector<std::string> optional_parts, positional_parts;

    // Options of one exclusive set that stand next to each other are shown
    // as one bracket: [--quiet | --verbose].
    std::vector<bool> done(arguments_.size(), false);
    // Positionals are passed over here and added afterwards, so they follow the options whatever
    // order they were registered in.
    for (size_t i = 0; i < arguments_.size(); ++i) {
        const Argument& arg = arguments_[i];
        if (arg.is_positional() || done[i]) continue;
        const std::vector<std::string>* set = nullptr;
        for (const auto& candidate : exclusive_)
            if (std::find(candidate.begin(), candidate.end(), arg.dest) != candidate.end()) set = &candidate;
        if (set) {
            std::string joined;
            // Members are gathered from the whole rest of the table, wherever they stand, and the
            // bracket takes the place of the first. Marking them done keeps them from appearing
            // again.
            for (size_t j = i; j < arguments_.size(); ++j) {
                if (std::find(set->begin(), set->end(), arguments_[j].dest) == set->end()) continue;
                joined += (joined.empty() ? "" : " | ") + usage_part(arguments_[j]);
                done[j] = true;
            }
            optional_parts.push_back("[" + joined + "]");
            continue;
        }
        optional_parts.push_back(arg.required ? usage_part(arg) : "[" + usage_part(arg) + "]");
    }
    for (const auto& arg : arguments_)
        if (arg.is_positional()) positional_parts.push_back(usage_part(arg));
    if (has_subcommands()) positional_parts.push_back(subcommand_metavar() + " ...");

    const std::string prefix = "usage: ";
    std::string one_line = prefix + prog_;
    for (const auto* list : {&optional_parts, &positional_parts})
        for (const auto& part : *list) one_line += " " + part;
    if (static_cast<int>(one_line.size()) <= text_width) return one_line + "\n";

    std::vector<std::string> lines;
    size_t indent = prefix.size() + prog_.size() + 1;
    // Continuation lines line up under the first part while the indent is at most three quarters
    // of the width. At a text width of 78 that is 58 columns, and a program called "tool" needs 7
    // + 4 + 1 = 12. A longer name gets a line to itself, with the parts indented by 7 below it.
    if (indent <= static_cast<size_t>(text_width) * 3 / 4) {
        if (!optional_parts.empty()) {
            lines = usage_lines(optional_parts, indent, text_width, prefix + prog_ + " ");
            // Positionals start on a fresh line even if the last option line has room.
            auto more = usage_lines(positional_parts, indent, text_width, std::string(indent, ' '));
            if (!positional_parts.empty()) lines.insert(lines.end(), more.begin(), more.end());
        } else {
            lines = usage_lines(positional_parts, indent, text_width, prefix + prog_ + " ");
        }
    } else {
        indent = prefix.size();
        lines.push_back(prefix + prog_);
        auto opt = usage_lines(optional_parts, indent, text_width, std::string(indent, ' '));
        auto pos = usage_lines(positional_parts, indent, text_width, std::string(indent, ' '));
        if (!optional_parts.empty()) lines.insert(lines.end(), opt.begin(), opt.end());
        if (!positional_parts.empty()) lines.insert(lines.end(), pos.begin(), pos.end());
    }
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// Gives the standard layout even when a formatter is set; formatted_help, which the help option
// uses, prefers the formatter.
std::string Parser::help(int width) const { return standard_help(*this, width); }

std::string Parser::formatted_help(int width) const {
    return formatter_ ? formatter_(*this, width) : standard_help(*this, width);
}

namespace {

// One row of help. Subcommands are rows too, with a deeper indent than the list they belong to.
struct Entry {
    std::string invocation;
    std::string help;
    bool has_help;
    int indent;
};

std::string invocation_of(const Argument& arg, const HelpStyle& style) {
    if (arg.is_positional()) return arg.metavar;
    std::string text;
    for (const auto& flag : arg.flags) {
        if (!text.empty()) text += ", ";
        text += flag;
        // The placeholder follows each flag, as in "-o OUT, --output OUT".
        if (style.metavar_in_entries && arg.action == Action::Store) text += " " + arg.metavar;
        if (style.metavar_in_entries && arg.action == Action::StoreOptional) text += " [" + arg.metavar + "]";
    }
    return text;
}

}  // namespace

// Collects the rows of all sections first, because the column where help text starts depends on
// the longest row among them, and only then writes the text.
std::string standard_help(const Parser& parser, int width, const HelpStyle& style) {
    int text_width = text_width_of(width);

    // Sections in order: positionals (and the subcommand list), options,
    // then the named groups in the order they first appear.
    std::vector<std::pair<std::string, std::vector<Entry>>> sections;
    // Finds a section or appends it. The reference holds only until the next call, which may grow
    // the vector, so it is used before section is called again.
    auto section = [&](const std::string& title) -> std::vector<Entry>& {
        for (auto& [name, entries] : sections)
            if (name == title) return entries;
        sections.emplace_back(title, std::vector<Entry>{});
        return sections.back().second;
    };
    // Created up front to fix their places ahead of the named groups. A section that stays empty
    // is not printed.
    section("positional arguments");
    section("options");
    int level = style.indent_increment;
    for (const auto& arg : parser.arguments())
        if (arg.is_positional())
            section(arg.group.empty() ? "positional arguments" : arg.group)
                .push_back({invocation_of(arg, style), arg.help, arg.has_help, level});
    if (parser.has_subcommands()) {
        auto& entries = section("positional arguments");
        entries.push_back(
            {parser.subcommand_metavar(), parser.subcommand_help(), !parser.subcommand_help().empty(), level});
        for (const auto& sub : parser.subcommands())
            entries.push_back({sub.name, sub.help, !sub.help.empty(), level + style.indent_increment});
    }
    for (const auto& arg : parser.arguments())
        if (!arg.is_positional())
            section(arg.group.empty() ? "options" : arg.group)
                .push_back({invocation_of(arg, style), arg.help, arg.has_help, level});

    size_t longest = 0;
    for (const auto& [title, entries] : sections)
        for (const auto& entry : entries)
            longest = std::max(longest, entry.invocation.size() + static_cast<size_t>(entry.indent));
    // Help starts two columns past the longest row, but no further than this limit, which shrinks
    // on a narrow terminal. If the style allows 24 and the terminal has 80 columns, the limit is
    // min(24, 60) = 24, so a longest row of 30 puts the help at column 24. At 40 columns the limit
    // is 20.
    int max_help_position = std::min(style.max_help_position, std::max(width - 20, style.indent_increment * 2));
    int help_position = std::min(static_cast<int>(longest) + 2, max_help_position);
    int help_width = std::max(text_width - help_position, 11);

    std::string text = parser.usage(width);
    // A description of blanks alone would otherwise leave an empty paragraph.
    if (!reflow(parser.description()).empty()) {
        text += "\n";
        for (const auto& line : wrap(parser.description(), text_width)) text += line + "\n";
    }
    for (const auto& [title, entries] : sections) {
        if (entries.empty()) continue;
        text += "\n" + title + ":\n";
        for (const auto& entry : entries) {
            std::string head = std::string(static_cast<size_t>(entry.indent), ' ') + entry.invocation;
            std::vector<std::string> lines;
            if (entry.has_help) lines = wrap(entry.help, help_width);
            // Reached without help text and also with help that is only blanks.
            if (lines.empty()) {
                text += head + "\n";
                continue;
            }
            // Room for the invocation with two spaces left before the help column: at column 24
            // and indent 2 that is 20 characters. A longer one keeps its line, and its help starts
            // on the next.
            int action_width = help_position - entry.indent - 2;
            if (static_cast<int>(entry.invocation.size()) <= action_width) {
                head.resize(static_cast<size_t>(help_position), ' ');
                text += head + lines.front() + "\n";
            } else {
                text += head + "\n" + std::string(static_cast<size_t>(help_position), ' ') + lines.front() + "\n";
            }
            for (size_t i = 1; i < lines.size(); ++i)
                text += std::string(static_cast<size_t>(help_position), ' ') + lines[i] + "\n";
        }
    }
    return text;
}

}  // namespace kit::cli

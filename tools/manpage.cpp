#include "tools/manpage.hpp"

#include <algorithm>
#include <cctype>

#include "platform/error.hpp"

namespace docgen {

namespace cli = kit::cli;

namespace {

constexpr size_t MAX_LINE = 80;  // longest text line, as mandoc -Tlint wants it

// Titles of the sections that the page makes itself.
const std::vector<std::string> GENERATED_SECTIONS = {"SYNOPSIS", "OPTIONS", "COMMANDS"};

std::string bold(const std::string& text) { return "\\fB" + roff_escape(text) + "\\fR"; }
std::string italic(const std::string& text) { return "\\fI" + roff_escape(text) + "\\fR"; }

// A text line that roff must not read as a request: one beginning with a
// dot or an apostrophe gets the zero-width "\&" in front.
std::string guard(const std::string& line) {
    if (!line.empty() && (line.front() == '.' || line.front() == '\'')) return "\\&" + line;
    return line;
}

std::vector<std::string> split_words(const std::string& text) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        if (end > pos) words.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return words;
}

// Filled text: words (roff text without blanks inside) packed into lines of
// at most 80 bytes; roff joins the lines again.
std::string fill(const std::vector<std::string>& words) {
    std::string out;
    std::string line;
    for (const auto& word : words) {
        if (!line.empty() && line.size() + 1 + word.size() > MAX_LINE) {
            out += guard(line) + "\n";
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) out += guard(line) + "\n";
    return out;
}

// A help text as the help shows it (runs of white space as one blank), as
// filled roff text.
std::string paragraph(const std::string& text) { return fill(split_words(roff_escape(cli::reflow(text)))); }

// A request line such as ".TP" tag, kept within 80 bytes: a longer one is
// continued on the next line after a backslash.
std::string long_line(const std::string& line) {
    std::string out;
    std::string rest = line;
    while (rest.size() > MAX_LINE) {
        size_t cut = rest.rfind(' ', MAX_LINE - 2);
        if (cut == std::string::npos || cut == 0) break;
        out += rest.substr(0, cut + 1) + "\\\n";
        rest = rest.substr(cut + 1);
    }
    return out + rest + "\n";
}

// One word of a usage line with fonts: option strings bold, value
// placeholders and positionals italic, subcommand names bold; brackets,
// braces, bars and the ellipsis stay roman.
std::string usage_word(const std::string& word) {
    if (word == "|") return word;
    if (word == "...") return "\\&...\\&";  // \& keeps roff from taking the dots for a sentence end
    size_t begin = 0;
    while (begin < word.size() && (word[begin] == '[' || word[begin] == '(')) ++begin;
    size_t end = word.size();
    while (end > begin && (word[end - 1] == ']' || word[end - 1] == ')')) --end;
    std::string core = word.substr(begin, end - begin);
    std::string marked;
    if (core.size() >= 2 && core.front() == '{' && core.back() == '}') {
        std::string names = core.substr(1, core.size() - 2);
        marked = "{";
        size_t pos = 0;
        while (true) {
            size_t comma = names.find(',', pos);
            marked += bold(names.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
            if (comma == std::string::npos) break;
            marked += ",";
            pos = comma + 1;
        }
        marked += "}";
    } else if (!core.empty() && core.front() == '-') {
        marked = bold(core);
    } else if (!core.empty()) {
        marked = italic(core);
    }
    return word.substr(0, begin) + marked + word.substr(end);
}

// The command a parser stands for, as typed: the page's name, then the
// subcommand names on the way to this parser.
std::string command_of(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// ".SY command" and the parser's usage after its name, then the same for
// each subcommand, depth first.
std::string synopsis(const cli::Parser& parser, std::vector<std::string> command) {
    std::string usage = cli::reflow(parser.usage(1 << 20));
    const std::string head = "usage: " + parser.prog();
    std::string rest = usage.rfind(head, 0) == 0 ? usage.substr(head.size()) : usage;
    // An option string and its value placeholder stay on one line.
    std::vector<std::string> value_flags;
    for (const auto& arg : parser.arguments())
        if (!arg.is_positional() && arg.takes_value())
            value_flags.insert(value_flags.end(), arg.flags.begin(), arg.flags.end());
    std::vector<std::string> parts = split_words(rest);
    std::vector<std::string> words;
    for (size_t i = 0; i < parts.size(); ++i) {
        size_t start = parts[i].find_first_not_of("[(");
        std::string flag = start == std::string::npos ? "" : parts[i].substr(start);
        bool takes_value = std::find(value_flags.begin(), value_flags.end(), flag) != value_flags.end();
        if (takes_value && i + 1 < parts.size()) {
            words.push_back(usage_word(parts[i]) + "\\ " + usage_word(parts[i + 1]));
            ++i;
        } else {
            words.push_back(usage_word(parts[i]));
        }
    }

    std::string out = long_line(".SY \"" + roff_escape(command_of(command)) + "\"");
    out += fill(words);
    out += ".YS\n";
    for (const auto& sub : parser.subcommands()) {
        command.push_back(sub.name);
        out += synopsis(*sub.parser, command);
        command.pop_back();
    }
    return out;
}

std::string trimmed(const std::string& text) {
    size_t begin = text.find_first_not_of(" \t\n");
    if (begin == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t\n");
    return text.substr(begin, end - begin + 1);
}

std::string upper(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// An epilog as the help shows it, line by line: a line such as "  3  text"
// (indented, a first column, two blanks, the rest) becomes a tagged
// paragraph, any other line a paragraph of its own.
std::string epilog_text(const std::string& epilog) {
    std::string out;
    size_t pos = 0;
    while (pos < epilog.size()) {
        size_t end = epilog.find('\n', pos);
        if (end == std::string::npos) end = epilog.size();
        const std::string line = epilog.substr(pos, end - pos);
        pos = end + 1;
        if (trimmed(line).empty()) continue;
        const size_t head = line.find_first_not_of(' ');
        const size_t gap = line.find("  ", head);
        const size_t rest = gap == std::string::npos ? gap : line.find_first_not_of(' ', gap);
        if (head > 0 && rest != std::string::npos) {
            out += ".TP\n" + long_line(guard(bold(line.substr(head, gap - head)))) + paragraph(line.substr(rest));
        } else {
            out += ".PP\n" + paragraph(line);
        }
    }
    return out;
}

std::string entry_tag(const cli::Argument& arg) {
    if (arg.is_positional()) return italic(arg.metavar);
    std::string tag;
    for (const auto& flag : arg.flags) {
        if (!tag.empty()) tag += ", ";
        tag += bold(flag);
        if (arg.action == cli::Action::Store) tag += " " + italic(arg.metavar);
        if (arg.action == cli::Action::StoreOptional) tag += " [" + italic(arg.metavar) + "]";
    }
    return tag;
}

struct Entry {
    std::string tag;   // roff text
    std::string help;  // plain text; empty = no help text
};

// The entries of a parser's help, in the help's sections and order:
// positionals and the subcommand list, options, then the named groups.
std::vector<std::pair<std::string, std::vector<Entry>>> help_sections(const cli::Parser& parser) {
    std::vector<std::pair<std::string, std::vector<Entry>>> sections = {{"positional arguments", {}}, {"options", {}}};
    auto section = [&](const std::string& title) -> std::vector<Entry>& {
        for (auto& [name, entries] : sections)
            if (name == title) return entries;
        sections.emplace_back(title, std::vector<Entry>{});
        return sections.back().second;
    };
    auto help_of = [](const cli::Argument& arg) { return arg.has_help ? arg.help : std::string(); };
    for (const auto& arg : parser.arguments())
        if (arg.is_positional())
            section(arg.group.empty() ? "positional arguments" : arg.group).push_back({entry_tag(arg), help_of(arg)});
    if (parser.has_subcommands()) {
        auto& entries = section("positional arguments");
        entries.push_back({usage_word(parser.subcommand_metavar()), parser.subcommand_help()});
        for (const auto& sub : parser.subcommands()) entries.push_back({bold(sub.name), sub.help});
    }
    for (const auto& arg : parser.arguments())
        if (!arg.is_positional())
            section(arg.group.empty() ? "options" : arg.group).push_back({entry_tag(arg), help_of(arg)});
    std::erase_if(sections, [](const auto& item) { return item.second.empty(); });
    return sections;
}

std::string entries_text(const std::vector<Entry>& entries) {
    std::string out;
    for (const auto& entry : entries) {
        out += ".TP\n" + long_line(guard(entry.tag));
        out += paragraph(entry.help);
    }
    return out;
}

std::string capitalised(std::string title) {
    if (!title.empty()) title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(title[0])));
    return title;
}

// A subcommand's part of COMMANDS: its description, then its entries; a
// subcommand with subcommands of its own follows with theirs.
std::string command_text(const cli::Parser& parser, const std::string& help, std::vector<std::string> command) {
    std::string out = long_line(".SS \"" + roff_escape(command_of(command)) + "\"");
    std::string description = cli::reflow(parser.description()).empty() ? help : parser.description();
    out += paragraph(description);
    for (const auto& [title, entries] : help_sections(parser)) {
        out += ".PP\n" + long_line(guard("\\fI" + roff_escape(capitalised(title)) + ":\\fR"));
        out += entries_text(entries);
    }
    out += epilog_text(parser.epilog());
    for (const auto& sub : parser.subcommands()) {
        command.push_back(sub.name);
        out += command_text(*sub.parser, sub.help, command);
        command.pop_back();
    }
    return out;
}

}  // namespace

std::string roff_escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<ManSection> parse_sections(const std::string& text, const std::string& file_name) {
    std::vector<ManSection> sections;
    size_t pos = 0;
    size_t line_number = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        ++line_number;
        if (line.size() >= 3 && line.front() == '[' && line.back() == ']') {
            std::string title = line.substr(1, line.size() - 2);
            bool known = std::any_of(sections.begin(), sections.end(),
                                     [&](const ManSection& section) { return section.title == title; });
            bool generated =
                std::find(GENERATED_SECTIONS.begin(), GENERATED_SECTIONS.end(), title) != GENERATED_SECTIONS.end();
            if (known || generated || title != upper(title))
                throw kit::Error(file_name + ":" + std::to_string(line_number) + ": section [" + title +
                                 "] is given twice, made by the generator or not in capitals");
            sections.push_back({title, ""});
        } else if (!sections.empty()) {
            sections.back().body += line + "\n";
        } else if (!trimmed(line).empty() && line.rfind(".\\\"", 0) != 0) {
            throw kit::Error(file_name + ":" + std::to_string(line_number) + ": text before the first section");
        }
    }
    for (auto& section : sections) {
        section.body = trimmed(section.body);
        if (section.body.empty()) throw kit::Error(file_name + ": section [" + section.title + "] is empty");
        if (section.body.find("\n.SH") != std::string::npos || section.body.rfind(".SH", 0) == 0)
            throw kit::Error(file_name + ": section [" + section.title + "] holds a .SH line");
    }
    for (const char* required : {"NAME", "DESCRIPTION"}) {
        if (std::none_of(sections.begin(), sections.end(),
                         [&](const ManSection& section) { return section.title == required; }))
            throw kit::Error(file_name + ": section [" + required + "] is missing");
    }
    return sections;
}

std::string render_manpage(const cli::Parser& parser, const ManPageInfo& info,
                           const std::vector<ManSection>& sections) {
    auto body_of = [&](const std::string& title) {
        for (const auto& section : sections)
            if (section.title == title) return section.body;
        return std::string();
    };

    std::string page = ".\\\" Made at build time from " + info.name + "'s own command-line parser.\n";
    page += long_line(".TH " + roff_escape(upper(info.name)) + " 1 " + info.date + " \"" + roff_escape(info.source) +
                      "\" \"" + roff_escape(info.manual) + "\"");
    page += ".SH NAME\n" + long_line(roff_escape(info.name) + " \\- " + body_of("NAME"));

    page += ".SH SYNOPSIS\n" + synopsis(parser, {info.name});

    page += ".SH DESCRIPTION\n";
    if (!cli::reflow(parser.description()).empty()) page += paragraph(parser.description()) + ".PP\n";
    page += body_of("DESCRIPTION") + "\n";

    auto option_sections = help_sections(parser);
    page += ".SH OPTIONS\n";
    for (const auto& [title, entries] : option_sections) {
        if (option_sections.size() > 1) page += long_line(".SS \"" + roff_escape(capitalised(title)) + "\"");
        page += entries_text(entries);
    }
    page += epilog_text(parser.epilog());

    if (!parser.subcommands().empty()) {
        page += ".SH COMMANDS\n";
        for (const auto& sub : parser.subcommands()) page += command_text(*sub.parser, sub.help, {info.name, sub.name});
    }

    for (const auto& section : sections) {
        if (section.title == "NAME" || section.title == "DESCRIPTION") continue;
        page += long_line(".SH " + section.title) + section.body + "\n";
    }
    return page;
}

}  // namespace docgen

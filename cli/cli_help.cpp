// The help and usage texts of the command-line parser: reflowing and wrapping,
// the usage line, and the standard help layout that formatters build on.
#include "cli/cli.hpp"

#include <algorithm>

#include "platform/terminal.hpp"

namespace kit::cli {

// ---------------------------------------------------------------------------
// Text helpers

std::string reflow(const std::string& text) {
    // Whitespace only sets a flag here, and the space itself is written when the next visible
    // character arrives. Any run of blanks or line breaks thus becomes one space, and trailing
    // whitespace is never written.
    std::string out;
    bool pending_space = false;
    for (char c : text) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            // While nothing has been written yet the flag stays false, which drops leading
            // whitespace.
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        out += c;
    }
    return out;
}

// Fills lines greedily with whole words and measures them in bytes. Blank text gives an empty
// vector, not one empty line, and standard_help() relies on that to spot help texts with nothing
// to show.
std::vector<std::string> wrap(const std::string& text, int width) {
    std::vector<std::string> lines;
    std::string flowed = reflow(text);
    // The clamp comes before the cast because a negative width turned into size_t would be a huge
    // limit and nothing would wrap.
    size_t limit = static_cast<size_t>(std::max(width, 1));
    std::string line;
    size_t pos = 0;
    while (pos < flowed.size()) {
        size_t end = flowed.find(' ', pos);
        if (end == std::string::npos) end = flowed.size();
        std::string word = flowed.substr(pos, end - pos);
        pos = end + 1;
        // The first word of a line is taken without a length check, so a word longer than the
        // limit stands alone and overhangs instead of being split.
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
    const int columns = terminal_columns();
    return columns > 0 ? columns : 80;
}

// ---------------------------------------------------------------------------
// Help and usage

namespace {

// The text width inside a terminal of `width` columns, as help layouts use it.
int text_width_of(int width) { return std::max(width - 2, 11); }

// Gives the bare form of one argument; the brackets that mark it as optional are added by usage().
// A repeating positional becomes "DUMP [DUMP ...]", and an option shows just its first flag, so it
// must have at least one.
std::string usage_part(const Argument& arg) {
    if (arg.is_positional()) return arg.repeats() ? arg.metavar + " [" + arg.metavar + " ...]" : arg.metavar;
    std::string part = arg.flags.front();
    if (arg.action == Action::Store) part += " " + arg.metavar;
    if (arg.action == Action::StoreOptional) part += " [" + arg.metavar + "]";
    return part;
}

// Lays `parts` out in lines no wider than `width`, continuation lines
// indented by `indent`; the first line is prefixed by `first_prefix`.
std::vector<std::string> usage_lines(const std::vector<std::string>& parts, size_t indent, int width,
                                     const std::string& first_prefix) {
    // Each part is kept whole, so "-o OUTPUT" is never torn apart at its space. With no parts the
    // result is still one line holding the prefix alone, so callers must test their list for
    // emptiness before they use the lines.
    std::vector<std::string> lines;
    std::string line = first_prefix;
    size_t line_len = first_prefix.size();
    bool line_has_part = false;
    for (const auto& part : parts) {
        // Breaking only after a line has a part keeps an overwide part from leaving a line of bare
        // prefix or indentation behind it.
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

// Tries everything on one line first. If that is too wide, options and positionals are laid out as
// separate blocks, so the positionals start on a line of their own even when they would fit behind
// the last option.
std::string Parser::usage(int width) const {
    int text_width = text_width_of(width);
    std::vector<std::string> optional_parts, positional_parts;

    // Options of one exclusive set that stand next to each other are shown
    // as one bracket: [--quiet | --verbose].
    std::vector<bool> done(arguments_.size(), false);
    for (size_t i = 0; i < arguments_.size(); ++i) {
        const Argument& arg = arguments_[i];
        if (arg.is_positional() || done[i]) continue;
        const std::vector<std::string>* set = nullptr;
        // The search doesn't stop at the first hit, so an argument named in several sets is shown
        // with the last of them.
        for (const auto& candidate : exclusive_)
            if (std::find(candidate.begin(), candidate.end(), arg.dest) != candidate.end()) set = &candidate;
        if (set) {
            std::string joined;
            // Later members of the set are pulled into the bracket at the position of the first
            // one, and marking them done keeps the outer loop from listing them again.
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
    // Hanging the parts under the end of the program name works only while enough room is left to
    // its right. At a text width of 78 the limit is 78 * 3 / 4 = 58 columns; a longer name gets a
    // line to itself, with the parts indented by the 7 columns of "usage: ".
    if (indent <= static_cast<size_t>(text_width) * 3 / 4) {
        if (!optional_parts.empty()) {
            lines = usage_lines(optional_parts, indent, text_width, prefix + prog_ + " ");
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

// Ignores an installed formatter and uses the default style; formatted_help() is the variant that
// honours one.
std::string Parser::help(int width) const { return standard_help(*this, width); }

std::string Parser::formatted_help(int width) const {
    // A formatter may call standard_help() or help() on the parser it receives, but calling
    // formatted_help() on it would lead straight back into the formatter.
    return formatter_ ? formatter_(*this, width) : standard_help(*this, width);
}

namespace {

// One row of a help section. The indent is stored per row because subcommand names sit one step
// deeper than the row above them, and it counts towards the width of the left column.
struct Entry {
    std::string invocation;
    std::string help;
    bool has_help;
    int indent;
};

// Each line of an epilog as it stands when it fits; a longer one keeps its
// head (its indentation and, in a two-column line such as "  3  text", the
// first column and the gap after it) and wraps the rest, continuation lines
// lined up under the start of the rest.
std::string epilog_text(const std::string& epilog, int text_width) {
    std::string text;
    size_t pos = 0;
    // The bound is inclusive so that text without a final line break still yields its last line.
    // Blank lines in the middle are kept, while an empty epilog ends at the break below and gives
    // no text.
    while (pos <= epilog.size()) {
        size_t end = epilog.find('\n', pos);
        if (end == std::string::npos) end = epilog.size();
        const std::string line = epilog.substr(pos, end - pos);
        pos = end + 1;
        if (pos > epilog.size() && line.empty()) break;  // the line break that ends the text
        if (line.size() <= static_cast<size_t>(text_width)) {
            text += line + "\n";
            continue;
        }
        // The search returns npos for a line of nothing but spaces; taking the minimum keeps head
        // within the line, so the substr() calls below stay valid.
        size_t head = std::min(line.find_first_not_of(' '), line.size());
        // A double space counts as a column gap only in the left half of the width; further right
        // it is taken as ordinary spacing. For "  3  an input ..." at width 38, head starts at 2,
        // the gap is found at 3, and head moves to 5, leaving 33 columns for the wrapped text.
        const size_t gap = line.find("  ", head);
        if (gap != std::string::npos && gap < static_cast<size_t>(text_width) / 2)
            head = std::min(line.find_first_not_of(' ', gap), line.size());
        const std::vector<std::string> pieces = wrap(line.substr(head), text_width - static_cast<int>(head));
        for (size_t i = 0; i < pieces.size(); ++i)
            text += (i == 0 ? line.substr(0, head) : std::string(head, ' ')) + pieces[i] + "\n";
    }
    return text;
}

// Unlike the usage line, this lists every flag and repeats the value name after each, as in "-o
// OUTPUT, --output OUTPUT", unless the style turns value names off.
std::string invocation_of(const Argument& arg, const HelpStyle& style) {
    if (arg.is_positional()) return arg.metavar;
    std::string text;
    for (const auto& flag : arg.flags) {
        if (!text.empty()) text += ", ";
        text += flag;
        if (style.metavar_in_entries && arg.action == Action::Store) text += " " + arg.metavar;
        if (style.metavar_in_entries && arg.action == Action::StoreOptional) text += " [" + arg.metavar + "]";
    }
    return text;
}

}  // namespace

std::string standard_help(const Parser& parser, int width, const HelpStyle& style) {
    int text_width = text_width_of(width);

    // Sections in order: positionals (and the subcommand list), options,
    // then the named groups in the order they first appear.
    std::vector<std::pair<std::string, std::vector<Entry>>> sections;
    // Finds a section by title or appends it. The returned reference points into the sections
    // vector, so it must not be held across another call, which may add a section and move the
    // others.
    auto section = [&](const std::string& title) -> std::vector<Entry>& {
        for (auto& [name, entries] : sections)
            if (name == title) return entries;
        sections.emplace_back(title, std::vector<Entry>{});
        return sections.back().second;
    };
    // Creating these two first fixes their place ahead of named groups; if they stay empty, the
    // printing loop skips them.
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
    // The help column follows the longest row plus a gap of two, but is capped so that long
    // invocations can't squeeze the texts. At width 40 with an increment of 2, the cap is at most
    // max(20, 4) = 20, which leaves 38 - 20 = 18 columns for help.
    int max_help_position = std::min(style.max_help_position, std::max(width - 20, style.indent_increment * 2));
    int help_position = std::min(static_cast<int>(longest) + 2, max_help_position);
    int help_width = std::max(text_width - help_position, 11);

    std::string text = parser.usage(width);
    // Testing the reflowed text keeps a description made only of whitespace from leaving a stray
    // blank line.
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
            if (lines.empty()) {
                text += head + "\n";
                continue;
            }
            // Room for the invocation once the indent and the two-space gap are taken off. With
            // help at column 24 and an indent of 2, that is 20 characters; a longer invocation
            // gets its own line and the help starts below it. The value can be negative, hence the
            // signed comparison.
            int action_width = help_position - entry.indent - 2;
            if (static_cast<int>(entry.invocation.size()) <= action_width) {
                // The check above guarantees that head is shorter than help_position, so resize()
                // pads and never cuts.
                head.resize(static_cast<size_t>(help_position), ' ');
                text += head + lines.front() + "\n";
            } else {
                text += head + "\n" + std::string(static_cast<size_t>(help_position), ' ') + lines.front() + "\n";
            }
            for (size_t i = 1; i < lines.size(); ++i)
                text += std::string(static_cast<size_t>(help_position), ' ') + lines[i] + "\n";
        }
    }
    if (!parser.epilog().empty()) text += "\n" + epilog_text(parser.epilog(), text_width);
    return text;
}

}  // namespace kit::cli

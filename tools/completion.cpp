/*
 * Turns a command-line parser into the text of a bash completion script. The parser tree is walked
 * once into flat rows of blank-separated cells, and these are pasted as single-quoted array
 * elements into a fixed shell template, which splits them again each time the user asks for a
 * completion. Row layout and shell code therefore have to change together: the shell picks cells
 * by index and compares contexts as plain text. A name or suggested value that does not fit this
 * format raises kit::Error, so no partial script is returned.
 */
#include "tools/completion.hpp"

#include <algorithm>
#include <vector>

#include "platform/error.hpp"

namespace docgen {

namespace cli = kit::cli;

namespace {

// The names the script holds unquoted inside its table rows.
void check_name(const std::string& text, const std::string& what) {
    // The emptiness test is needed because all_of is true for an empty range, and an empty cell
    // would shift the cells after it. The other characters are refused because the tables give
    // them a meaning: a blank separates cells, a quote ends the row, "," separates choices, "/"
    // joins contexts, "?" marks an optional value and "@" delimits the template's markers.
    bool safe = !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
               c == '.';
    });
    if (!safe)
        throw kit::Error("cannot complete " + what + " '" + text + "': only letters, digits, - _ and . are kept");
}

// The value an argument takes, as the script's tables name it: none, text,
// file, dir or choice:<value>,<value>..., with "?" when it may be left out.
std::string kind_word(const cli::Argument& arg) {
    // A positional is never "none", since the word on the command line is itself the value. For an
    // option, "none" tells the shell code not to treat the next word as its value.
    if (!arg.is_positional() && !arg.takes_value()) return "none";
    std::string word;
    // Suggestions take precedence over the declared value kind, so a path argument with
    // suggestions completes to those alone. Suggestions elf and hex give "choice:elf,hex".
    if (!arg.suggestions.empty()) {
        word = "choice:";
        for (const auto& value : arg.suggestions) {
            check_name(value, "value");
            // The last element is recognised by address, which works only while the loop variable
            // is a reference into the vector. Comparing text instead would drop a comma after an
            // earlier duplicate of the last value.
            word += value + (&value == &arg.suggestions.back() ? "" : ",");
        }
    } else if (arg.names() == cli::ValueKind::Path) {
        word = "file";
    } else if (arg.names() == cli::ValueKind::Directory) {
        word = "dir";
    } else {
        word = "text";
    }
    // The mark goes last because the shell code strips one trailing "?" before it looks at the
    // kind. It also lets a following word that begins with "-" count as an option instead of the
    // value.
    if (arg.action == cli::Action::StoreOptional) word += "?";
    return word;
}

// The table rows of one parser and, depth first, of its subcommands. A
// context is "." for the program itself and the subcommand names joined by
// "/" below it.
struct Tables {
    std::vector<std::string> options;      // "context flag kind sets"
    std::vector<std::string> positionals;  // "context index kind"
    std::vector<std::string> subcommands;  // "context name"
    // Shared by the whole recursion: a program with two sets takes 0 and 1, and the first
    // subcommand that has sets starts at 2.
    int next_set = 0;
};

// Appends one parser's rows to the shared tables, then calls itself for each subcommand with a
// longer context.
void collect(const cli::Parser& parser, const std::string& context, Tables& tables) {
    // Exclusive sets get numbers unique in the whole script.
    std::vector<int> set_numbers;
    // Entry i is the script-wide number of the parser's set i, so both lists must keep the same
    // order.
    for (size_t i = 0; i < parser.exclusive_sets().size(); ++i) set_numbers.push_back(tables.next_set++);

    int position = 0;
    for (const auto& arg : parser.arguments()) {
        std::string kind = kind_word(arg);
        if (arg.is_positional()) {
            // The index counts positionals only, from 0 in each parser. It matches the shell's
            // count, which skips options and their values and restarts when a subcommand is
            // entered.
            tables.positionals.push_back(context + " " + std::to_string(position++) + " " + kind);
            continue;
        }
        std::string sets;
        for (size_t i = 0; i < parser.exclusive_sets().size(); ++i) {
            const auto& set = parser.exclusive_sets()[i];
            // Membership goes by dest, so all spellings of an argument share its sets. An argument
            // in sets 0 and 2 gets "0,2"; once one of its flags is on the line, the shell stops
            // offering options of either set.
            if (std::find(set.begin(), set.end(), arg.dest) != set.end())
                sets += (sets.empty() ? "" : ",") + std::to_string(set_numbers[i]);
        }
        for (const auto& flag : arg.flags) {
            check_name(flag, "option");
            // Each spelling gets its own row, such as ". --out file 0". The "-" fills the fourth
            // cell when there is no set, and the shell tests for exactly that character.
            tables.options.push_back(context + " " + flag + " " + kind + " " + (sets.empty() ? "-" : sets));
        }
    }
    for (const auto& sub : parser.subcommands()) {
        check_name(sub.name, "subcommand");
        tables.subcommands.push_back(context + " " + sub.name);
        // The root's "." is replaced, not extended: subcommand b of a has context "a/b", not
        // "./a/b". The shell builds its context the same way, and a mismatch would find no rows.
        collect(*sub.parser, context == "." ? sub.name : context + "/" + sub.name, tables);
    }
}

// Each row brings its own indentation and line break, so an empty table adds nothing and leaves a
// valid empty array.
std::string rows(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) out += "        '" + line + "'\n";
    return out;
}

// The search resumes behind the inserted text, so a replacement that contains the marker is not
// expanded again. The marker must not be empty, or the loop would never end.
std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
    return text;
}

// The part of every script that reads the tables; "@NAME@" stands for the
// command. Words before the current one are walked from the left: option
// strings (whole, or an unambiguous prefix of a name longer than two
// characters), their values (the next word, or joined by "="), subcommand
// names, which switch to the subcommand's table, and positionals, which
// are counted.
constexpr const char* ENGINE = R"(
# Sets `found` to the table row of option $1 in `context`: the option of
# that name, else the one option whose name (longer than two characters)
# begins with $1; empty when there is none, or several.
_@NAME@_find_option() {
    local row candidate= hits=0
    local -a cells
    found=
    for row in "${options[@]}"; do
        read -r -a cells <<<"$row"
        [[ ${cells[0]} == "$context" ]] || continue
        if [[ ${cells[1]} == "$1" ]]; then
            found=$row
            return
        fi
        if [[ ${#1} -ge 2 && ${#cells[1]} -gt 2 && ${cells[1]} == "$1"* ]]; then
            candidate=$row
            hits=$((hits + 1))
        fi
    done
    if ((hits == 1)); then found=$candidate; fi
}

# Fills COMPREPLY with the values of kind $1 that begin with $2, each with
# $3 in front.
_@NAME@_values() {
    local kind=${1%\?}
    COMPREPLY=()
    case $kind in
    file)
        compopt -o filenames 2>/dev/null || true
        mapfile -t COMPREPLY < <(compgen -f -- "$2")
        ;;
    dir)
        compopt -o filenames 2>/dev/null || true
        mapfile -t COMPREPLY < <(compgen -d -- "$2")
        ;;
    choice:*)
        kind=${kind#choice:}
        mapfile -t COMPREPLY < <(compgen -W "${kind//,/ }" -- "$2")
        ;;
    esac
    if [[ -n $3 && ${#COMPREPLY[@]} -gt 0 ]]; then COMPREPLY=("${COMPREPLY[@]/#/$3}"); fi
}

_@NAME@_complete() {
    local -a options=(
@OPTIONS@    )
    local -a positionals=(
@POSITIONALS@    )
    local -a subcommands=(
@SUBCOMMANDS@    )
    local cur=${COMP_WORDS[COMP_CWORD]} stop=$COMP_CWORD value_of= value_prefix=
    local context=. pending= count=0 given=, i=1 word row found names
    local -a cells

    # A value joined to its option by "=": split into words at the "=" (as
    # bash does by default), or one word.
    if [[ $cur == = && $COMP_CWORD -ge 2 ]]; then
        value_of=${COMP_WORDS[COMP_CWORD - 1]}
        cur=
        stop=$((COMP_CWORD - 1))
    elif [[ $COMP_CWORD -ge 3 && ${COMP_WORDS[COMP_CWORD - 1]} == = ]]; then
        value_of=${COMP_WORDS[COMP_CWORD - 2]}
        stop=$((COMP_CWORD - 2))
    elif [[ $cur == -*=* ]]; then
        value_of=${cur%%=*}
        value_prefix=$value_of=
        cur=${cur#*=}
    fi

    while ((i < stop)); do
        word=${COMP_WORDS[i]}
        i=$((i + 1))
        if [[ -n $pending ]]; then
            # The value of the option before, unless that option's value is
            # optional and this word is an option.
            if [[ $pending != *\? || $word != -* ]]; then
                pending=
                continue
            fi
            pending=
        fi
        if [[ $word == -?* ]]; then
            _@NAME@_find_option "$word"
            [[ -n $found ]] || continue
            read -r -a cells <<<"$found"
            [[ ${cells[3]} == - ]] || given+=${cells[3]},
            [[ ${cells[2]} == none ]] && continue
            if ((i < stop)) && [[ ${COMP_WORDS[i]} == = ]]; then
                i=$((i + 2))
                continue
            fi
            pending=${cells[2]}
            continue
        fi
        found=
        for row in "${subcommands[@]}"; do
            read -r -a cells <<<"$row"
            if [[ ${cells[0]} == "$context" && ${cells[1]} == "$word" ]]; then found=$word; fi
        done
        if [[ -n $found ]]; then
            if [[ $context == . ]]; then context=$found; else context+=/$found; fi
            count=0
            given=,
            pending=
        else
            count=$((count + 1))
        fi
    done

    if [[ -n $value_of ]]; then
        _@NAME@_find_option "$value_of"
        read -r -a cells <<<"$found"
        _@NAME@_values "${cells[2]:-none}" "$cur" "$value_prefix"
        return
    fi
    if [[ -n $pending && ( $pending != *\? || $cur != -* ) ]]; then
        _@NAME@_values "$pending" "$cur" ""
        return
    fi
    if [[ $cur != -* ]]; then
        for row in "${positionals[@]}"; do
            read -r -a cells <<<"$row"
            if [[ ${cells[0]} == "$context" && ${cells[1]} == "$count" ]]; then
                _@NAME@_values "${cells[2]}" "$cur" ""
                return
            fi
        done
        names=
        for row in "${subcommands[@]}"; do
            read -r -a cells <<<"$row"
            [[ ${cells[0]} == "$context" ]] && names+=" ${cells[1]}"
        done
        if [[ -n $names ]]; then
            mapfile -t COMPREPLY < <(compgen -W "$names" -- "$cur")
            return
        fi
    fi
    # Options of the current command, but none of an exclusive set that
    # already has a member on the line.
    names=
    for row in "${options[@]}"; do
        read -r -a cells <<<"$row"
        [[ ${cells[0]} == "$context" ]] || continue
        if [[ ${cells[3]} != - ]]; then
            local set taken=
            for set in ${cells[3]//,/ }; do [[ $given == *,$set,* ]] && taken=1; done
            [[ -n $taken ]] && continue
        fi
        names+=" ${cells[1]}"
    done
    mapfile -t COMPREPLY < <(compgen -W "$names" -- "$cur")
}

complete -F _@NAME@_complete @NAME@
)";

}  // namespace

// The source text goes into the header comment unchecked, so it must not contain a line break.
std::string render_bash_completion(const cli::Parser& parser, const std::string& name, const std::string& source) {
    // The name becomes part of the shell function names as well as the command being completed, so
    // it is checked before anything is built.
    check_name(name, "program");
    Tables tables;
    // The starting context has to be ".", the value the shell code begins with.
    collect(parser, ".", tables);
    std::string script = "# bash completion for " + name + ", made at build time from its command-line parser (" +
                         source + ").\n# Table rows: option rows \"context option value sets\", positional rows" +
                         " \"context index value\",\n# subcommand rows \"context name\"; \".\" is " + name +
                         " itself, a value kind is none, text, file, dir or\n# choice:<value>,... (\"?\" when" +
                         " the value may be left out).\n";
    // For a program called tool this yields _tool_complete and its helpers, so scripts for
    // differently named programs do not overwrite each other's functions. The rows go in
    // afterwards and cannot contain "@", so each later pass meets only the template's own markers.
    std::string engine = replace_all(ENGINE, "@NAME@", name);
    engine = replace_all(engine, "@OPTIONS@", rows(tables.options));
    engine = replace_all(engine, "@POSITIONALS@", rows(tables.positionals));
    engine = replace_all(engine, "@SUBCOMMANDS@", rows(tables.subcommands));
    // The template's raw string starts with a line break, which leaves a blank line between the
    // header and the first function.
    return script + engine;
}

}  // namespace docgen

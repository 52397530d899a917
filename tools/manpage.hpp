// Man pages made from a program's own command-line parser (the tables that
// its --help is rendered from) and a short hand-written part, so that the
// page never drifts from the help.
#pragma once

#include <string>
#include <vector>

#include "cli/cli.hpp"

namespace docgen {

// The page's title line: ".TH <NAME> 1 <date> "<source>" "<manual>"".
struct ManPageInfo {
    std::string name;    // the command as installed, e.g. "sumstamp"
    std::string date;    // e.g. "2026-12-16"
    std::string source;  // e.g. "firmware-kit 1.0.0"
    std::string manual;  // e.g. "Firmware post-build kit"
};

// A hand-written section: its title ("DESCRIPTION", "EXIT STATUS") and its
// roff text.
struct ManSection {
    std::string title;
    std::string body;
};

// Reads the hand-written part: a line "[TITLE]" opens a section and the
// lines up to the next one are its roff text. Lines before the first
// section that begin with ".\"" are comments; any other text there, a
// section given twice, or a missing NAME or DESCRIPTION section is a
// kit::Error naming `file_name`. NAME holds the one-line summary.
std::vector<ManSection> parse_sections(const std::string& text, const std::string& file_name);

// The whole page: NAME, SYNOPSIS (the usage of the program and of each
// subcommand), DESCRIPTION (the parser's description, then the hand-written
// text), OPTIONS (every entry of the help, in the help's sections, and the
// epilog), COMMANDS (each subcommand's help, options and epilog), then the
// other hand-written sections in their order. Every generated text line stays within 80
// bytes.
std::string render_manpage(const kit::cli::Parser& parser, const ManPageInfo& info,
                           const std::vector<ManSection>& sections);

// Plain text as roff text: backslashes as "\e", hyphen-minus as "\-".
std::string roff_escape(const std::string& text);

}  // namespace docgen

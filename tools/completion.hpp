// Bash completion scripts made from a program's own command-line parser:
// its options (every option string, long forms written out), the values
// they take (file names for paths, directory names for directories, the
// suggested values), its positionals, subcommands and exclusive sets.
#pragma once

#include <string>

#include "cli/cli.hpp"

namespace docgen {

// A bash script that defines the completion function "_<name>_complete"
// and registers it for the command `name`. `source` names the generator's
// origin in the script's heading ("firmware-kit 1.0.0"). Option strings and
// subcommand names and suggested values with characters other than letters,
// digits, "-", "_" and "." are a kit::Error: they are written into the
// script.
std::string render_bash_completion(const kit::cli::Parser& parser, const std::string& name, const std::string& source);

}  // namespace docgen

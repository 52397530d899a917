// The kit's programs as the build-time generators see them: the command
// name of each and a way to get its own command-line parser, the one its
// --help and its parsing use.
#pragma once

#include <functional>
#include <string>

#include "cli/cli.hpp"

namespace docgen {

// Called with a program's parser, which lives only for the call.
using ParserUse = std::function<void(const kit::cli::Parser&)>;

struct Program {
    const char* name;                           // the command, as installed
    void (*with_parser)(const ParserUse& use);  // builds the parser and hands it to `use`
};

// The program of that name; a kit::Error names the known ones otherwise.
const Program& find_program(const std::string& name);

}  // namespace docgen

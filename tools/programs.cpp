#include "tools/programs.hpp"

#include <array>

#include "platform/error.hpp"
#include "sumstamp/main.hpp"

namespace docgen {

namespace {

// One line per program: a new program of the kit is one more line here and
// one more name in KIT_PROGRAMS of the top-level CMakeLists.
const std::array<Program, 1> PROGRAMS = {{
    {"sumstamp", [](const ParserUse& use) { use(sumstamp::build_parser()); }},
}};

}  // namespace

std::span<const Program> programs() { return PROGRAMS; }

const Program& find_program(const std::string& name) {
    std::string known;
    for (const auto& program : PROGRAMS) {
        if (program.name == name) return program;
        known += std::string(known.empty() ? "" : ", ") + program.name;
    }
    throw kit::Error("unknown program '" + name + "' (known: " + known + ")");
}

}  // namespace docgen

#include "tools/programs.hpp"

#include <array>

#include "ccfgcut/ccfgcut.hpp"
#include "imagewright/imagewright_app.hpp"
#include "platform/error.hpp"
#include "sumstamp/main.hpp"
#include "tracedump/tracedump.hpp"

namespace docgen {

namespace {

// One line per program: a new program of the kit is one more line here and
// one more name in KIT_PROGRAMS of the top-level CMakeLists.
const std::array<Program, 4> PROGRAMS = {{
    {"imagewright",
     [](const ParserUse& use) {
         imagewright::Options options;
         use(imagewright::build_parser(options));
     }},
    {"tracedump",
     [](const ParserUse& use) {
         tracedump::Options options;
         use(tracedump::build_cli(options));
     }},
    {"sumstamp",
     [](const ParserUse& use) {
         sumstamp::Options options;
         use(sumstamp::build_parser(options));
     }},
    {"ccfgcut",
     [](const ParserUse& use) {
         ccfgcut::Options options;
         use(ccfgcut::build_parser(options));
     }},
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

#include "tools/programs.hpp"

#include "ccfgcut/ccfgcut.hpp"
#include "imagewright/imagewright_app.hpp"
#include "oadtool/oadtool.hpp"
#include "platform/error.hpp"
#include "sumstamp/sumstamp.hpp"
#include "tracedump/tracedump.hpp"

namespace docgen {

namespace {

// Builds a program's parser over an options struct that lives for the call.
template <class Options, kit::cli::Parser (*build)(Options&)>
void with(const ParserUse& use) {
    Options options;
    use(build(options));
}

// One line per program: a new program of the kit is one more line here, one
// more name in KIT_PROGRAMS of the top-level CMakeLists, its
// man/<program>.roff and its guide docs/<program>.md, which the page names.
const Program PROGRAMS[] = {
    {"imagewright", with<imagewright::Options, imagewright::build_parser>},
    {"oadtool", with<oadtool::Options, oadtool::build_parser>},
    {"tracedump", with<tracedump::Options, tracedump::build_parser>},
    {"sumstamp", with<sumstamp::Options, sumstamp::build_parser>},
    {"ccfgcut", with<ccfgcut::Options, ccfgcut::build_parser>},
};

}  // namespace

const Program& find_program(const std::string& name) {
    std::string known;
    for (const auto& program : PROGRAMS) {
        if (program.name == name) return program;
        known += std::string(known.empty() ? "" : ", ") + program.name;
    }
    throw kit::Error("unknown program '" + name + "' (known: " + known + ")");
}

}  // namespace docgen

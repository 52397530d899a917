// kit_docgen: the build-time generator of the kit's man pages and bash
// completion scripts. It links the programs' libraries and asks each
// program for its own command-line parser, so both stay true to --help.
// Not installed; the build runs it.
//
//   kit_docgen man PROGRAM PART.roff DATE OUTPUT   the man page
//   kit_docgen bash PROGRAM OUTPUT                 the completion script
#include <string>
#include <vector>

#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "tools/kit_version.hpp"
#include "tools/completion.hpp"
#include "tools/manpage.hpp"
#include "tools/programs.hpp"

namespace {

const char* const USAGE =
    "usage: kit_docgen man PROGRAM PART.roff DATE OUTPUT\n"
    "       kit_docgen bash PROGRAM OUTPUT\n";

int run(const std::vector<std::string>& args) {
    const std::string source = std::string(kit::KIT_PACKAGE) + " " + kit::KIT_VERSION;
    std::string text;
    std::string output;
    if (args.size() == 5 && args[0] == "man") {
        auto sections = docgen::parse_sections(kit::read_text_file(args[2]), args[2]);
        docgen::ManPageInfo info{args[1], args[3], source, "Firmware post-build kit"};
        docgen::find_program(args[1]).with_parser(
            [&](const kit::cli::Parser& parser) { text = docgen::render_manpage(parser, info, sections); });
        output = args[4];
    } else if (args.size() == 3 && args[0] == "bash") {
        docgen::find_program(args[1]).with_parser(
            [&](const kit::cli::Parser& parser) { text = docgen::render_bash_completion(parser, args[1], source); });
        output = args[2];
    } else {
        throw kit::Exit{2, "", USAGE};
    }
    kit::write_file(output, text);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return kit::run_main("kit_docgen", [&] { return run(args); });
}

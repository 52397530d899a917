// Program entry of sumstamp. Started without any argument it shows the
// top-level help on standard error and ends with status 0.
#include "platform/entry.hpp"
#include "platform/error.hpp"
#include "sumstamp/sumstamp.hpp"

int kit::program_main(const std::vector<std::string>& args) {
    return kit::run_main("sumstamp", [&] {
        if (args.empty()) {
            sumstamp::Options unused;
            throw kit::Exit{0, "", sumstamp::build_parser(unused).formatted_help(kit::cli::terminal_width())};
        }
        return sumstamp::run(args);
    });
}

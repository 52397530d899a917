/*
 * Runs oadtool::run on the arguments inside kit::run_main.
 */
#include "oadtool/oadtool.hpp"
#include "platform/entry.hpp"
#include "platform/error.hpp"

int kit::program_main(const std::vector<std::string>& args) {
    return kit::run_main("oadtool", [&] { return oadtool::run(args); });
}

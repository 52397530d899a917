/*
 * Passes the arguments to tracedump::run inside kit::run_main and returns its status.
 */
#include "platform/entry.hpp"
#include "platform/error.hpp"
#include "tracedump/tracedump.hpp"

int kit::program_main(const std::vector<std::string>& args) {
    return kit::run_main("tracedump", [&] { return tracedump::run(args); });
}

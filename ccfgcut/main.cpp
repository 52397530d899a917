/*
 * Passes the command line to ccfgcut::run inside kit::run_main.
 */
#include <string>
#include <vector>

#include "ccfgcut/ccfgcut.hpp"
#include "platform/error.hpp"

int main(int argc, char** argv) {
    // With argc 0, skipping argv[0] would reverse the range.
    return kit::run_main(
        "ccfgcut", [&] { return ccfgcut::run(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc)); });
}

#include <string>
#include <vector>

#include "oadtool/oadtool.hpp"
#include "platform/error.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return kit::run_main("oadtool", [&] { return oadtool::run(args); });
}

#include <string>
#include <vector>

#include "platform/error.hpp"
#include "tracedump/tracedump.hpp"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return kit::run_main("tracedump", [&] { return tracedump::parse_and_process_input_arguments(args); });
}

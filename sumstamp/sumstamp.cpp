// Program entry of sumstamp. Started without any argument it shows the
// top-level help on standard error and ends with status 0.
#include <string>
#include <vector>

#include "sumstamp/main.hpp"
#include "platform/error.hpp"
#include "sumstamp/util/heap_tuning.hpp"

int main(int argc, char** argv) {
    sumstamp::tune_heap_for_large_images();
    return kit::run_main("sumstamp", [&] {
        if (argc <= 1) {
            sumstamp::Options unused;
            throw kit::Exit{0, "", sumstamp::build_parser(unused).formatted_help(kit::cli::terminal_width())};
        }
        std::vector<std::string> args(argv + 1, argv + argc);
        sumstamp::app(args);
        return 0;
    });
}

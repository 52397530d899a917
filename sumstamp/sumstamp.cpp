// Program entry of sumstamp. Started without any argument it shows the
// top-level help on standard error and ends with status 0.
#include <string>
#include <vector>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "main.hpp"
#include "platform/error.hpp"

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // LIEF copies an image several times while it parses it. Served from the
    // heap instead of fresh mappings, freed copies are reused without new
    // page faults: about a sixth less time on a 5 MB image.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
    return kit::run_main("sumstamp", [&] {
        if (argc <= 1) {
            throw kit::Exit{0, "", sumstamp::build_parser().formatted_help(kit::cli::terminal_width())};
        }
        std::vector<std::string> args(argv + 1, argv + argc);
        sumstamp::app(args);
        return 0;
    });
}

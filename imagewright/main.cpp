/*
 * Passes the arguments to imagewright::run and returns what kit::run_main answers.
 */
#include "imagewright/imagewright_app.hpp"
#include "platform/entry.hpp"
#include "platform/error.hpp"

int kit::program_main(const std::vector<std::string>& args) {
    return kit::run_main("imagewright", [&] { return imagewright::run(args); });
}

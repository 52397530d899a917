/*
 * Installs the signal clean-up before program_main, which gets the arguments without the program
 * name.
 */
#include "platform/entry.hpp"
#include "platform/fileio.hpp"

int main(int argc, char** argv) {
    kit::clean_up_outputs_on_interrupt();
    return kit::program_main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}

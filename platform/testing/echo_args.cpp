// A helper program for the tests of child processes on Windows: writes the
// arguments it received after the first, each followed by a NUL byte, to the
// file that the first one names. It takes them through the kit's own entry,
// so what it writes is what a program of the kit would see.
#include <cstdio>

#include "platform/entry.hpp"
#include "platform/fileio.hpp"

int kit::program_main(const std::vector<std::string>& args) {
    if (args.empty()) return 2;
    std::string record;
    for (size_t i = 1; i < args.size(); ++i) record += args[i] + '\0';
    kit::write_file(args[0], record);
    return static_cast<int>(args.size() - 1);
}

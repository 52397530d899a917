// A helper program for the tests of children fed through pipes on Windows.
// Its first argument says what it does:
//   copy      copies its standard input to its standard output, byte for byte
//   exit N    exits with status N without reading anything
//   endless   writes to its standard output without end, ignoring failures
//   sleep     sleeps for ever
// The kit's entry makes its standard streams binary.
#include <windows.h>

#include <cstdio>
#include <string>

#include "platform/entry.hpp"

int kit::program_main(const std::vector<std::string>& args) {
    if (args.size() == 1 && args[0] == "copy") {
        char buffer[4096];
        for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, stdin)) > 0;)
            if (std::fwrite(buffer, 1, got, stdout) != got) return 1;
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (args.size() == 2 && args[0] == "exit") return std::stoi(args[1]);
    if (args.size() == 1 && args[0] == "endless") {
        const std::string line(1024, 'y');
        for (;;) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
            std::clearerr(stdout);
        }
    }
    if (args.size() == 1 && args[0] == "sleep") {
        for (;;) Sleep(INFINITE);
    }
    return 2;
}

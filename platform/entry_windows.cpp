// Windows entry: wmain (linked with -municode) receives the arguments as
// UTF-16, whatever the ANSI code page, and they are passed on as UTF-8.
#include <cstdio>
#include <fcntl.h>
#include <io.h>

#include "platform/entry.hpp"
#include "platform/fileio.hpp"
#include "platform/system_windows.hpp"

int wmain(int argc, wchar_t** argv) {
    // Bytes in and out unchanged: text mode would turn "\n" into "\r\n" on
    // output and end input at a ^Z byte.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    // A console shows the UTF-8 of paths and messages as such for the run.
    const UINT console_page = GetConsoleOutputCP();
    if (console_page != 0) SetConsoleOutputCP(CP_UTF8);

    kit::clean_up_outputs_on_interrupt();

    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(kit::narrow(argv[i]));
    const int status = kit::program_main(args);

    if (console_page != 0) SetConsoleOutputCP(console_page);
    return status;
}

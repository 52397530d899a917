#include <initializer_list>
#include <windows.h>

#include "platform/terminal.hpp"

namespace kit {

// A console's width is that of its window, not of its (often far wider)
// screen buffer.
int terminal_columns() {
    for (DWORD stream : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        CONSOLE_SCREEN_BUFFER_INFO info{};
        if (GetConsoleScreenBufferInfo(GetStdHandle(stream), &info)) {
            const int columns = info.srWindow.Right - info.srWindow.Left + 1;
            if (columns > 0) return columns;
        }
    }
    return 0;
}

bool standard_output_is_terminal() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace kit

/*
 * Asks the kernel for the window size of standard output, then standard error, and takes the first
 * terminal reporting a nonzero width.
 */
#include <initializer_list>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/terminal.hpp"

namespace kit {

int terminal_columns() {
    for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        winsize size{};
        if (isatty(fd) && ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    }
    return 0;
}

bool standard_output_is_terminal() { return isatty(STDOUT_FILENO) != 0; }

}  // namespace kit

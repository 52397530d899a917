// The program entry that every program of the kit shares. The platform
// defines the system's own entry (main, or wmain on Windows), makes the
// standard streams binary and hands the program its arguments as UTF-8
// text; the program defines program_main.
#pragma once

#include <string>
#include <vector>

namespace kit {

// The program's run: `args` are the command-line arguments after the program
// name, in UTF-8; the result is the exit status.
int program_main(const std::vector<std::string>& args);

}  // namespace kit

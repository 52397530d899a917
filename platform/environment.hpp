// The program's environment variables, as UTF-8 text on every system.
#pragma once

#include <optional>
#include <string>

namespace kit {

// The value of the environment variable `name`; none when it is not set. A
// variable set to the empty text is there, with an empty value. On Windows
// the value is read in UTF-16 and given as UTF-8, as the program's arguments
// are, rather than through the ANSI code page.
std::optional<std::string> environment_variable(const std::string& name);

}  // namespace kit

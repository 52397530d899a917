/*
 * Answers lookups from the C library's environment.
 */
#include <cstdlib>

#include "platform/environment.hpp"

namespace kit {

std::optional<std::string> environment_variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    if (!value) return std::nullopt;
    // Copied, as a later setenv may invalidate the pointer.
    return std::string(value);
}

}  // namespace kit

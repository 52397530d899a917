/*
 * Plain byte search: case counts, and an empty part always matches.
 */
#include "platform/paths.hpp"

namespace kit {

bool file_name_contains(const std::string& name, const std::string& part) {
    return name.find(part) != std::string::npos;
}

}  // namespace kit

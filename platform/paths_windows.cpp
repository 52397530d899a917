#include <algorithm>

#include "platform/paths.hpp"

namespace kit {

namespace {

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

// Windows file systems match names without regard to case; for the ASCII
// parts that the programs look for, folding ASCII letters is that rule.
bool file_name_contains(const std::string& name, const std::string& part) {
    return std::search(name.begin(), name.end(), part.begin(), part.end(),
                       [](char a, char b) { return lower_ascii(a) == lower_ascii(b); }) != name.end();
}

}  // namespace kit

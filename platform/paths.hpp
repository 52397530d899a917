// Paths as the kit holds them: UTF-8 text, whatever the system's own form
// (bytes on Linux, UTF-16 on Windows). Every std::filesystem::path made from
// a path text goes through path_from_utf8, and every path shown or passed on
// comes back through utf8_of, so that non-ASCII names survive on Windows,
// where the plain std::string forms would go through the ANSI code page.
#pragma once

#include <filesystem>
#include <string>

namespace kit {

// The system's own path separator: '/', or '\\' on Windows.
inline constexpr char PATH_SEPARATOR = static_cast<char>(std::filesystem::path::preferred_separator);

// Whether `c` separates the steps of a path: '/' everywhere, and '\\' too on
// Windows.
inline constexpr bool is_path_separator(char c) { return c == '/' || c == PATH_SEPARATOR; }

// Whether the file name `name` contains `part`, compared as the system
// compares file names: exactly on Linux, ignoring the case of ASCII letters
// on Windows.
bool file_name_contains(const std::string& name, const std::string& part);

inline std::filesystem::path path_from_utf8(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace kit

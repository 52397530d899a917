// What the Windows parts of the platform share: UTF-8 and UTF-16 text, and
// the C library's error numbers for the system's error codes. Included by the
// *_windows.cpp files alone.
#pragma once

#include <string>
#include <windows.h>

namespace kit {

// UTF-8 to UTF-16 and back; bytes that are not UTF-8 become U+FFFD.
std::wstring widen(const std::string& text);
std::string narrow(const std::wstring& text);

// The errno value for a GetLastError() code, so that messages give the same
// reasons as on Linux ("No such file or directory", "Permission denied");
// EIO for codes without a counterpart.
int errno_from_system_error(DWORD error);

// The reason to show for a GetLastError() code: the C library's text of its
// errno counterpart, as on Linux, or for a code without one the code itself
// ("Windows error 1455"), rather than a vague "Input/output error".
std::string system_error_reason(DWORD error);

}  // namespace kit

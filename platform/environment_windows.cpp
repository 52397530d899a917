// Read from the process's own environment block in UTF-16: the C library's
// copy (getenv) holds the ANSI code page's form of each value.
#include "platform/environment.hpp"
#include "platform/system_windows.hpp"

namespace kit {

std::optional<std::string> environment_variable(const std::string& name) {
    const std::wstring wide_name = widen(name);
    std::wstring value(64, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
        // 0 is both "not set" and "set to the empty text"; the error code
        // tells them apart.
        if (length == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (length < value.size()) {
            value.resize(length);
            return narrow(value);
        }
        value.resize(length);  // too small: `length` counts the terminating zero
    }
}

}  // namespace kit

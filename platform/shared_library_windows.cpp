// A path with a directory is loaded with that directory searched first for
// the DLLs the library itself needs, as a module installed in its own folder
// expects.
#include <filesystem>

#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/paths.hpp"
#include "platform/shared_library.hpp"
#include "platform/system_windows.hpp"

namespace kit {

SharedLibrary::SharedLibrary(const std::string& path, const std::string& what) {
    const bool has_directory = path.find_first_of("/\\") != std::string::npos;
    // The altered search order needs an absolute path.
    std::error_code error;
    std::filesystem::path file = path_from_utf8(path).make_preferred();
    if (has_directory) file = std::filesystem::absolute(file, error);
    const std::wstring wide = file.wstring();
    HMODULE module = LoadLibraryExW(wide.c_str(), nullptr, has_directory ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
    if (!module) {
        throw Error("cannot load " + what + " '" + path + "': " + system_error_reason(GetLastError()));
    }
    handle_ = module;
}

SharedLibrary::~SharedLibrary() { FreeLibrary(static_cast<HMODULE>(handle_)); }

SharedLibrary::Function SharedLibrary::function(const char* name) const {
    return reinterpret_cast<Function>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace kit

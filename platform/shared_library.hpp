// A shared library loaded at run time (a plug-in module such as a PKCS #11
// token's driver): dlopen on Linux, LoadLibraryExW on Windows.
#pragma once

#include <string>

namespace kit {

class SharedLibrary {
public:
    // A function of the library, to be cast to its real type by the caller.
    using Function = void (*)();

    // Loads the library at `path` (UTF-8). A name without a directory is
    // looked for where the system looks for libraries. Throws kit::Error
    // "cannot load <what> '<path>': <system reason>" when it cannot be loaded.
    SharedLibrary(const std::string& path, const std::string& what);
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // The exported function `name`; nullptr when the library has none.
    Function function(const char* name) const;

private:
    void* handle_ = nullptr;
};

}  // namespace kit

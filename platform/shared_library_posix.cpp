#include <dlfcn.h>

#include "platform/error.hpp"
#include "platform/shared_library.hpp"

namespace kit {

SharedLibrary::SharedLibrary(const std::string& path, const std::string& what) {
    // RTLD_LOCAL keeps the module's symbols to itself, so that a module built
    // against another OpenSSL than the kit's does not take the kit's.
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* reason = dlerror();
        throw Error("cannot load " + what + " '" + path + "': " + (reason ? reason : "unknown reason"));
    }
}

SharedLibrary::~SharedLibrary() { dlclose(handle_); }

SharedLibrary::Function SharedLibrary::function(const char* name) const {
    dlerror();
    return reinterpret_cast<Function>(dlsym(handle_, name));
}

}  // namespace kit

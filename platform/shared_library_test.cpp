// Libraries loaded at run time: the system's C library (its own name on
// each system) and its functions, and the message for a library that is
// not there.
#include "platform/shared_library.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/error.hpp"

namespace {

#ifdef _WIN32
const char* const C_LIBRARY = "msvcrt.dll";
const char* const MISSING = "C:\\no-such-folder\\module.dll";
#else
const char* const C_LIBRARY = "libc.so.6";
const char* const MISSING = "/no-such-folder/module.so";
#endif

TEST(SharedLibrary, GivesTheFunctionsItExports) {
    const kit::SharedLibrary library(C_LIBRARY, "library");
    using Strlen = size_t (*)(const char*);
    const auto length = reinterpret_cast<Strlen>(library.function("strlen"));
    ASSERT_NE(length, nullptr);
    EXPECT_EQ(length("four"), 4u);
    EXPECT_EQ(library.function("no_such_function_anywhere"), nullptr);
}

TEST(SharedLibrary, AMissingLibraryIsOneMessageNamingIt) {
    try {
        const kit::SharedLibrary library(MISSING, "PKCS#11 module");
        FAIL() << "loaded";
    } catch (const kit::Error& error) {
        const std::string start = std::string("cannot load PKCS#11 module '") + MISSING + "': ";
        EXPECT_EQ(std::string(error.what()).substr(0, start.size()), start) << error.what();
        EXPECT_GT(std::strlen(error.what()), start.size());
    }
}

}  // namespace

// Libraries loaded at run time: the system's C library (its own name on
// each system) and its functions, and the message for a library that is
// not there.
#include "platform/shared_library.hpp"

#include <gtest/gtest.h>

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
        // The system's reason follows: the loader's text on Linux, the C
        // library's text for the error code on Windows.
        const std::string text = error.what();
        const std::string start = std::string("cannot load PKCS#11 module '") + MISSING + "': ";
        EXPECT_EQ(text.substr(0, start.size()), start) << text;
        EXPECT_TRUE(text.ends_with("No such file or directory")) << text;
    }
}

}  // namespace

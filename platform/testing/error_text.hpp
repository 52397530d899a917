// The message of the kit::Error a call throws, for tests that compare error
// texts whole.
#pragma once

#include <functional>
#include <string>

#include "platform/error.hpp"

namespace kit::testing {

// Runs `body` and returns the message of the kit::Error it throws, or
// "(no error)" when it returns normally, so a missing error shows in the
// comparison as plainly as a wrong one.
inline std::string error_text(const std::function<void()>& body) {
    try {
        body();
    } catch (const kit::Error& error) {
        return error.what();
    }
    return "(no error)";
}

}  // namespace kit::testing

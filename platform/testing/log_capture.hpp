// Captures the process-wide log for a module test.
#pragma once

#include <cstdio>
#include <string>

#include "platform/log.hpp"

namespace kit::testing {

// Routes the process-wide log into a temporary file as "LEVEL:root:msg"
// lines for the life of the object.
class LogCapture {
public:
    explicit LogCapture(kit::log::Level threshold = kit::log::Level::Info) : file_(std::tmpfile()) {
        auto& log = kit::log::root();
        log.set_stream(file_);
        log.set_format(kit::log::root_line);
        log.set_threshold(threshold);
    }
    ~LogCapture() {
        kit::log::root().set_stream(stderr);
        std::fclose(file_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Everything logged so far.
    std::string text() const {
        std::fflush(file_);
        std::rewind(file_);
        std::string out;
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file_)) > 0) out.append(buffer, got);
        std::fseek(file_, 0, SEEK_END);
        return out;
    }

private:
    std::FILE* file_;
};

}  // namespace kit::testing

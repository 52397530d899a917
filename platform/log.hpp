// A small process-wide logger: levels, a threshold, a replaceable line
// format, lines written to standard error (or a test's stream).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <functional>
#include <string>

// The printf dialect of the C library the kit is built with: "printf" where
// it is the system's own, "gnu_printf" on Windows, whose build uses the
// C99-conforming printf of mingw-w64 rather than msvcrt's (set by CMake).
#ifndef KIT_PRINTF_FORMAT
#define KIT_PRINTF_FORMAT printf
#endif

namespace kit::log {

enum class Level { Debug = 10, Info = 20, Warning = 30, Error = 40 };

// "DEBUG", "INFO", "WARNING", "ERROR".
const char* level_name(Level level);

// Builds one line (without its line break) from a level and a message.
using LineFormat = std::function<std::string(Level, const std::string&)>;

// "LEVEL:root:message".
std::string root_line(Level level, const std::string& message);
// "YYYY-mm-dd HH:MM:SS - message", local time to the second.
std::string timestamp_line(Level level, const std::string& message);

class Logger {
public:
    void set_threshold(Level level) { threshold_ = level; }
    Level threshold() const { return threshold_; }
    void set_format(LineFormat format) { format_ = std::move(format); }
    void set_stream(std::FILE* stream) { stream_ = stream; }

    bool enabled(Level level) const { return static_cast<int>(level) >= static_cast<int>(threshold_); }
    void write(Level level, const std::string& message);

    void debug(const std::string& message) { write(Level::Debug, message); }
    void info(const std::string& message) { write(Level::Info, message); }
    void warning(const std::string& message) { write(Level::Warning, message); }
    void error(const std::string& message) { write(Level::Error, message); }

private:
    Level threshold_ = Level::Warning;
    LineFormat format_ = root_line;
    std::FILE* stream_ = stderr;
};

// The process-wide logger.
Logger& root();

// printf-style formatting into a std::string.
std::string format(const char* fmt, ...) __attribute__((format(KIT_PRINTF_FORMAT, 1, 2)));
std::string vformat(const char* fmt, va_list args);

}  // namespace kit::log

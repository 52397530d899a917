/*
 * Turns a level and a message into one line of text and sends it to a stream. A message meets the
 * threshold first, then the replaceable line format, and goes out in a single write with its line
 * break added. The printf-style helpers stand apart from this path and just build strings.
 */
#include "platform/log.hpp"

#include <ctime>
#include <vector>

#include "platform/clock.hpp"

namespace kit::log {

const char* level_name(Level level) {
    switch (level) {
    case Level::Debug:
        return "DEBUG";
    case Level::Info:
        return "INFO";
    case Level::Warning:
        return "WARNING";
    case Level::Error:
        return "ERROR";
    }
    return "LOG";
}

std::string root_line(Level level, const std::string& message) {
    return std::string(level_name(level)) + ":root:" + message;
}

std::string timestamp_line(Level, const std::string& message) {
    std::time_t now = std::time(nullptr);
    const std::tm local = local_time(now);
    char stamp[32];
    size_t n = std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    return std::string(stamp, n) + " - " + message;
}

void Logger::write(Level level, const std::string& message) {
    if (!enabled(level)) return;
    std::string line = format_(level, message);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stream_);
    // Flushed per line, so the text is out even if the process dies right after.
    std::fflush(stream_);
}

Logger& root() {
    static Logger logger;
    return logger;
}

std::string vformat(const char* fmt, va_list args) {
    va_list copy;
    va_copy(copy, args);
    // Measuring uses up a va_list, so it runs on the copy and `args` stays fresh for the second
    // pass.
    int needed = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    // Negative means a formatting error, zero an empty text; both give "".
    if (needed <= 0) return {};
    std::vector<char> buffer(static_cast<size_t>(needed) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
    return std::string(buffer.data(), static_cast<size_t>(needed));
}

std::string format(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    std::string text = vformat(fmt, args);
    va_end(args);
    return text;
}

}  // namespace kit::log

/*
 * Checks the logger's threshold and line formats and the printf helper, catching the log output in
 * memory. The loggers are local to their tests, so the process-wide one is left alone.
 */
#include "platform/log.hpp"

#include <gtest/gtest.h>
#include <regex>

namespace {

// Gives what one write put out, or "" when the threshold held it back. The logger still points at
// the closed stream afterwards, so its next write has to come through here again.
std::string capture(kit::log::Logger& logger, kit::log::Level level, const std::string& message) {
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* stream = open_memstream(&buffer, &size);
    logger.set_stream(stream);
    logger.write(level, message);
    // Closing brings `buffer` and `size` up to date; the buffer then belongs to the caller.
    std::fclose(stream);
    std::string text(buffer, size);
    free(buffer);
    return text;
}

TEST(Log, RootLinesAndThreshold) {
    kit::log::Logger logger;
    logger.set_threshold(kit::log::Level::Info);
    EXPECT_EQ(capture(logger, kit::log::Level::Warning, "No CRC was inserted into file"),
              "WARNING:root:No CRC was inserted into file\n");
    EXPECT_EQ(capture(logger, kit::log::Level::Debug, "hidden"), "");
    logger.set_threshold(kit::log::Level::Error);
    EXPECT_EQ(capture(logger, kit::log::Level::Info, "hidden"), "");
    EXPECT_EQ(capture(logger, kit::log::Level::Error, "shown"), "ERROR:root:shown\n");
}

TEST(Log, TimestampLines) {
    kit::log::Logger logger;
    logger.set_threshold(kit::log::Level::Debug);
    logger.set_format(kit::log::timestamp_line);
    std::string line = capture(logger, kit::log::Level::Info, "Parsing general structure");
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d - Parsing general structure\n)")))
        << line;
}

TEST(Log, PrintfFormats) {
    EXPECT_EQ(kit::log::format("%08x", 0x1234u), "00001234");
    EXPECT_EQ(kit::log::format("%s=%d", "n", -3), "n=-3");
}

}  // namespace

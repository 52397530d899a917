/*
 * Drives one cursor past the end of its bytes in two ways: caught, to compare the exception's
 * fields and text and the unmoved cursor, and escaping through kit::run_main, to compare the exit
 * status and standard error.
 */
#include "platform/bytes.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "platform/error.hpp"

namespace {

// Runs `body` through kit::run_main with standard error sent to a temporary
// file; answers the exit status and what was written there.
std::pair<int, std::string> run_main_capturing_stderr(const std::function<int()>& body) {
    // Flushed before the descriptor is swapped, so that text already buffered does not end up in
    // the capture.
    std::fflush(stderr);
    std::FILE* capture = std::tmpfile();
    const int saved = dup(STDERR_FILENO);
    dup2(fileno(capture), STDERR_FILENO);
    const int status = kit::run_main("tool", body);
    // Flushed while the descriptor still leads to the temporary file; later, the text would go to
    // the restored standard error.
    std::fflush(stderr);
    dup2(saved, STDERR_FILENO);
    close(saved);
    std::string text;
    // Both descriptors share one file offset, which the writes left at the end.
    std::rewind(capture);
    char buffer[512];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, capture)) > 0) text.append(buffer, got);
    std::fclose(capture);
    return {status, text};
}

TEST(ByteCursor, AShortReadLeavesTheCursorAndSaysWhere) {
    const uint8_t bytes[] = {0x34, 0x12, 0xAA, 0xBB, 0xCC};
    kit::ByteCursor cursor(bytes);
    EXPECT_EQ(cursor.u16(), 0x1234);
    try {
        cursor.u32();
        FAIL() << "no short read";
    } catch (const kit::ByteCursor::ShortRead& shortage) {
        EXPECT_EQ(shortage.offset, 2u);
        EXPECT_EQ(shortage.wanted, 4u);
        EXPECT_EQ(shortage.status(), 1);
        EXPECT_STREQ(shortage.what(), "cannot read 4 bytes at offset 2: the data ends before them");
    }
    EXPECT_EQ(cursor.offset(), 2u);
    // The three bytes left read as 0xCCBBAA, so the failed u32 consumed none of them.
    EXPECT_EQ(cursor.read_le(3), 0xCCBBAAu);
}

TEST(ByteCursor, AShortReadThatEscapesEndsTheProgramWithStatus1) {
    auto [status, err] = run_main_capturing_stderr([] {
        const uint8_t bytes[] = {1, 2};
        kit::ByteCursor cursor(bytes);
        return static_cast<int>(cursor.u64());
    });
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err, "cannot read 8 bytes at offset 0: the data ends before them\n");
}

}  // namespace

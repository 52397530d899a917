#include "platform/fileio.hpp"

#include <gtest/gtest.h>

#include "platform/error.hpp"
#include "platform/testing/run_program.hpp"

namespace {

using kit::testing::TempDir;

TEST(FileIo, WriteThenReadBack) {
    TempDir dir;
    kit::write_file(dir.file("a.bin"), std::string("\x01\x02\x03", 3));
    EXPECT_EQ(kit::read_file(dir.file("a.bin")), (std::vector<uint8_t>{1, 2, 3}));
}

TEST(FileIo, FailuresNameThePathAndTheReason) {
    TempDir dir;
    try {
        kit::read_file(dir.file("missing"));
        FAIL();
    } catch (const kit::Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot open '" + dir.file("missing") + "': No such file or directory");
    }
    try {
        kit::read_file(dir.path());
        FAIL();
    } catch (const kit::Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read '" + dir.path() + "': Is a directory");
    }
    try {
        kit::write_file("/dev/full", std::string("x"));
        FAIL();
    } catch (const kit::Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot write '/dev/full': No space left on device");
    }
    EXPECT_THROW(kit::write_file(dir.file("no/such/dir"), std::string("x")), kit::Error);
}

TEST(FileIo, EndlessInputsStopAtTheLimit) {
    const size_t limit = size_t{4} << 20;
    try {
        kit::read_file("/dev/zero", limit);
        FAIL();
    } catch (const kit::Error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot read '/dev/zero': it holds more than 4 MiB");
    }
    std::FILE* zero = std::fopen("/dev/zero", "rb");
    ASSERT_NE(zero, nullptr);
    EXPECT_THROW(kit::read_stream(zero, "-", limit), kit::Error);
    std::fclose(zero);

    TempDir dir;
    kit::write_file(dir.file("big"), std::string(limit + 1, 'x'));
    EXPECT_THROW(kit::read_file(dir.file("big"), limit), kit::Error);
    kit::write_file(dir.file("fits"), std::string(limit, 'x'));
    EXPECT_EQ(kit::read_file(dir.file("fits"), limit).size(), limit);
}

}  // namespace

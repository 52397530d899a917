/*
 * Checks the CRC against its known check value, and that a run split in two reaches the same
 * value.
 */
#include "platform/crc32.hpp"

#include <gtest/gtest.h>
#include <string_view>

namespace {

std::span<const uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(Crc32, CheckValueOfTheStandardCrc) {
    EXPECT_EQ(kit::crc32(as_bytes("123456789")), 0xCBF43926u);
    EXPECT_EQ(kit::crc32(as_bytes("")), 0u);
}

TEST(Crc32, PiecesGiveTheCrcOfTheWhole) {
    // The CRC of the first four digits seeds the second call.
    uint32_t crc = kit::crc32(as_bytes("1234"));
    EXPECT_EQ(kit::crc32(as_bytes("56789"), crc), 0xCBF43926u);
}

}  // namespace

// The standard CRC-32 (reflected 0xEDB88320, init and final XOR 0xFFFFFFFF),
// the checksum of zlib: crc32("123456789") == 0xCBF43926.
#pragma once

#include <cstdint>
#include <span>

namespace kit {

// Continues `crc` (0 to start) over `bytes`; feeding pieces gives the CRC of
// the whole range.
uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

}  // namespace kit

// The image CRC: CRC-32 of every byte from offset 12 to the end of the image,
// stored at offset 8. It covers everything the other updates change, so each
// build flow and the signing step write it last.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace oad::inMemory {

// CRC-32 of the image bytes from `startOffset` to their end. An offset beyond
// the end is an error naming `name`.
uint32_t crc32_withOffset(std::span<const uint8_t> image, int64_t startOffset, const std::string& name);

// Computes the image CRC and stores it in crc32 (offset 8).
void computeCRC32(std::vector<uint8_t>& image, const std::string& name);

}  // namespace oad::inMemory

// The image CRC: CRC-32 of every byte from offset 12 to the end of the file,
// stored at offset 8. It covers everything the other updates change, so each
// build flow and the signing step write it last.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace oad {

// CRC-32 of the file from `startOffset` to its end. An offset beyond the end
// of the file is an error.
uint32_t crc32_withOffset(const std::string& path, int64_t startOffset);

// Computes the image CRC and stores it in crc32 (offset 8). Returns 0.
int computeCRC32(const std::string& path);

namespace inMemory {
uint32_t crc32_withOffset(std::span<const uint8_t> image, int64_t startOffset, const std::string& name);
int computeCRC32(std::vector<uint8_t>& image, const std::string& name);
}  // namespace inMemory

}  // namespace oad

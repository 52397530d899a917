/*
 * Hashes the tail of the image and stores the result in a field that lies before that tail, so
 * writing it does not change the value just computed.
 */
#include "oadimage/computeCRC32.hpp"

#include "oadimage/imgBinUtil.hpp"
#include "platform/crc32.hpp"
#include "platform/error.hpp"

namespace oad::inMemory {

uint32_t crc32_withOffset(std::span<const uint8_t> image, int64_t startOffset, const std::string& name) {
    // An offset equal to the size passes and gives an empty range; the sign is tested before the
    // cast.
    if (startOffset < 0 || static_cast<uint64_t>(startOffset) > image.size())
        throw kit::Error("'" + name + "': CRC start offset " + std::to_string(startOffset) +
                         " lies beyond the end of the file (" + std::to_string(image.size()) + " bytes)");
    return kit::crc32(image.subspan(static_cast<size_t>(startOffset)));
}

void computeCRC32(std::vector<uint8_t>& image, const std::string& name) {
    const uint32_t crc = crc32_withOffset(image, CRC_DATA_START_ADDR, name);
    writeBytes(image, FIXED_CRC_ADDR, crc, IMG_LEN_SIZE, name);
}

}  // namespace oad::inMemory

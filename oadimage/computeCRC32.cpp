#include "oadimage/computeCRC32.hpp"

#include <type_traits>
#include <vector>

#include "oadimage/imageAccess.hpp"
#include "oadimage/imgBinUtil.hpp"
#include "platform/crc32.hpp"
#include "platform/error.hpp"

namespace oad {

namespace {

template <class Image>
uint32_t crcFrom(const Image& image, int64_t startOffset) {
    if (startOffset < 0 || static_cast<uint64_t>(startOffset) > image.size())
        throw kit::Error("'" + image.name() + "': CRC start offset " + std::to_string(startOffset) +
                         " lies beyond the end of the file (" + std::to_string(image.size()) + " bytes)");
    // Bytes in memory are read where they lie; a file is fed in pieces, the
    // result being that of the whole range.
    if constexpr (std::is_same_v<Image, MemoryImage>) {
        return kit::crc32(image.bytes().subspan(static_cast<size_t>(startOffset)));
    } else {
        std::vector<uint8_t> chunk(1 << 16);
        uint32_t crc = 0;
        for (uint64_t offset = static_cast<uint64_t>(startOffset); offset < image.size();) {
            size_t count = static_cast<size_t>(std::min<uint64_t>(chunk.size(), image.size() - offset));
            image.readRaw(offset, chunk.data(), count);
            crc = kit::crc32(std::span<const uint8_t>(chunk.data(), count), crc);
            offset += count;
        }
        return crc;
    }
}

}  // namespace

uint32_t crc32_withOffset(const std::string& path, int64_t startOffset) {
    return crcFrom(FileImage(path, false), startOffset);
}

int computeCRC32(const std::string& path) {
    writeBytes(path, FIXED_CRC_ADDR, crc32_withOffset(path, CRC_DATA_START_ADDR), IMG_LEN_SIZE);
    return 0;
}

namespace inMemory {

uint32_t crc32_withOffset(std::span<const uint8_t> image, int64_t startOffset, const std::string& name) {
    return crcFrom(MemoryImage(image, name), startOffset);
}

int computeCRC32(std::vector<uint8_t>& image, const std::string& name) {
    uint32_t crc = crc32_withOffset(image, CRC_DATA_START_ADDR, name);
    writeBytes(image, FIXED_CRC_ADDR, crc, IMG_LEN_SIZE, name);
    return 0;
}

}  // namespace inMemory

}  // namespace oad

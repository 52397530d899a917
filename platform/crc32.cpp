#include "platform/crc32.hpp"

#include <algorithm>
#include <climits>
#include <zlib.h>

namespace kit {

uint32_t crc32(std::span<const uint8_t> bytes, uint32_t crc) {
    uLong value = crc;
    const uint8_t* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {  // zlib takes a uInt length: feed huge ranges in pieces
        uInt piece = static_cast<uInt>(std::min<size_t>(left, UINT_MAX / 2));
        value = ::crc32(value, data, piece);
        data += piece;
        left -= piece;
    }
    return static_cast<uint32_t>(value);
}

}  // namespace kit

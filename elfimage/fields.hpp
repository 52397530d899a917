// Reading the fields of an ELF file's bytes, shared by the readers of
// elfimage (not part of its interface).
#pragma once

#include <cstdint>
#include <span>

namespace elfimage {

// Reads the fields of an ELF file of either class and byte order. Callers
// check every range before reading from it.
class Fields {
public:
    Fields(std::span<const uint8_t> image, bool is64, bool big_endian)
        : image_(image), is64_(is64), big_endian_(big_endian) {}

    uint64_t u8(uint64_t offset) const { return read(offset, 1); }
    uint64_t u16(uint64_t offset) const { return read(offset, 2); }
    uint64_t u32(uint64_t offset) const { return read(offset, 4); }
    // A field that is 4 bytes wide in 32-bit files and 8 bytes in 64-bit ones.
    uint64_t word(uint64_t offset) const { return read(offset, is64_ ? 8 : 4); }

private:
    uint64_t read(uint64_t offset, unsigned width) const {
        uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            unsigned index = big_endian_ ? i : width - 1 - i;
            value = (value << 8) | image_[static_cast<std::size_t>(offset) + index];
        }
        return value;
    }

    std::span<const uint8_t> image_;
    bool is64_;
    bool big_endian_;
};

}  // namespace elfimage

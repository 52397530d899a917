// Checked little-endian reads over a byte span.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "platform/error.hpp"

namespace kit {

// Little-endian value of `width` (1..8) bytes at `p`.
inline uint64_t load_le(const uint8_t* p, size_t width) {
    uint64_t value = 0;
    for (size_t i = width; i-- > 0;) value = (value << 8) | p[i];
    return value;
}

// "0x" and the value in hexadecimal digits without leading zeros.
inline std::string hex_number(uint64_t value, bool upper_case = true) {
    char text[24];
    std::snprintf(text, sizeof text, upper_case ? "0x%llX" : "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

inline void store_le(uint8_t* p, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// A cursor that checks every read against the end of its span. A read past
// the end throws ShortRead and leaves the cursor where it was.
class ByteCursor {
public:
    // A read that needs more bytes than are left. Decoders catch it where a
    // short input has a described result; one that escapes is an ordinary
    // kit::Error, so `main` reports it with status 1.
    struct ShortRead : Error {
        ShortRead(size_t read_offset, size_t read_wanted)
            : Error("cannot read " + std::to_string(read_wanted) + " bytes at offset " + std::to_string(read_offset) +
                    ": the data ends before them"),
              offset(read_offset),
              wanted(read_wanted) {}
        size_t offset;  // where the failed read began
        size_t wanted;  // bytes it needed
    };

    explicit ByteCursor(std::span<const uint8_t> bytes, size_t offset = 0) : bytes_(bytes), offset_(offset) {}

    size_t offset() const { return offset_; }
    size_t remaining() const { return offset_ <= bytes_.size() ? bytes_.size() - offset_ : 0; }
    bool has(size_t count) const { return count <= remaining(); }

    uint64_t read_le(size_t width) {
        need(width);
        uint64_t value = load_le(bytes_.data() + offset_, width);
        offset_ += width;
        return value;
    }
    uint8_t u8() { return static_cast<uint8_t>(read_le(1)); }
    uint16_t u16() { return static_cast<uint16_t>(read_le(2)); }
    uint32_t u32() { return static_cast<uint32_t>(read_le(4)); }
    uint64_t u64() { return read_le(8); }

    std::span<const uint8_t> take(size_t count) {
        need(count);
        auto piece = bytes_.subspan(offset_, count);
        offset_ += count;
        return piece;
    }
    void skip(size_t count) { take(count); }

private:
    void need(size_t count) const {
        if (!has(count)) throw ShortRead{offset_, count};
    }

    std::span<const uint8_t> bytes_;
    size_t offset_;
};

}  // namespace kit

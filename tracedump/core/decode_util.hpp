// Helpers shared by the dump decoders: checked list sizing, enumerated
// values, byte strings, and the texts of the shortage records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/bytes.hpp"

namespace tracedump::core {

// The result object and every value in it keep their members in the order
// in which they were added.
using Json = nlohmann::ordered_json;

// A member of an enumeration as the dump stores it, with its name.
struct EnumName {
    uint32_t value;
    std::string_view name;
};

// The stored value of an enumeration member.
template <typename Enum>
constexpr uint32_t value_of(Enum member) {
    return static_cast<uint32_t>(member);
}

// The member's name when `value` belongs to the enumeration, else the value
// itself as an integer.
Json enum_value(uint32_t value, std::span<const EnumName> members);

// Lowercase hexadecimal text, two digits per byte, bytes in stored order.
std::string hex_text(std::span<const uint8_t> bytes);

// Checks a record count at the point where the decoding reaches its list:
// a negative count stops the program (kit::Error); a list that does not fit
// in the bytes left is a shortage (ByteCursor::ShortRead) raised before
// anything is allocated by the count. Returns the count as a size.
size_t list_length(const kit::ByteCursor& cursor, int count, size_t record_size, std::string_view list_name);

// The domain frame's two leading fields.
struct FrameHeader {
    uint16_t domainType = 0;
    uint16_t domainDataLen = 0;
};

// Reads `domainType` and `domainDataLen`; a `domainType` other than
// `expected_type` stops the program (kit::Error).
FrameHeader read_frame_header(kit::ByteCursor& cursor, uint16_t expected_type, std::string_view domain_name);

// The ERROR record of a shortage: what was being decoded, where the read
// began, how many bytes it needed and how many were left.
std::string shortage_text(std::string_view what, const kit::ByteCursor::ShortRead& shortage, size_t size);

}  // namespace tracedump::core

/*
 * Supplies the checks and conversions shared by the domain decoders. read_frame_header and
 * list_length guard the reading: a wrong domain type or a negative count throws kit::Error, while
 * missing bytes raise ShortRead. shortage_text turns a ShortRead into its log line, and the other
 * functions turn codes and bytes into readable text.
 */
#include "tracedump/core/decode_util.hpp"

#include "platform/error.hpp"
#include "platform/log.hpp"

namespace tracedump::core {

// The JSON type of the result varies: with the error names, 2 becomes the string LL_OUT_OF_TX_MEM
// and 7 stays the number 7.
Json enum_value(uint32_t value, std::span<const EnumName> members) {
    for (const auto& member : members)
        if (member.value == value) return std::string(member.name);
    return value;
}

std::optional<std::string_view> enum_name(uint32_t value, std::span<const EnumName> members) {
    for (const auto& member : members)
        if (member.value == value) return member.name;
    return std::nullopt;
}

std::string hex_text(std::span<const uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    // 0xDB gives d from its high half (13) and b from its low half (11).
    for (uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
    }
    return text;
}

size_t list_length(const kit::ByteCursor& cursor, int count, size_t record_size, std::string_view list_name) {
    // The %.*s format takes an explicit int length because a string_view need not end in a null
    // character.
    if (count < 0)
        throw kit::Error(kit::log::format("negative record count %d for %.*s", count,
                                          static_cast<int>(list_name.size()), list_name.data()));
    size_t length = static_cast<size_t>(count);
    // count <= INT_MAX and record_size <= 12, so the product fits in size_t.
    if (!cursor.has(length * record_size)) throw kit::ByteCursor::ShortRead{cursor.offset(), length * record_size};
    return length;
}

FrameHeader read_frame_header(kit::ByteCursor& cursor, uint16_t expected_type, std::string_view domain_name) {
    FrameHeader header;
    header.domainType = cursor.u16();
    if (header.domainType != expected_type)
        throw kit::Error(kit::log::format("domainType 0x%04X found where the %.*s (domainType 0x%04X) was expected",
                                          header.domainType, static_cast<int>(domain_name.size()), domain_name.data(),
                                          expected_type));
    header.domainDataLen = cursor.u16();
    return header;
}

std::string shortage_text(std::string_view what, const kit::ByteCursor::ShortRead& shortage, size_t size) {
    // Guards the unsigned subtraction, which would wrap if the offset lay beyond the size.
    size_t available = shortage.offset <= size ? size - shortage.offset : 0;
    return kit::log::format("Not enough data to parse %.*s: %zu bytes needed at offset %zu, %zu available",
                            static_cast<int>(what.size()), what.data(), shortage.wanted, shortage.offset, available);
}

}  // namespace tracedump::core

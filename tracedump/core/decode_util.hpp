// Helpers shared by the dump decoders: checked list sizing, enumerated
// values, byte strings, and the texts of the shortage records.
#pragma once

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "json/json_text.hpp"
#include "platform/bytes.hpp"
#include "platform/log.hpp"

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

// The member's name when `value` belongs to the enumeration, else none.
std::optional<std::string_view> enum_name(uint32_t value, std::span<const EnumName> members);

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

// The frame decoding that every domain shares: announces the domain at INFO,
// decodes its record with `decode`, logs it at DEBUG and keeps it in
// `record`. Answers domainDataLen + 4; after a shortage it logs an ERROR
// record, keeps its text in `shortage`, keeps no record and answers 0.
// `title` names the domain in the log lines ("scheduler domain structure").
template <typename Record, typename Decode, typename Fields>
size_t parse_frame(std::span<const uint8_t> data, std::string_view title, std::optional<Record>& record,
                   std::string& shortage, Decode decode, Fields fields_json) {
    auto& log = kit::log::root();
    std::string name(title);
    log.info("Parsing " + name);
    record.reset();
    shortage.clear();
    try {
        Record decoded = decode(data);
        if (log.enabled(kit::log::Level::Debug)) {
            std::string heading = name;
            heading[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(heading[0])));
            log.debug(kit::log::format("%s: domainType=0x%04X domainDataLen=%u fields=", heading.c_str(),
                                       decoded.frame.domainType, decoded.frame.domainDataLen) +
                      kit::json::text(fields_json(decoded), -1, true));
        }
        size_t consumed = size_t{decoded.frame.domainDataLen} + 4;
        record = std::move(decoded);
        return consumed;
    } catch (const kit::ByteCursor::ShortRead& short_read) {
        shortage = shortage_text(name, short_read, data.size());
        log.error(shortage);
        return 0;
    }
}

}  // namespace tracedump::core

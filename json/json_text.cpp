#include "json/json_text.hpp"

#include <cstdint>
#include <string_view>

#include "platform/text.hpp"

namespace kit::json {

std::string text(const Json& value, int indent, bool ascii_only) {
    const std::string dumped = value.dump(indent, ' ', ascii_only, Json::error_handler_t::replace);
    // The dumped text is valid UTF-8 whose structure is ASCII: a format
    // character can only stand inside a string, and is replaced there by its
    // escape, as the writer escapes other characters ("\u" and 4 lower-case
    // hexadecimal digits).
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(dumped.size());
    const std::string_view rest(dumped);
    for (size_t at = 0; at < rest.size();) {
        const size_t length = static_cast<uint8_t>(rest[at]) < 0x80 ? 0 : kit::format_control_length(rest.substr(at));
        if (length == 0) {
            out += rest[at++];
            continue;
        }
        const auto byte = [&](size_t i) { return unsigned{static_cast<uint8_t>(rest[at + i])}; };
        const unsigned code = length == 2 ? (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F)
                                          : (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += digits[(code >> shift) & 0xF];
        at += length;
    }
    return out;
}

}  // namespace kit::json

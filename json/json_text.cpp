#include "json/json_text.hpp"

#include <cstdint>
#include <string_view>

#include "platform/text.hpp"

namespace kit::json {

std::string text(const Json& value, int indent, bool ascii_only) {
    std::string dumped = value.dump(indent, ' ', ascii_only, Json::error_handler_t::replace);
    // The dumped text is valid UTF-8 whose structure is ASCII: a format
    // character can only stand inside a string, and is replaced there by its
    // escape, as the writer escapes other characters ("\u" and 4 lower-case
    // hexadecimal digits). The text between them is copied in runs, and a
    // text without any (nearly every document) is returned as it is: an
    // SBOM runs to megabytes.
    static const char digits[] = "0123456789abcdef";
    const std::string_view rest(dumped);
    std::string out;
    size_t copied = 0;
    for (size_t at = 0; at < rest.size();) {
        const size_t length = static_cast<uint8_t>(rest[at]) < 0x80 ? 0 : kit::format_control_length(rest.substr(at));
        if (length == 0) {
            ++at;
            continue;
        }
        if (copied == 0) out.reserve(dumped.size() + 16);
        out.append(rest.substr(copied, at - copied));
        const auto byte = [&](size_t i) { return unsigned{static_cast<uint8_t>(rest[at + i])}; };
        const unsigned code = length == 2 ? (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F)
                                          : (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out += digits[(code >> shift) & 0xF];
        at += length;
        copied = at;
    }
    if (copied == 0) return dumped;
    out.append(rest.substr(copied));
    return out;
}

}  // namespace kit::json

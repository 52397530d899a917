#include "platform/text.hpp"

#include <cstddef>
#include <cstdint>

namespace kit {

namespace {

bool is_continuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// The length of the valid UTF-8 sequence at the start of `text` that is no
// control character, or 0 when its first byte is to be escaped.
size_t printable_sequence(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    const uint8_t lead = byte(0);
    if (lead >= 0x20 && lead < 0x7F) return 1;
    size_t length = 0;
    uint8_t low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        if (lead == 0xC2) low = 0xA0;  // U+0080 to U+009F are the C1 controls
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // shorter forms are overlong
        if (lead == 0xED) high = 0x9F;  // U+D800 to U+DFFF are surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // beyond U+10FFFF
    } else {
        return 0;  // C0 controls, DEL, continuation bytes, C0, C1, F5 to FF
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
    for (size_t i = 2; i < length; ++i)
        if (!is_continuation(byte(i))) return 0;
    return length;
}

}  // namespace

// The bidirectional and invisible format characters that reorder or hide
// the text around them on a terminal: U+061C (Arabic letter mark), U+200E and
// U+200F (left-to-right and right-to-left marks), U+202A to U+202E (embeddings
// and overrides) and U+2066 to U+2069 (isolates).
size_t format_control_length(std::string_view text) {
    const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
    if (text.size() >= 2 && byte(0) == 0xD8 && byte(1) == 0x9C) return 2;
    if (text.size() < 3 || byte(0) != 0xE2 || (byte(1) != 0x80 && byte(1) != 0x81) || !is_continuation(byte(2)))
        return 0;
    const unsigned low = (unsigned{byte(1)} & 0x3F) << 6 | (unsigned{byte(2)} & 0x3F);  // U+2000 + low
    return low == 0x0E || low == 0x0F || (low >= 0x2A && low <= 0x2E) || (low >= 0x66 && low <= 0x69) ? 3 : 0;
}

std::string printable(std::string_view text) {
    static const char digits[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    const auto escape = [&](uint8_t byte) {
        shown += "\\x";
        shown += digits[byte >> 4];
        shown += digits[byte & 0xF];
    };
    size_t at = 0;
    while (at < text.size()) {
        const size_t length = printable_sequence(text.substr(at));
        if (length == 0) {
            // One byte at a time, so that what follows a broken sequence is
            // read afresh.
            escape(static_cast<uint8_t>(text[at++]));
        } else if (format_control_length(text.substr(at)) == length) {
            for (size_t end = at + length; at < end; ++at) escape(static_cast<uint8_t>(text[at]));
        } else {
            shown.append(text.substr(at, length));
            at += length;
        }
    }
    return shown;
}

}  // namespace kit

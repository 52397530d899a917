/*
 * Turns bytes, times and names into the text forms that release evidence carries, and reads base64
 * back. The functions share no mutable state and can be called in any order; the digest and UUID
 * functions build on hexDigits, and the two base64 directions share one alphabet. Malformed base64
 * is answered with an empty optional, while a failed SHA-1 computation throws.
 */
#include "oadtool/evidence.hpp"

#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdio>

#include "keysource/ecdsa.hpp"
#include "oadtool/oadtool.hpp"
#include "platform/error.hpp"

namespace oadtool {

// The high half of each byte comes first: 0xAB gives digits 10 and 11, "ab".
std::string hexDigits(std::span<const uint8_t> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * bytes.size());
    for (uint8_t byte : bytes) {
        text.push_back(DIGITS[byte >> 4]);
        text.push_back(DIGITS[byte & 0xF]);
    }
    return text;
}

std::string sha256Hex(std::span<const uint8_t> bytes) { return hexDigits(oad::sha256(bytes)); }

namespace {

// A character's position is its 6-bit value. Encoding indexes the string and decoding searches it,
// so the order must not change.
constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

}  // namespace

std::string base64Encode(std::span<const uint8_t> bytes) {
    std::string text;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (size_t i = 0; i < bytes.size(); i += 3) {
        const size_t left = bytes.size() - i;
        // Missing bytes count as zero bits. The single byte 0x4D gives group 0x4D0000, whose top
        // two values are 19 and 16, so the text is "TQ==".
        const uint32_t group = uint32_t{bytes[i]} << 16 | (left > 1 ? uint32_t{bytes[i + 1]} << 8 : 0) |
                               (left > 2 ? uint32_t{bytes[i + 2]} : 0);
        text.push_back(ALPHABET[group >> 18 & 63]);
        text.push_back(ALPHABET[group >> 12 & 63]);
        text.push_back(left > 1 ? ALPHABET[group >> 6 & 63] : '=');
        text.push_back(left > 2 ? ALPHABET[group & 63] : '=');
    }
    return text;
}

// Empty text is valid and gives an empty vector, which differs from the nullopt for malformed
// text.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        uint32_t group = 0;
        size_t padding = 0;
        for (size_t j = 0; j < 4; ++j) {
            const char c = text[i + j];
            // Padding is accepted only in the last two places of the final group. Elsewhere '='
            // falls through to the alphabet search and is refused; so is a letter after padding,
            // as in "TQ=A".
            if (c == '=' && last && j >= 2) {
                ++padding;
                group <<= 6;
                continue;
            }
            const size_t value = ALPHABET.find(c);
            if (value == std::string_view::npos || padding > 0) return std::nullopt;
            group = group << 6 | static_cast<uint32_t>(value);
        }
        // Two padding characters leave one byte, one leaves two, none leaves three. The casts keep
        // the low 8 bits of each shift.
        bytes.push_back(static_cast<uint8_t>(group >> 16));
        if (padding < 2) bytes.push_back(static_cast<uint8_t>(group >> 8));
        if (padding < 1) bytes.push_back(static_cast<uint8_t>(group));
    }
    return bytes;
}

// Type "a" with payload "hi" becomes "DSSEv1 1 a 2 hi". The lengths count bytes and fix where each
// part ends, even when a part contains spaces.
std::vector<uint8_t> preAuthenticationEncoding(std::string_view payloadType, std::span<const uint8_t> payload) {
    const std::string head = "DSSEv1 " + std::to_string(payloadType.size()) + " " + std::string(payloadType) + " " +
                             std::to_string(payload.size()) + " ";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

std::string utcTimestamp(int64_t seconds) {
    using namespace std::chrono;
    const sys_seconds time{std::chrono::seconds(seconds)};
    // floor rounds towards the earlier day, so -1 gives 1969-12-31T23:59:59Z; truncating towards
    // zero would leave a negative time of day.
    const sys_days day = floor<days>(time);
    const year_month_day date(day);
    const hh_mm_ss clock(time - day);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                  static_cast<int>(clock.seconds().count()));
    return text;
}

std::string nameBasedUuid(std::string_view name) {
    // RFC 4122's NameSpace_URL.
    static constexpr std::array<uint8_t, 16> NAMESPACE = {0x6b, 0xa7, 0xb8, 0x11, 0x9d, 0xad, 0x11, 0xd1,
                                                          0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
    std::array<uint8_t, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    // The && chain stops at the first failure, so a null context is never used. The result is kept
    // in a flag so that the context is freed before the throw.
    const bool made = context && EVP_DigestInit_ex(context, EVP_sha1(), nullptr) == 1 &&
                      EVP_DigestUpdate(context, NAMESPACE.data(), NAMESPACE.size()) == 1 &&
                      EVP_DigestUpdate(context, name.data(), name.size()) == 1 &&
                      EVP_DigestFinal_ex(context, digest.data(), &length) == 1;
    EVP_MD_CTX_free(context);
    if (!made || length < 16) throw kit::Error("cannot compute SHA-1 for a name-based UUID");
    // Only the top bits are replaced: 0xAB becomes 0x5B here, and 0xFF becomes 0xBF in the next
    // line. SHA-1 yields 20 bytes, of which the first 16 are used.
    digest[6] = static_cast<uint8_t>((digest[6] & 0x0F) | 0x50);  // version 5
    digest[8] = static_cast<uint8_t>((digest[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    const std::string hex = hexDigits(std::span<const uint8_t>(digest.data(), 16));
    // Cuts the 32 digits into groups of 8, 4, 4, 4 and 12.
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
           hex.substr(20);
}

std::string oadtoolVersion() {
    const std::string_view text = VERSION_TEXT;
    // Keeps what follows the first space. Without a space, find returns npos, adding 1 wraps to 0,
    // and the whole text is kept.
    return std::string(text.substr(text.find(' ') + 1));
}

std::string fileName(std::string_view path) {
    // Both separators count on every platform: "out\fw.bin" gives "fw.bin". A path that ends in a
    // separator gives an empty name.
    const size_t slash = path.find_last_of("/\\");
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

}  // namespace oadtool

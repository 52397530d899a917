// Feeds PKCS #11 URIs that hold a pin-value to the URI parser and to the
// redacted form that every message shows. The input is a URI in two pieces
// with a pin-value put between them: "pkcs11:" (unless the input leaves it
// out), the first piece, a separator (';', '?', '&' or none), the name
// pin-value (spelled plainly or with escapes), '=', the PIN, the second piece.
// The PIN's bytes are printable bytes that occur nowhere else in the URI and
// that no escape of the redacted form is made of, and never '&' (which ends
// the value) or '%'. So that:
//  - no byte of the PIN appears in the shown URI;
//  - nothing but the PIN depends on the PIN: the same URI with another PIN
//    of the same length, from the same bytes, parses to the same attributes
//    and shown URI, or fails with the same message;
//  - a failure's message begins with the shown URI, quoted.
// The pin-value must begin a part (after the scheme or a separator) for the
// redacted form to see it; other inputs are left alone.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "oadimage/pkcs11Key.hpp"
#include "platform/error.hpp"

namespace {

// What the parse of a URI gives, except the PIN: the attributes and shown
// URI, or the message of its failure.
std::string outcome(const std::string& text) {
    try {
        const oad::Pkcs11Uri uri = oad::parsePkcs11Uri(text);
        auto field = [](const std::optional<std::string>& value) { return value ? "+" + *value : std::string("-"); };
        std::string id = uri.id ? "+" + std::string(uri.id->begin(), uri.id->end()) : "-";
        std::string slot = uri.slotId ? "+" + std::to_string(*uri.slotId) : "-";
        // Each field with its length, so that two different sets of fields
        // never join to the same text.
        std::string all;
        for (const std::string& part : {field(uri.token), field(uri.manufacturer), field(uri.model), field(uri.serial),
                                        slot, field(uri.object), id, field(uri.modulePath), field(uri.pinFile),
                                        uri.pinValue ? std::string("+") : std::string("-"), uri.shown})
            all += std::to_string(part.size()) + ":" + part;
        return "ok " + all;
    } catch (const kit::Error& error) {
        return std::string("error ") + error.what();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    static const char* const SEPARATORS[] = {"", ";", "?", "&"};
    static const char* const NAMES[] = {"pin-value", "pin%2Dvalue", "%70in-value", "%70%69%6E%2D%76%61%6C%75%65"};
    const size_t pinLength = 1 + data[0] % 32;
    const std::string separator = SEPARATORS[data[1] & 3];
    const std::string name = NAMES[(data[1] >> 2) & 3];
    const bool scheme = (data[1] & 16) == 0;
    const std::string_view rest(reinterpret_cast<const char*>(data + 3), size - 3);
    const size_t split = rest.empty() ? 0 : data[2] % (rest.size() + 1);
    const std::string before = (scheme ? "pkcs11:" : "") + std::string(rest.substr(0, split)) + separator;
    const std::string after(rest.substr(split));
    const bool beginsPart = before.empty() || (before.size() == 7 && oad::isPkcs11Uri(before)) ||
                            before.find_last_of(";?&") == before.size() - 1;
    if (!beginsPart) return 0;

    // The PIN's alphabet: printable bytes found nowhere else in the URI and
    // in no escape (\xNN) of the shown form.
    const std::string frame = before + name + "=" + after;
    std::string alphabet;
    for (int byte = 0x20; byte < 0x7f; ++byte) {
        const char c = static_cast<char>(byte);
        if (c == '&' || c == '%' || frame.find(c) != std::string::npos ||
            std::string_view("\\x0123456789abcdef").find(c) != std::string_view::npos)
            continue;
        alphabet += c;
    }
    if (alphabet.empty()) return 0;
    std::string pin, other;
    for (size_t i = 0; i < pinLength; ++i) {
        pin += alphabet[(data[0] + i * 7) % alphabet.size()];
        other += alphabet[(data[0] + i * 7 + 1) % alphabet.size()];
    }
    const std::string text = before + name + "=" + pin + after;

    const std::string shown = oad::redactedPkcs11Uri(text);
    if (shown.find_first_of(pin) != std::string::npos) __builtin_trap();
    const std::string result = outcome(text);
    if (result != outcome(before + name + "=" + other + after)) __builtin_trap();
    if (result.rfind("error ", 0) == 0 && result.rfind("error '" + shown + "': ", 0) != 0) __builtin_trap();
    return 0;
}

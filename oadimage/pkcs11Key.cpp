#include "oadimage/pkcs11Key.hpp"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/params.h>
#include <openssl/x509.h>
#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>

#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/paths.hpp"
#include "platform/shared_library.hpp"
#include "platform/text.hpp"

namespace oad {

Pkcs11Uri::~Pkcs11Uri() {
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about
    // to be freed.
    if (pinValue) OPENSSL_cleanse(pinValue->data(), pinValue->size());
}

namespace {

// Must stay in lower case: startsWithScheme folds the letters of the text but compares them with
// this as it stands.
constexpr std::string_view SCHEME = "pkcs11:";
constexpr std::string_view ELIDED = "\u2026";  // …

// Compares without regard to case, so "PKCS11:" is accepted too. Only ASCII letters are folded,
// which keeps the result independent of the locale.
bool startsWithScheme(std::string_view text) {
    if (text.size() < SCHEME.size()) return false;
    for (size_t i = 0; i < SCHEME.size(); ++i) {
        const char c = text[i];
        const char lower = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != SCHEME[i]) return false;
    }
    return true;
}

// Gives 0 to 15, or -1 for a character that is no hex digit, so callers must test for a negative
// value before combining digits.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The percent-decoded text; none for a '%' not followed by two hex digits.
std::optional<std::string> percentDecoded(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Two characters must follow the '%'. In "a%4" the '%' is at 1 and 1 + 2 reaches the size
        // 3, so the text is refused; in "%41" both digits are there and give 'A'.
        if (i + 2 >= text.size()) return std::nullopt;
        const int high = hexDigit(text[i + 1]);
        const int low = hexDigit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        // The result may be any byte, zero included, since std::string keeps its own length.
        // Binary ids such as %00%01 rely on that.
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// There is one part more than there are separators, and empty parts are kept: "a;;b" gives "a", ""
// and "b", and an empty text gives one empty part. The parts are views into the text, which must
// outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// An attribute's name as the URI spells it, decoded for comparison (a name
// written with escapes is still that name). Empty when it does not decode.
std::string attributeName(std::string_view part) {
    // Without a '=' the whole part is taken as the name. Decoding matters for redaction:
    // "pin%2Dvalue" must be recognized as pin-value.
    return percentDecoded(part.substr(0, part.find('='))).value_or(std::string());
}

bool isKnownPathAttribute(const std::string& name) {
    for (const char* known : {"token", "manufacturer", "model", "serial", "slot-id", "object", "id", "type"})
        if (name == known) return true;
    return false;
}

bool isKnownQueryAttribute(const std::string& name) {
    return name == "module-path" || name == "pin-source" || name == "pin-value";
}

// Whether an attribute as written holds a pin-value after its start, where
// the redacted form finds one: a piece after a ';', '?' or '&' named
// pin-value.
bool holdsPinValue(std::string_view written) {
    for (size_t at = written.find_first_of(";?&"); at != std::string_view::npos;
         at = written.find_first_of(";?&", at + 1)) {
        if (attributeName(written.substr(at + 1, written.find_first_of(";?&", at + 1) - (at + 1))) == "pin-value")
            return true;
    }
    return false;
}

std::string hexBytes(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t byte : bytes) {
        text += digits[byte >> 4];
        text += digits[byte & 15];
    }
    return text;
}

}  // namespace

// Looks at the scheme alone, so a text accepted here may still be refused by parsePkcs11Uri.
bool isPkcs11Uri(std::string_view text) { return startsWithScheme(text); }

std::string redactedPkcs11Uri(std::string_view text) {
    // The URI is read in parts that begin after the scheme and after every
    // ';', '?' and '&': more places than the parser splits at (';' in the
    // path, '&' in the query), so that a pin-value is found wherever a
    // malformed URI holds it. A pin-value loses everything up to the next '&'
    // (or the end), whatever it holds: that is where the parser ends it. The
    // value of an attribute the kit does not know is elided too (it may be a
    // PIN under another name); in the query, up to the next '&' as well.
    std::string shown;
    size_t at = 0;
    if (startsWithScheme(text)) {
        shown += text.substr(0, SCHEME.size());
        at = SCHEME.size();
    }
    bool inQuery = false;
    bool startsAttribute = true;  // the part begins an attribute, as the parser splits
    for (;;) {
        size_t end = text.find_first_of(";?&", at);
        const std::string_view part = text.substr(at, end == std::string_view::npos ? end : end - at);
        const size_t equals = part.find('=');
        const std::string name = attributeName(part);
        const bool pinValue = name == "pin-value";
        const bool unknownInQuery = inQuery && startsAttribute && !isKnownQueryAttribute(name);
        const bool unknownInPath = !inQuery && startsAttribute && equals != std::string_view::npos &&
                                   !isKnownPathAttribute(name) && !isKnownQueryAttribute(name);
        if (pinValue || unknownInQuery) {
            end = text.find('&', at);
        } else if (unknownInPath) {
            // The value, up to where the parser ends it; a pin-value after a
            // '&' in it is left to its own rule.
            end = text.find_first_of(";?", at);
            for (size_t amp = text.find('&', at); amp < end; amp = text.find('&', amp + 1)) {
                const size_t next = text.find_first_of(";?&", amp + 1);
                if (attributeName(text.substr(amp + 1, next == std::string_view::npos ? next : next - amp - 1)) ==
                    "pin-value") {
                    end = amp;
                    break;
                }
            }
        }
        const std::string_view span = text.substr(at, end == std::string_view::npos ? end : end - at);
        // What follows a pin-value is read as the query, where a pin-value
        // belongs, whether or not it held a '?': so the PIN's bytes decide
        // nothing of how the rest is shown.
        if (pinValue) inQuery = true;
        if (equals != std::string_view::npos && (pinValue || unknownInQuery || unknownInPath)) {
            shown += part.substr(0, equals + 1);
            shown += ELIDED;
        } else if (span.empty()) {
        } else if (unknownInQuery || (pinValue && span.size() > part.size())) {
            // No '=': the part may be a piece of a PIN whose '&' was not
            // written %26.
            shown += pinValue ? std::string(part) + std::string(ELIDED) : std::string(ELIDED);
        } else {
            shown += span;
        }
        if (end == std::string_view::npos) return kit::printable(shown);
        const char separator = text[end];
        shown += separator;
        if (separator == '?') {
            startsAttribute = !inQuery;
            inQuery = true;
        } else {
            startsAttribute = (separator == '&') == inQuery;
        }
        at = end + 1;
    }
}

Pkcs11Uri parsePkcs11Uri(std::string_view text) {
    Pkcs11Uri uri;
    uri.shown = redactedPkcs11Uri(text);
    auto fail = [&](const std::string& what) { return kit::Error("'" + uri.shown + "': " + what); };
    if (!startsWithScheme(text)) throw fail("not a PKCS#11 URI (it must start with \"pkcs11:\")");
    const std::string_view rest = text.substr(SCHEME.size());
    const size_t question = rest.find('?');
    const std::string_view path = rest.substr(0, question);
    const std::string_view query = question == std::string_view::npos ? std::string_view() : rest.substr(question + 1);

    std::vector<std::string> seen;
    // Each attribute: its decoded name and value, checked for what every
    // attribute needs. A message names the attribute, never its value.
    auto each = [&](std::string_view section, char separator, auto&& take) {
        if (section.empty()) return;
        for (std::string_view part : split(section, separator)) {
            if (part.empty()) throw fail("an empty attribute (two '" + std::string(1, separator) + "' in a row)");
            const size_t equals = part.find('=');
            const std::string name = attributeName(part);
            const std::string shownName = kit::printable(name.empty() ? std::string(part.substr(0, equals)) : name);
            if (equals == std::string_view::npos) {
                // In the query such a part may be a piece of a PIN whose '&'
                // was not escaped: it is not named.
                if (separator == '&') throw fail("a query attribute has no value ('='); write a '&' in a value as %26");
                throw fail("attribute '" + shownName + "' has no value ('=')");
            }
            // A pin-value where none belongs, or inside another attribute
            // (after a ';', '?' or '&' that the split does not break at
            // there), is refused before its value is looked at: the value
            // shapes no message, and no message that names a value (a file,
            // a key's label) shows a PIN.
            if (name == "pin-value" && separator == ';')
                throw fail("attribute 'pin-value' belongs in the query, after '?'");
            if (name != "pin-value" && holdsPinValue(part))
                throw fail("attribute '" + shownName +
                           "' holds a pin-value: the PIN is a query attribute of its own, after '?' or '&'");
            if (name.empty()) throw fail("an attribute name with a bad %XX escape");
            std::optional<std::string> value = percentDecoded(part.substr(equals + 1));
            if (!value) throw fail("attribute '" + shownName + "' has a bad %XX escape");
            if (value->empty()) throw fail("attribute '" + shownName + "' has an empty value");
            if (std::find(seen.begin(), seen.end(), name) != seen.end())
                throw fail("attribute '" + shownName + "' is given twice");
            seen.push_back(name);
            take(name, shownName, *value);
            OPENSSL_cleanse(value->data(), value->size());  // it may be the PIN
        }
    };
    each(path, ';', [&](const std::string& name, const std::string& shownName, const std::string& value) {
        if (name == "token") {
            uri.token = value;
        } else if (name == "manufacturer") {
            uri.manufacturer = value;
        } else if (name == "model") {
            uri.model = value;
        } else if (name == "serial") {
            uri.serial = value;
        } else if (name == "object") {
            uri.object = value;
        } else if (name == "id") {
            uri.id = std::vector<uint8_t>(value.begin(), value.end());
        } else if (name == "slot-id") {
            unsigned long number = 0;
            const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
            if (error != std::errc() || end != value.data() + value.size() || value[0] == '+' || value[0] == '-')
                throw fail("slot-id must be a decimal number");
            uri.slotId = number;
        } else if (name == "type") {
            if (value != "private" && value != "public")
                throw fail("type must be private or public (the key pair): a signing key is no '" +
                           kit::printable(value) + "'");
        } else if (name == "pin-source" || name == "module-path" || name == "module-name") {
            throw fail("attribute '" + shownName + "' belongs in the query, after '?'");
        } else {
            throw fail("unknown attribute '" + shownName +
                       "' (known: token, manufacturer, model, serial, slot-id, object, id, type)");
        }
    });
    each(query, '&', [&](const std::string& name, const std::string& shownName, const std::string& value) {
        // The system ends a file name at a NUL byte: the file opened would
        // be another than the one the URI shows.
        if ((name == "module-path" || name == "pin-source") && value.find('\0') != std::string::npos)
            throw fail("attribute '" + shownName + "' holds a NUL byte (%00)");
        if (name == "module-path") {
            uri.modulePath = value;
        } else if (name == "pin-value") {
            uri.pinValue = value;
        } else if (name == "pin-source") {
            std::string_view source = value;
            if (source.substr(0, 5) != "file:") throw fail("pin-source must name a file: pin-source=file:PATH");
            source.remove_prefix(5);
            // file:///abs/path and file:/abs/path are the same file.
            if (source.substr(0, 3) == "///") source.remove_prefix(2);
            if (source.empty()) throw fail("pin-source names no file");
            uri.pinFile = std::string(source);
        } else {
            throw fail("unknown query attribute '" + shownName + "' (known: module-path, pin-source, pin-value)");
        }
    });
    if (uri.pinFile && uri.pinValue) throw fail("give either pin-source or pin-value, not both");
    return uri;
}

// Tries a path fixed at build time first, then the usual library directories, and returns the
// first that is a regular file. The list keeps each path once, so the error below does not name
// one twice.
std::string defaultPkcs11Module() {
    std::vector<std::string> candidates;
#ifdef KIT_P11_KIT_PROXY
    candidates.push_back(KIT_P11_KIT_PROXY);
#endif
#ifndef _WIN32
    for (const char* path :
         {"/usr/lib/x86_64-linux-gnu/p11-kit-proxy.so", "/usr/lib/aarch64-linux-gnu/p11-kit-proxy.so",
          "/usr/lib64/p11-kit-proxy.so", "/usr/lib/p11-kit-proxy.so", "/usr/local/lib/p11-kit-proxy.so"}) {
        if (std::find(candidates.begin(), candidates.end(), path) == candidates.end()) candidates.push_back(path);
    }
#endif
    // With an error code is_regular_file does not throw, so a path that cannot be examined counts
    // as absent and the search goes on.
    std::error_code error;
    for (const std::string& path : candidates) {
        if (std::filesystem::is_regular_file(kit::path_from_utf8(path), error)) return path;
    }
    // Where no candidate was compiled in the list is empty, and the message leaves out the "looked
    // for" part.
    std::string looked;
    for (const std::string& path : candidates) looked += (looked.empty() ? "" : ", ") + path;
    throw kit::Error("no module-path given and the p11-kit proxy module is not installed" +
                     (looked.empty() ? std::string() : " (looked for " + looked + ")") +
                     ": give the token's module as ?module-path=PATH");
}

namespace {

struct RvName {
    CK_RV rv;
    const char* name;
};

// Takes the value and its text from one token, so the two cannot drift apart when an entry is
// added.
#define KIT_RV(name) \
    { name, #name }
// The return values a message may have to name; others show as numbers.
constexpr RvName RV_NAMES[] = {
    KIT_RV(CKR_CANCEL),
    KIT_RV(CKR_HOST_MEMORY),
    KIT_RV(CKR_SLOT_ID_INVALID),
    KIT_RV(CKR_GENERAL_ERROR),
    KIT_RV(CKR_FUNCTION_FAILED),
    KIT_RV(CKR_ARGUMENTS_BAD),
    KIT_RV(CKR_ATTRIBUTE_READ_ONLY),
    KIT_RV(CKR_ATTRIBUTE_SENSITIVE),
    KIT_RV(CKR_ATTRIBUTE_TYPE_INVALID),
    KIT_RV(CKR_ATTRIBUTE_VALUE_INVALID),
    KIT_RV(CKR_DATA_INVALID),
    KIT_RV(CKR_DATA_LEN_RANGE),
    KIT_RV(CKR_DEVICE_ERROR),
    KIT_RV(CKR_DEVICE_MEMORY),
    KIT_RV(CKR_DEVICE_REMOVED),
    KIT_RV(CKR_FUNCTION_NOT_SUPPORTED),
    KIT_RV(CKR_KEY_HANDLE_INVALID),
    KIT_RV(CKR_OBJECT_HANDLE_INVALID),
    KIT_RV(CKR_KEY_TYPE_INCONSISTENT),
    KIT_RV(CKR_KEY_FUNCTION_NOT_PERMITTED),
    KIT_RV(CKR_MECHANISM_INVALID),
    KIT_RV(CKR_MECHANISM_PARAM_INVALID),
    KIT_RV(CKR_OPERATION_ACTIVE),
    KIT_RV(CKR_PIN_INCORRECT),
    KIT_RV(CKR_PIN_INVALID),
    KIT_RV(CKR_PIN_LEN_RANGE),
    KIT_RV(CKR_PIN_EXPIRED),
    KIT_RV(CKR_PIN_LOCKED),
    KIT_RV(CKR_SESSION_COUNT),
    KIT_RV(CKR_SESSION_HANDLE_INVALID),
    KIT_RV(CKR_SESSION_READ_ONLY),
    KIT_RV(CKR_TEMPLATE_INCOMPLETE),
    KIT_RV(CKR_TEMPLATE_INCONSISTENT),
    KIT_RV(CKR_TOKEN_NOT_PRESENT),
    KIT_RV(CKR_TOKEN_NOT_RECOGNIZED),
    KIT_RV(CKR_TOKEN_WRITE_PROTECTED),
    KIT_RV(CKR_USER_NOT_LOGGED_IN),
    KIT_RV(CKR_USER_PIN_NOT_INITIALIZED),
    KIT_RV(CKR_USER_TYPE_INVALID),
    KIT_RV(CKR_DOMAIN_PARAMS_INVALID),
    KIT_RV(CKR_CURVE_NOT_SUPPORTED),
    KIT_RV(CKR_BUFFER_TOO_SMALL),
    KIT_RV(CKR_CRYPTOKI_NOT_INITIALIZED),
};
#undef KIT_RV

// Returns the symbolic name where the table has it. Other codes, such as those a vendor defines,
// are printed in hex so that they can be looked up: 0x80000001 shows as "CKR 0x80000001".
std::string rvText(CK_RV rv) {
    for (const RvName& entry : RV_NAMES) {
        if (entry.rv == rv) return entry.name;
    }
    char text[32];
    std::snprintf(text, sizeof text, "CKR 0x%08lx", static_cast<unsigned long>(rv));
    return text;
}

// A PIN held in memory, wiped when it goes away.
struct Pin {
    std::string text;
    Pin() = default;
    // Not copyable, so the secret stays in one buffer that the destructor can wipe. It is handed
    // around by unique_ptr for the same reason.
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    ~Pin() { OPENSSL_cleanse(text.data(), text.size()); }
};

// Bounds a PIN read from a file, where a wrong path could otherwise send some unrelated file to
// the token as a login attempt.
constexpr size_t MAX_PIN_BYTES = 256;

using Fail = std::function<kit::Error(const std::string&)>;

// The PIN the URI gives (pin-value, or the file of pin-source without a
// line break at its end); empty when it gives none.
std::unique_ptr<Pin> pinOf(const Pkcs11Uri& uri, const Fail& fail) {
    // Returns null when the URI gives no PIN, which login treats differently from a PIN. A given
    // PIN is copied, so it outlives the parsed URI.
    if (uri.pinValue) {
        auto pin = std::make_unique<Pin>();
        pin->text = *uri.pinValue;
        return pin;
    }
    if (!uri.pinFile) return nullptr;
    std::vector<uint8_t> bytes;
    try {
        bytes = kit::read_file(*uri.pinFile, size_t{1} << 20);
    } catch (const kit::Error& error) {
        throw fail(std::string("pin-source: ") + error.what());
    }
    auto pin = std::make_unique<Pin>();
    pin->text.assign(bytes.begin(), bytes.end());
    // Wiped before the checks below, since they can throw and would leave the raw bytes behind in
    // freed memory.
    OPENSSL_cleanse(bytes.data(), bytes.size());
    // Removes one line end at most, "\n" or "\r\n": "1234\r\n" gives "1234", while "1234\n\n"
    // keeps its first line break as part of the PIN. Blanks are kept too, since they may belong to
    // it.
    if (!pin->text.empty() && pin->text.back() == '\n') pin->text.pop_back();
    if (!pin->text.empty() && pin->text.back() == '\r') pin->text.pop_back();
    const std::string file = "the PIN file '" + kit::printable(*uri.pinFile) + "'";
    if (pin->text.empty()) throw fail(file + " is empty");
    if (pin->text.size() > MAX_PIN_BYTES)
        throw fail(file + " holds more than " + std::to_string(MAX_PIN_BYTES) + " bytes: no PIN is that long");
    return pin;
}

// A loaded and initialized module. Modules are shared by the keys open at
// the same time, since a module is initialized once per process: the last
// one to go finalizes it (when this process initialized it) and unloads it.
struct Module {
    // Holds the code that functions points into. Members are destroyed after the destructor's body
    // has run, so C_Finalize is still callable there and the library goes away afterwards.
    kit::SharedLibrary library;
    CK_FUNCTION_LIST* functions = nullptr;
    // True only when C_Initialize succeeded here. If the module was already initialized, some
    // other part of the process owns that state, and finalizing it would break that user.
    bool finalize = false;

    Module(const std::string& path, const Fail& fail) : library(loaded(path, fail)) {
        auto getFunctionList = reinterpret_cast<CK_C_GetFunctionList>(library.function("C_GetFunctionList"));
        if (!getFunctionList) throw fail("'" + kit::printable(path) + "' is no PKCS#11 module (no C_GetFunctionList)");
        CK_RV rv = getFunctionList(&functions);
        if (rv != CKR_OK || !functions)
            throw fail("the PKCS#11 module '" + kit::printable(path) + "' gives no functions: " + rvText(rv));
        // Every function the kit calls, checked before the first call: a
        // module whose list leaves one NULL is refused rather than called
        // through a null pointer.
        const std::pair<const char*, bool> used[] = {
            {"C_Initialize", functions->C_Initialize != nullptr},
            {"C_Finalize", functions->C_Finalize != nullptr},
            {"C_GetSlotList", functions->C_GetSlotList != nullptr},
            {"C_GetTokenInfo", functions->C_GetTokenInfo != nullptr},
            {"C_OpenSession", functions->C_OpenSession != nullptr},
            {"C_CloseSession", functions->C_CloseSession != nullptr},
            {"C_Login", functions->C_Login != nullptr},
            {"C_FindObjectsInit", functions->C_FindObjectsInit != nullptr},
            {"C_FindObjects", functions->C_FindObjects != nullptr},
            {"C_FindObjectsFinal", functions->C_FindObjectsFinal != nullptr},
            {"C_GetAttributeValue", functions->C_GetAttributeValue != nullptr},
            {"C_SetAttributeValue", functions->C_SetAttributeValue != nullptr},
            {"C_SignInit", functions->C_SignInit != nullptr},
            {"C_Sign", functions->C_Sign != nullptr},
            {"C_GenerateKeyPair", functions->C_GenerateKeyPair != nullptr},
        };
        for (const auto& [name, present] : used) {
            if (!present)
                throw fail("the PKCS#11 module '" + kit::printable(path) + "' gives no " + name +
                           " (a NULL entry in its function list)");
        }
        CK_C_INITIALIZE_ARGS args{};
        args.flags = CKF_OS_LOCKING_OK;
        rv = functions->C_Initialize(&args);
        if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED)
            throw fail("the PKCS#11 module '" + kit::printable(path) + "' does not initialize: " + rvText(rv));
        finalize = rv == CKR_OK;
    }
    ~Module() {
        if (finalize) functions->C_Finalize(nullptr);
    }
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    // A separate function because the library is built in the initializer list. It turns a loading
    // error into one that starts with the URI like the others.
    static kit::SharedLibrary loaded(const std::string& path, const Fail& fail) {
        try {
            return kit::SharedLibrary(path, "PKCS#11 module");
        } catch (const kit::Error& error) {
            throw fail(error.what());
        }
    }
};

std::shared_ptr<Module> loadModule(const std::string& path, const Fail& fail) {
    // Weak pointers let the last session unload the module although its entry stays in the map. An
    // expired entry fails to lock and is replaced by a fresh Module; if the constructor throws,
    // the entry stays empty and the next call tries again.
    static std::map<std::string, std::weak_ptr<Module>> loaded;
    if (auto module = loaded[path].lock()) return module;
    auto module = std::make_shared<Module>(path, fail);
    loaded[path] = module;
    return module;
}

// Text of a fixed-size, blank-padded field of a token's description.
std::string fieldText(const unsigned char* field, size_t size) {
    // These fields have no terminating zero, so the size must come from the caller. A 32-byte
    // label holding "kit" and 29 blanks gives "kit", which can then be compared with the URI's
    // value.
    std::string text(reinterpret_cast<const char*>(field), size);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
    return text;
}

// The structure only points at the value, so the value must stay alive and unmoved until the token
// call is over. The const_cast is needed because CK_ATTRIBUTE has one pointer type for reading and
// writing; templates made here are only read.
CK_ATTRIBUTE attribute(CK_ATTRIBUTE_TYPE type, const void* value, size_t size) {
    return CK_ATTRIBUTE{type, const_cast<void*>(value), static_cast<CK_ULONG>(size)};
}

// Used both to check a token's EC parameters and to ask for a new key, so a key generated here
// passes the check when it is opened later.
const uint8_t P256_OID[] = {0x06, 0x08, 0x2a, 0x86, 0x48, 0xce, 0x3d, 0x03, 0x01, 0x07};

// The name of the curve of DER EC parameters, for a message.
std::string curveName(const std::vector<uint8_t>& params) {
    const unsigned char* cursor = params.data();
    // The decoder advances the pointer it is given, hence the separate cursor. When it fails, the
    // OpenSSL error queue is cleared so that a stale entry does not surface in some later,
    // unrelated error.
    ASN1_OBJECT* object = d2i_ASN1_OBJECT(nullptr, &cursor, static_cast<long>(params.size()));
    if (!object) {
        ERR_clear_error();
        return "a curve given by explicit parameters";
    }
    std::string name;
    const int nid = OBJ_obj2nid(object);
    if (nid != NID_undef) {
        name = OBJ_nid2sn(nid);
    } else {
        char text[128];
        // A curve OpenSSL has no short name for is shown by its dotted number; the last argument
        // asks for that form.
        OBJ_obj2txt(text, sizeof text, object, 1);
        name = text;
    }
    ASN1_OBJECT_free(object);
    return "curve " + name;
}

void requireP256(const std::vector<uint8_t>& params, const Fail& fail) {
    // The sizes are compared first so that std::equal does not run past the shorter array. Only
    // this exact encoding passes: P-256 spelled out as explicit parameters is refused.
    if (params.size() == sizeof P256_OID && std::equal(params.begin(), params.end(), P256_OID)) return;
    throw fail("the EC key is on " + curveName(params) + "; signing needs a P-256 key");
}

// The public key of an EC point as CKA_EC_POINT holds it: the uncompressed
// point 04||X||Y wrapped in a DER OCTET STRING, or bare, as some tokens give it.
EcKey keyOfPoint(const std::vector<uint8_t>& value, const Fail& fail) {
    // With 32-byte coordinates this is 65. The wrapped form adds a tag and a length byte and has
    // 67, beginning 04 41 04. Both the OCTET STRING tag and the uncompressed-point marker are 04,
    // so the first byte cannot tell the forms apart and the size has to.
    constexpr size_t POINT = 1 + 2 * COORDINATE_LEN;
    std::vector<uint8_t> point;
    if (value.size() == POINT + 2 && value[0] == 0x04 && value[1] == POINT && value[2] == 0x04)
        point.assign(value.begin() + 2, value.end());
    else if (value.size() == POINT && value[0] == 0x04)
        point = value;
    else
        throw fail("the token's public key is no uncompressed P-256 point (" + std::to_string(value.size()) +
                   " bytes)");
    char group[] = SN_X9_62_prime256v1;
    // The parameters only point at group and point, so both must live until EVP_PKEY_fromdata
    // returns. The group is a writable array because the constructor takes a char pointer, and
    // length 0 makes it use the string's own length.
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    // Any failed step counts as a refusal, a point that is not on the curve included. The right
    // size and first byte checked above do not prove that.
    const bool made =
        ctx && EVP_PKEY_fromdata_init(ctx) == 1 && EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    EVP_PKEY_CTX_free(ctx);
    ERR_clear_error();
    if (!made) {
        EVP_PKEY_free(key);
        throw fail("the token's public key is no point on P-256");
    }
    return EcKey(key);
}

// The public key of a DER X.509 certificate, which must be an EC P-256 key.
EcKey keyOfCertificate(const std::vector<uint8_t>& der, const Fail& fail) {
    const unsigned char* cursor = der.data();
    X509* certificate = d2i_X509(nullptr, &cursor, static_cast<long>(der.size()));
    // X509_get_pubkey returns a reference of its own, so the certificate can be freed at once. A
    // null certificate gives a null key and ends in the same error.
    EVP_PKEY* key = certificate ? X509_get_pubkey(certificate) : nullptr;
    X509_free(certificate);
    ERR_clear_error();
    if (!key) throw fail("the key's certificate in the token does not parse");
    // Takes ownership before the remaining checks, so the key is freed when one of them throws.
    EcKey owned(key);
    char group[64] = "";
    if (EVP_PKEY_get_base_id(key) != EVP_PKEY_EC || EVP_PKEY_get_group_name(key, group, sizeof group, nullptr) != 1 ||
        std::strcmp(group, SN_X9_62_prime256v1) != 0) {
        ERR_clear_error();
        throw fail("the key's certificate holds no EC P-256 public key");
    }
    return owned;
}

// Rebuilds the DER form from the raw r and s halves, because EVP_PKEY_verify expects DER while the
// token delivers the plain 64 bytes. Each failure gives false, so a caller cannot tell a wrong
// signature from an OpenSSL error.
bool verifiesDigest(EVP_PKEY* key, std::span<const uint8_t, 32> digest, const Signature& signature) {
    ECDSA_SIG* sig = ECDSA_SIG_new();
    BIGNUM* r = BN_bin2bn(signature.data(), COORDINATE_LEN, nullptr);
    BIGNUM* s = BN_bin2bn(signature.data() + COORDINATE_LEN, COORDINATE_LEN, nullptr);
    unsigned char* der = nullptr;
    int derLen = 0;
    if (sig && r && s && ECDSA_SIG_set0(sig, r, s) == 1) {
        // ECDSA_SIG_set0 takes ownership only on success. Clearing the pointers then avoids a
        // double free below; if it failed they are still set and are freed there.
        r = s = nullptr;  // owned by sig now
        derLen = i2d_ECDSA_SIG(sig, &der);
    }
    BN_free(r);
    BN_free(s);
    ECDSA_SIG_free(sig);
    // When the encoding failed derLen is 0 or less and no context is made, so the result is false
    // without verifying anything.
    EVP_PKEY_CTX* ctx = derLen > 0 ? EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr) : nullptr;
    const bool valid = ctx && EVP_PKEY_verify_init(ctx) == 1 && EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha256()) == 1 &&
                       EVP_PKEY_verify(ctx, der, static_cast<size_t>(derLen), digest.data(), digest.size()) == 1;
    EVP_PKEY_CTX_free(ctx);
    OPENSSL_free(der);
    ERR_clear_error();
    return valid;
}

// The article is part of the text, so that callers can build "the key is an RSA key" without
// choosing it themselves.
const char* keyTypeName(CK_KEY_TYPE type) {
    switch (type) {
    case CKK_RSA:
        return "an RSA";
    case CKK_DSA:
        return "a DSA";
    case CKK_DH:
        return "a DH";
    case CKK_EC_EDWARDS:
        return "an EdDSA";
    default:
        return "a non-EC";
    }
}

}  // namespace

// A logged-in session with the token the URI names, and the key it found.
struct Pkcs11Key::Session {
    std::string shown;  // the redacted URI
    // Keeps the module loaded while the session exists. It is released after the destructor's
    // body, so the session is closed before the module can be finalized.
    std::shared_ptr<Module> module;
    CK_SESSION_HANDLE handle = 0;
    bool open = false;
    // True only when this session's own C_Login succeeded. It stays false when the token reports
    // that the process is logged in already.
    bool loggedIn = false;
    std::string tokenLabel;  // printable, quoted
    // Kept after the login because a key with alwaysAuthenticate needs it again for each
    // signature. Null when the URI gives none.
    std::unique_ptr<Pin> pin;
    CK_OBJECT_HANDLE key = 0;
    bool alwaysAuthenticate = false;
    EcKey publicKey;
    bool publicOnly = false;  // reads public objects alone

    Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    // No C_Logout: a login holds for every session of the process with the
    // token, another key's among them; closing the last session ends it.
    ~Session() {
        // The open flag is false when start failed early or when signDigest has closed the session
        // itself, so the handle is not closed twice.
        if (open) module->functions->C_CloseSession(handle);
    }

    CK_FUNCTION_LIST& f() const { return *module->functions; }

    kit::Error fail(const std::string& what) const { return kit::Error("'" + shown + "': " + what); }
    // Captures this, so the function must not outlive the session. It is passed to the helpers
    // outside the struct so that their errors carry the same URI prefix.
    Fail failer() const {
        return [this](const std::string& what) { return fail(what); };
    }

    // The token the URI names, among the slots that hold one.
    CK_SLOT_ID findToken(const Pkcs11Uri& uri, CK_TOKEN_INFO& found) {
        // PKCS#11 lists are fetched in two calls: the first, without a buffer, gives the count,
        // and the second fills the array. CK_TRUE limits both to slots that hold a token.
        CK_ULONG count = 0;
        CK_RV rv = f().C_GetSlotList(CK_TRUE, nullptr, &count);
        if (rv != CKR_OK) throw fail("the module cannot list its tokens: " + rvText(rv));
        std::vector<CK_SLOT_ID> slots(std::min<CK_ULONG>(count, 4096));
        count = static_cast<CK_ULONG>(slots.size());
        // Skipped for an empty list, because data() may then be null and the call would only ask
        // for the count again.
        rv = slots.empty() ? CKR_OK : f().C_GetSlotList(CK_TRUE, slots.data(), &count);
        if (rv != CKR_OK) throw fail("the module cannot list its tokens: " + rvText(rv));
        // A token may be pulled out between the two calls, so the list is cut to the number really
        // filled in.
        slots.resize(std::min<size_t>(count, slots.size()));

        std::vector<std::string> labels;
        std::vector<CK_SLOT_ID> matching;
        for (CK_SLOT_ID slot : slots) {
            CK_TOKEN_INFO info{};
            if (f().C_GetTokenInfo(slot, &info) != CKR_OK) continue;  // removed meanwhile
            // A token not initialized yet (a blank card, SoftHSM's free slot)
            // holds no key and has no label to match.
            if (!(info.flags & CKF_TOKEN_INITIALIZED)) continue;
            const std::string label = fieldText(info.label, sizeof info.label);
            labels.push_back("'" + kit::printable(label) + "'");
            // An attribute missing from the URI matches any token, and those given must all match.
            // A URI without token attributes therefore works as long as there is just one
            // initialized token.
            const bool matches =
                (!uri.token || *uri.token == label) &&
                (!uri.manufacturer ||
                 *uri.manufacturer == fieldText(info.manufacturerID, sizeof info.manufacturerID)) &&
                (!uri.model || *uri.model == fieldText(info.model, sizeof info.model)) &&
                (!uri.serial || *uri.serial == fieldText(info.serialNumber, sizeof info.serialNumber)) &&
                (!uri.slotId || *uri.slotId == slot);
            if (!matches) continue;
            // Keeps the description of the first match. It is used only when there is no second
            // one, so it belongs to the slot returned.
            if (matching.empty()) found = info;
            matching.push_back(slot);
        }
        // Listed in order of their labels: the order of the slots may change
        // from one run to the next.
        std::sort(labels.begin(), labels.end());
        std::string everyToken;
        for (const std::string& label : labels) everyToken += (everyToken.empty() ? "" : ", ") + label;
        if (everyToken.empty()) throw fail("the PKCS#11 module has no initialized token");
        if (matching.empty()) throw fail("no token matches the URI (the module's tokens: " + everyToken + ")");
        // Several matches are an error and not a choice: picking one could send the PIN to the
        // wrong token and cost it a try.
        if (matching.size() > 1) {
            throw fail(std::to_string(matching.size()) +
                       " tokens match the URI; name one with token=, serial= or slot-id= (the module's tokens: " +
                       everyToken + ")");
        }
        // Set once the token is certain. Later errors quote it, so they must come after this
        // function.
        tokenLabel = "'" + kit::printable(fieldText(found.label, sizeof found.label)) + "'";
        return matching.front();
    }

    // Maps a failed C_Login to its message. A wrong PIN is reported, never
    // tried again: each wrong try brings the token closer to locking it.
    [[noreturn]] void loginFailed(CK_RV rv) const {
        switch (rv) {
        case CKR_PIN_INCORRECT:
        case CKR_PIN_INVALID:
        case CKR_PIN_LEN_RANGE:
            throw fail("wrong PIN for token " + tokenLabel + " (" + rvText(rv) +
                       "; tried once and not again, so that the token does not lock)");
        case CKR_PIN_LOCKED:
            throw fail("token " + tokenLabel + " has locked its PIN (too many wrong PINs)");
        case CKR_PIN_EXPIRED:
            throw fail("the PIN of token " + tokenLabel + " has expired");
        default:
            throw fail("token " + tokenLabel + " refuses the login: " + rvText(rv));
        }
    }

    void login(const CK_TOKEN_INFO& info) {
        const bool required = (info.flags & CKF_LOGIN_REQUIRED) != 0;
        // Public objects are shown without a login: one that reads only
        // those logs in only with the PIN the URI gives.
        if (!pin && (!required || publicOnly)) return;
        const bool pinPad = (info.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
        if (!pin && !pinPad)
            throw fail("token " + tokenLabel + " needs a PIN: add pin-source=file:PATH or pin-value=PIN to the URI");
        // With no PIN but a protected path, a null pointer and length 0 tell the token to ask for
        // the PIN on its own keypad or reader.
        const CK_RV rv = pin ? f().C_Login(handle, CKU_USER, reinterpret_cast<CK_UTF8CHAR*>(pin->text.data()),
                                           static_cast<CK_ULONG>(pin->text.size()))
                             : f().C_Login(handle, CKU_USER, nullptr, 0);
        // A login counts for the whole process, so another open key may have made it already. This
        // session then has the same access, and its PIN was not needed.
        if (rv == CKR_USER_ALREADY_LOGGED_IN) return;
        if (rv != CKR_OK) loginFailed(rv);
        loggedIn = true;
    }

    // Loads the module, finds the token, opens a session and logs in.
    void start(const Pkcs11Uri& uri, bool readWrite) {
        // Set before any step that can fail, as fail quotes it.
        shown = uri.shown;
        std::string modulePath;
        if (uri.modulePath) {
            modulePath = *uri.modulePath;
        } else {
            try {
                modulePath = defaultPkcs11Module();
            } catch (const kit::Error& error) {
                throw fail(error.what());
            }
        }
        // The PIN file is read before the module is loaded, so an unreadable file is reported
        // without touching the token.
        pin = pinOf(uri, failer());
        module = loadModule(modulePath, failer());
        CK_TOKEN_INFO info{};
        const CK_SLOT_ID slot = findToken(uri, info);
        // PKCS#11 demands the serial flag for every session. Write access is asked for only when a
        // key pair is to be stored.
        const CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
        const CK_RV rv = f().C_OpenSession(slot, flags, nullptr, nullptr, &handle);
        if (rv != CKR_OK) throw fail("cannot open a session with token " + tokenLabel + ": " + rvText(rv));
        // Set before the login, so that the destructor closes the session even when the login
        // throws.
        open = true;
        login(info);
    }

    // The objects matching the template (at most a few hundred: enough to
    // tell one from several).
    std::vector<CK_OBJECT_HANDLE> find(std::vector<CK_ATTRIBUTE> pattern) const {
        // Takes the pattern by value because the C interface wants a non-const pointer. The values
        // the pattern points at still belong to the caller.
        CK_RV rv = f().C_FindObjectsInit(handle, pattern.data(), static_cast<CK_ULONG>(pattern.size()));
        if (rv != CKR_OK) throw fail("token " + tokenLabel + " cannot search its objects: " + rvText(rv));
        std::vector<CK_OBJECT_HANDLE> found;
        for (;;) {
            CK_OBJECT_HANDLE batch[16];
            CK_ULONG count = 0;
            rv = f().C_FindObjects(handle, batch, 16, &count);
            // A count above 16 would make the insert below read past the batch, so it ends the
            // search like an empty one.
            if (rv != CKR_OK || count == 0 || count > 16) break;
            found.insert(found.end(), batch, batch + count);
            // Bounds the work on a token with very many objects. Callers only need none, one or
            // several, but the number they print can be this limit.
            if (found.size() >= 256) break;
        }
        // Runs after a failed search too: a session allows one search at a time, and the next
        // C_FindObjectsInit would be refused while this one is open. The error is thrown only
        // afterwards.
        f().C_FindObjectsFinal(handle);
        if (rv != CKR_OK) throw fail("token " + tokenLabel + " cannot search its objects: " + rvText(rv));
        return found;
    }

    // An attribute's value; none when the object does not have or show it.
    std::optional<std::vector<uint8_t>> read(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
        // The first call has no buffer and asks for the length, the second fetches the bytes.
        // Values over 65536 bytes are treated as not shown, so a bad length cannot cause a huge
        // allocation. An empty value is returned as an empty vector and not as none, so callers
        // that need content must test for both.
        CK_ATTRIBUTE query{type, nullptr, 0};
        if (f().C_GetAttributeValue(handle, object, &query, 1) != CKR_OK ||
            query.ulValueLen == CK_UNAVAILABLE_INFORMATION || query.ulValueLen > (1u << 16))
            return std::nullopt;
        std::vector<uint8_t> value(query.ulValueLen);
        query.pValue = value.data();
        if (f().C_GetAttributeValue(handle, object, &query, 1) != CKR_OK) return std::nullopt;
        value.resize(std::min<size_t>(query.ulValueLen, value.size()));
        return value;
    }

    std::optional<CK_ULONG> readNumber(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
        const auto value = read(object, type);
        // The size must be that of CK_ULONG on this platform, or the copy would read too much or
        // too little. The copy also avoids reading a number through a byte pointer of unknown
        // alignment.
        if (!value || value->size() != sizeof(CK_ULONG)) return std::nullopt;
        CK_ULONG number = 0;
        std::memcpy(&number, value->data(), sizeof number);
        return number;
    }

    bool readFlag(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) const {
        const auto value = read(object, type);
        // A missing, hidden or odd-sized attribute counts as false, so a token that does not know
        // the flag behaves as if it were off.
        return value && value->size() == 1 && (*value)[0] == CK_TRUE;
    }

    // The public key of the private key: its public key object (same id, or
    // same label when it has no id), else the point the private key shows,
    // else its X.509 certificate.
    EcKey publicKeyOf(CK_OBJECT_HANDLE privateKey) const {
        const auto id = read(privateKey, CKA_ID);
        const auto label = read(privateKey, CKA_LABEL);
        // Points into id or label, which is why both stay in scope for the whole function. The id
        // is preferred because labels are more likely to be shared between objects.
        CK_ATTRIBUTE match{};
        if (id && !id->empty())
            match = attribute(CKA_ID, id->data(), id->size());
        else if (label && !label->empty())
            match = attribute(CKA_LABEL, label->data(), label->size());
        else
            throw fail("the key has neither id nor label, so its public key cannot be found");
        const CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
        const auto publicKeys = find({attribute(CKA_CLASS, &publicClass, sizeof publicClass), match});
        if (publicKeys.size() > 1)
            throw fail(std::to_string(publicKeys.size()) + " public keys in token " + tokenLabel + " have the key's " +
                       (match.type == CKA_ID ? "id" : "label") + ": its public key is unclear");
        if (publicKeys.size() == 1) {
            // A token need not show the parameters. When it does not, keyOfPoint still refuses a
            // point that does not fit P-256.
            if (const auto params = read(publicKeys[0], CKA_EC_PARAMS)) requireP256(*params, failer());
            const auto point = read(publicKeys[0], CKA_EC_POINT);
            if (!point) throw fail("the key's public key object in token " + tokenLabel + " shows no EC point");
            return keyOfPoint(*point, failer());
        }
        // Some tokens show the point on the private key itself.
        if (const auto point = read(privateKey, CKA_EC_POINT)) return keyOfPoint(*point, failer());
        const CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        const CK_CERTIFICATE_TYPE x509 = CKC_X_509;
        const auto certificates = find({attribute(CKA_CLASS, &certificateClass, sizeof certificateClass),
                                        attribute(CKA_CERTIFICATE_TYPE, &x509, sizeof x509), match});
        if (certificates.empty())
            throw fail("token " + tokenLabel + " holds neither a public key nor a certificate for the key");
        // If several certificates fit, the first is taken. A certificate that belongs to another
        // key does not go unnoticed, because signDigest verifies each signature with this public
        // key.
        const auto der = read(certificates[0], CKA_VALUE);
        if (!der) throw fail("the key's certificate in token " + tokenLabel + " shows no value");
        return keyOfCertificate(*der, failer());
    }
};

namespace {

// How the URI names its key, for messages: " labelled 'x' with id 01".
std::string keyNamed(const Pkcs11Uri& uri) {
    // Starts with a blank when it names something and is empty otherwise, so callers can append it
    // straight after a word.
    std::string text;
    if (uri.object) text += " labelled '" + kit::printable(*uri.object) + "'";
    if (uri.id) text += " with id " + hexBytes(*uri.id);
    return text;
}

}  // namespace

// Opens the token and settles on one private key, then collects what signing needs: its public key
// and whether it wants the PIN each time. If a check throws, the session_ member is destroyed with
// the rest and closes what was opened.
Pkcs11Key::Pkcs11Key(const std::string& text) : session_(std::make_unique<Session>()) {
    const Pkcs11Uri uri = parsePkcs11Uri(text);
    Session& session = *session_;
    session.start(uri, false);

    const CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY;
    // Without object or id in the URI the pattern fits every private key, which is accepted if the
    // token shows just one.
    std::vector<CK_ATTRIBUTE> pattern{attribute(CKA_CLASS, &privateClass, sizeof privateClass)};
    if (uri.object) pattern.push_back(attribute(CKA_LABEL, uri.object->data(), uri.object->size()));
    if (uri.id) pattern.push_back(attribute(CKA_ID, uri.id->data(), uri.id->size()));
    const auto keys = session.find(pattern);
    if (keys.empty()) {
        throw session.fail("token " + session.tokenLabel + " holds no private key" + keyNamed(uri) +
                           (session.loggedIn || session.pin ? ""
                                                            : " (a token may show its private keys only after a "
                                                              "login: add pin-source or pin-value to the URI)"));
    }
    if (keys.size() > 1) {
        // Lists the ids so that the user can copy one into the URI. They are sorted because the
        // token's own order may change between runs.
        std::vector<std::string> idTexts;
        for (CK_OBJECT_HANDLE key : keys) {
            const auto id = session.read(key, CKA_ID);
            idTexts.push_back(id && !id->empty() ? hexBytes(*id) : std::string("none"));
        }
        std::sort(idTexts.begin(), idTexts.end());
        std::string ids;
        for (const std::string& id : idTexts) ids += (ids.empty() ? "" : ", ") + id;
        throw session.fail(std::to_string(keys.size()) + " private keys in token " + session.tokenLabel + " match" +
                           keyNamed(uri) + " (ids " + ids + "); name one with " +
                           (uri.object ? "id=" : "object= or id="));
    }
    session.key = keys.front();
    const auto type = session.readNumber(session.key, CKA_KEY_TYPE);
    // A type the token does not show is let through. The key must still pass the later checks on
    // its parameters and public point.
    if (type && *type != CKK_EC)
        throw session.fail(std::string("the key is ") + keyTypeName(*type) + " key; signing needs an EC P-256 key");
    if (const auto params = session.read(session.key, CKA_EC_PARAMS)) requireP256(*params, session.failer());
    session.publicKey = session.publicKeyOf(session.key);
    session.alwaysAuthenticate = session.readFlag(session.key, CKA_ALWAYS_AUTHENTICATE);
}

// Defined here and not in the class, because the unique_ptr can delete a Session only where that
// type is complete.
Pkcs11Key::~Pkcs11Key() = default;

// The session keeps ownership, so the pointer is valid only as long as this object unless the
// caller takes a reference of its own.
EVP_PKEY* Pkcs11Key::publicKey() const { return session_->publicKey.get(); }

const std::string& Pkcs11Key::name() const { return session_->shown; }

Signature Pkcs11Key::signDigest(std::span<const uint8_t, 32> digest) {
    Session& session = *session_;
    // CKM_ECDSA signs the bytes it is given without hashing them, so the caller must pass the
    // finished digest.
    CK_MECHANISM ecdsa{CKM_ECDSA, nullptr, 0};
    // Has to come before the login below: a context-specific login belongs to the operation that
    // was just begun.
    CK_RV rv = session.f().C_SignInit(session.handle, &ecdsa, session.key);
    if (rv != CKR_OK)
        throw session.fail("token " + session.tokenLabel + " refuses to sign with the key: " + rvText(rv));
    if (session.alwaysAuthenticate) {
        // A key that asks for the PIN before every signature.
        if (!session.pin) {
            // C_SignInit has begun an operation that cannot be finished without a PIN, and closing
            // the session ends it. The object cannot sign after that; the key has to be opened
            // anew.
            session.f().C_CloseSession(session.handle);
            session.open = false;
            throw session.fail(
                "the key asks for the PIN before each signature: add pin-source or pin-value to the URI");
        }
        // This login covers one signature only, so it is repeated on each call even though the
        // session is logged in already.
        rv = session.f().C_Login(session.handle, CKU_CONTEXT_SPECIFIC,
                                 reinterpret_cast<CK_UTF8CHAR*>(session.pin->text.data()),
                                 static_cast<CK_ULONG>(session.pin->text.size()));
        if (rv != CKR_OK) {
            session.f().C_CloseSession(session.handle);  // ends the signing operation begun
            session.open = false;
            session.loginFailed(rv);
        }
    }
    // Larger than the 64 bytes expected, so that a token answering with another form can be
    // reported with the length it gave and not just as a buffer that is too small.
    unsigned char signature[512];
    CK_ULONG length = sizeof signature;
    rv = session.f().C_Sign(session.handle, const_cast<uint8_t*>(digest.data()), static_cast<CK_ULONG>(digest.size()),
                            signature, &length);
    if (rv != CKR_OK) throw session.fail("token " + session.tokenLabel + " refuses to sign: " + rvText(rv));
    Signature raw{};
    if (length != raw.size())
        throw session.fail("token " + session.tokenLabel + " gave a signature of " + std::to_string(length) +
                           " bytes; ECDSA P-256 gives 64");
    std::memcpy(raw.data(), signature, raw.size());
    // Catches a public key that does not belong to the private one, as well as a token that signs
    // wrongly, before the signature is used anywhere.
    if (!verifiesDigest(session.publicKey.get(), digest, raw))
        throw session.fail("the signature token " + session.tokenLabel +
                           " made does not verify with the key's public key");
    return raw;
}

// Tries three sources in turn: a public key object, a single certificate, then the private key's
// own public half. The first two can often be read without a PIN, so the login is left to the
// last.
EcKey openPkcs11PublicKey(const std::string& text) {
    const Pkcs11Uri uri = parsePkcs11Uri(text);
    {
        Pkcs11Key::Session session;
        // Must be set before start, because login reads it to decide whether a missing PIN
        // matters.
        session.publicOnly = true;
        session.start(uri, false);
        // Kept apart from the class so that both searches use the same label and id. The entries
        // point into uri, which outlives them.
        std::vector<CK_ATTRIBUTE> match;
        if (uri.object) match.push_back(attribute(CKA_LABEL, uri.object->data(), uri.object->size()));
        if (uri.id) match.push_back(attribute(CKA_ID, uri.id->data(), uri.id->size()));
        const CK_OBJECT_CLASS publicClass = CKO_PUBLIC_KEY;
        std::vector<CK_ATTRIBUTE> pattern{attribute(CKA_CLASS, &publicClass, sizeof publicClass)};
        pattern.insert(pattern.end(), match.begin(), match.end());
        const auto keys = session.find(pattern);
        if (keys.size() > 1)
            throw session.fail(std::to_string(keys.size()) + " public keys in token " + session.tokenLabel + " match" +
                               keyNamed(uri) + "; name one with " + (uri.object ? "id=" : "object= or id="));
        if (keys.size() == 1) {
            const auto type = session.readNumber(keys[0], CKA_KEY_TYPE);
            if (type && *type != CKK_EC)
                throw session.fail(std::string("the key is ") + keyTypeName(*type) +
                                   " key; signing needs an EC P-256 key");
            if (const auto params = session.read(keys[0], CKA_EC_PARAMS)) requireP256(*params, session.failer());
            const auto point = session.read(keys[0], CKA_EC_POINT);
            if (!point)
                throw session.fail("the public key object in token " + session.tokenLabel + " shows no EC point");
            return keyOfPoint(*point, session.failer());
        }
        const CK_OBJECT_CLASS certificateClass = CKO_CERTIFICATE;
        const CK_CERTIFICATE_TYPE x509 = CKC_X_509;
        pattern = {attribute(CKA_CLASS, &certificateClass, sizeof certificateClass),
                   attribute(CKA_CERTIFICATE_TYPE, &x509, sizeof x509)};
        pattern.insert(pattern.end(), match.begin(), match.end());
        const auto certificates = session.find(pattern);
        // With none or with several certificates nothing is picked. The private key search below
        // decides instead and gives the error if that fails too.
        if (certificates.size() == 1) {
            const auto der = session.read(certificates[0], CKA_VALUE);
            if (!der) throw session.fail("the certificate in token " + session.tokenLabel + " shows no value");
            return keyOfCertificate(*der, session.failer());
        }
    }
    // Neither a public key object nor one certificate: the private key's own
    // public half, which may show only after the login.
    const Pkcs11Key key(text);
    EVP_PKEY* publicKey = key.publicKey();
    // key frees its reference when this function returns, so the result needs one of its own.
    EVP_PKEY_up_ref(publicKey);
    return EcKey(publicKey);
}

EcKey generatePkcs11Key(const std::string& text) {
    const Pkcs11Uri uri = parsePkcs11Uri(text);
    Pkcs11Key::Session session;
    session.shown = uri.shown;
    if (!uri.object) throw session.fail("a new key needs a label: add object=LABEL to the URI");
    session.start(uri, true);

    const std::string& label = *uri.object;
    for (CK_OBJECT_CLASS keyClass : {CKO_PRIVATE_KEY, CKO_PUBLIC_KEY}) {
        const auto existing = session.find(
            {attribute(CKA_CLASS, &keyClass, sizeof keyClass), attribute(CKA_LABEL, label.data(), label.size())});
        if (!existing.empty())
            throw session.fail("token " + session.tokenLabel + " already holds a key labelled '" +
                               kit::printable(label) + "'; an existing key is never replaced");
        // A second pair with the id of another would leave that key's public
        // half unclear, and the key unable to sign.
        if (!uri.id) continue;
        const auto sameId = session.find(
            {attribute(CKA_CLASS, &keyClass, sizeof keyClass), attribute(CKA_ID, uri.id->data(), uri.id->size())});
        if (!sameId.empty())
            throw session.fail("token " + session.tokenLabel + " already holds a key with id " + hexBytes(*uri.id) +
                               "; a new key needs an id of its own");
    }

    const CK_BBOOL yes = CK_TRUE;
    const CK_BBOOL no = CK_FALSE;
    const std::vector<uint8_t> noId;
    const std::vector<uint8_t>& id = uri.id ? *uri.id : noId;
    std::vector<CK_ATTRIBUTE> publicTemplate{
        attribute(CKA_TOKEN, &yes, sizeof yes),           attribute(CKA_PRIVATE, &no, sizeof no),
        attribute(CKA_VERIFY, &yes, sizeof yes),          attribute(CKA_EC_PARAMS, P256_OID, sizeof P256_OID),
        attribute(CKA_LABEL, label.data(), label.size()),
    };
    std::vector<CK_ATTRIBUTE> privateTemplate{
        attribute(CKA_TOKEN, &yes, sizeof yes),     attribute(CKA_PRIVATE, &yes, sizeof yes),
        attribute(CKA_SENSITIVE, &yes, sizeof yes), attribute(CKA_EXTRACTABLE, &no, sizeof no),
        attribute(CKA_SIGN, &yes, sizeof yes),      attribute(CKA_LABEL, label.data(), label.size()),
    };
    if (!id.empty()) {
        publicTemplate.push_back(attribute(CKA_ID, id.data(), id.size()));
        privateTemplate.push_back(attribute(CKA_ID, id.data(), id.size()));
    }
    CK_MECHANISM generate{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE publicKey = 0;
    CK_OBJECT_HANDLE privateKey = 0;
    const CK_RV rv = session.f().C_GenerateKeyPair(
        session.handle, &generate, publicTemplate.data(), static_cast<CK_ULONG>(publicTemplate.size()),
        privateTemplate.data(), static_cast<CK_ULONG>(privateTemplate.size()), &publicKey, &privateKey);
    if (rv != CKR_OK)
        throw session.fail("token " + session.tokenLabel + " cannot generate an EC P-256 key pair: " + rvText(rv));
    const auto point = session.read(publicKey, CKA_EC_POINT);
    if (!point) throw session.fail("the new public key in token " + session.tokenLabel + " shows no EC point");
    EcKey key = keyOfPoint(*point, session.failer());
    if (id.empty()) {
        // The signer info names the key wherever the kit shows it; as the
        // id, it ties the pair together for a later search by id.
        SignerInfo info = signerInfo(key.get());
        CK_ATTRIBUTE idAttribute = attribute(CKA_ID, info.data(), info.size());
        session.f().C_SetAttributeValue(session.handle, privateKey, &idAttribute, 1);
        session.f().C_SetAttributeValue(session.handle, publicKey, &idAttribute, 1);
    }
    return key;
}

}  // namespace oad

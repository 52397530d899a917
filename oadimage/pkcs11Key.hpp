// Signing keys kept in a PKCS #11 token (a hardware security module, a smart
// card, SoftHSM), named by a PKCS #11 URI (RFC 7512):
//
//   pkcs11:token=release;object=oad-signing;id=%01?module-path=/path/module.so&pin-source=file:pin.txt
//
// The private key never leaves the token: the token signs the SHA-256 digest
// of the signed message (ECDSA, P-256), and the public key comes from the
// token's public key object or certificate. The module (the token's driver)
// is loaded at run time; without `module-path`, the p11-kit proxy module is
// used, which reaches every module the machine has configured.
//
// Every failure is one kit::Error (status 1; a caller with another
// convention maps it with kit::with_status) whose message names the URI in
// its redacted form, so that no message ever holds a PIN.
#pragma once

#include <openssl/types.h>

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "oadimage/signing.hpp"

namespace oad {

// The parts of a PKCS #11 URI the kit uses, percent-decoded.
struct Pkcs11Uri {
    // Path attributes: which token (all given must match) and which key.
    std::optional<std::string> token;         // token label
    std::optional<std::string> manufacturer;  // token manufacturer
    std::optional<std::string> model;         // token model
    std::optional<std::string> serial;        // token serial number
    std::optional<unsigned long> slotId;      // slot-id, decimal
    std::optional<std::string> object;        // key label (CKA_LABEL)
    std::optional<std::vector<uint8_t>> id;   // key id (CKA_ID)
    // Query attributes: the module and the PIN.
    std::optional<std::string> modulePath;
    std::optional<std::string> pinFile;   // pin-source=file:PATH, the PATH
    std::optional<std::string> pinValue;  // wiped when the object goes away
    // The URI as messages show it: as written, with the PIN and the values
    // of unknown attributes elided (redactedPkcs11Uri).
    std::string shown;

    Pkcs11Uri() = default;
    Pkcs11Uri(const Pkcs11Uri&) = default;
    Pkcs11Uri& operator=(const Pkcs11Uri&) = default;
    ~Pkcs11Uri();
};

// Whether a key argument is a PKCS #11 URI rather than a file name: it
// starts with "pkcs11:" (the scheme in any case).
bool isPkcs11Uri(std::string_view text);

// Parses a PKCS #11 URI. Path attributes token, manufacturer, model, serial,
// slot-id, object, id and type (private or public: both name the key pair)
// and query attributes module-path, pin-source (file:PATH) and pin-value.
// Throws kit::Error "'<redacted URI>': <what is wrong>" for another scheme,
// an unknown or repeated attribute, an attribute without '=' or with an empty
// value, a bad %XX escape, a slot-id that is not a number, both pin-source
// and pin-value, a pin-source that is not a file, a NUL byte (%00) in
// module-path or pin-source, a pin-value in the path, or a pin-value inside
// another attribute (after a ';', '?' or '&' that does not end it). No
// message names a query attribute without '=' (it may be a piece of a PIN).
Pkcs11Uri parsePkcs11Uri(std::string_view text);

// The URI as written, made printable (kit::printable), with "…" for
// everything after "pin-value=" up to the next '&' or the end, whatever it
// holds, wherever the pin-value stands (after the scheme, a ';', '?' or '&'),
// and for the value of every attribute the kit does not know (in the query
// up to the next '&'; a query part without '=' as a whole); also for a URI
// that does not parse, so that an error about any URI can name it.
std::string redactedPkcs11Uri(std::string_view text);

// The module a URI without module-path uses: the p11-kit proxy module, the
// first of the places it is installed on this machine (the path p11-kit's
// pkg-config file gave at build time, then the usual folders). Throws
// kit::Error when there is none, asking for module-path.
std::string defaultPkcs11Module();

// A P-256 private key in a token, open for signing: the module loaded and
// initialized, a session open and logged in (once, when the token needs a
// PIN or the URI gives one). The session is closed and the module finalized
// and unloaded when the object goes away.
class Pkcs11Key {
public:
    // Opens the one private key the URI names and reads its public key.
    // Throws kit::Error (message naming the redacted URI) when the module
    // cannot be loaded or initialized or leaves a function the kit calls
    // NULL in its function list, no token or several tokens match,
    // the token needs a PIN and none is given, the PIN is wrong (tried
    // once, never again, so that the token does not lock), no private key
    // or several match, the key is not an EC P-256 key, or its public key
    // can be found neither as a public key object nor as a certificate.
    explicit Pkcs11Key(const std::string& uri);
    ~Pkcs11Key();
    Pkcs11Key(const Pkcs11Key&) = delete;
    Pkcs11Key& operator=(const Pkcs11Key&) = delete;

    // The key's public half (rawPublicKey, signerInfo and publicKeyPem of
    // signing.hpp take it).
    EVP_PKEY* publicKey() const;

    // The ECDSA signature (r||s) the token makes of a SHA-256 digest,
    // checked against publicKey() before it is returned. Throws kit::Error
    // when the token refuses to sign or gives a signature that does not
    // verify.
    Signature signDigest(std::span<const uint8_t, 32> digest);

    // The URI as messages show it (redacted).
    const std::string& name() const;

    struct Session;

private:
    std::unique_ptr<Session> session_;
};

// The public key the URI names: its public key object, else its one X.509
// certificate, both shown without a login (the PIN is used when the URI
// gives one), else the public half of the private key it names, as
// Pkcs11Key finds it. Throws kit::Error as Pkcs11Key does, and when several
// public keys match.
EcKey openPkcs11PublicKey(const std::string& uri);

// Generates an EC P-256 key pair inside the token the URI names, labelled
// with its `object` (required) and given its `id`; without an id, both keys
// get the signer info of the new key as their id. The private key is
// sensitive and not extractable. Returns the public key. Throws kit::Error
// as Pkcs11Key does, and when the token already holds a key with that label
// or that id, or cannot generate the key.
EcKey generatePkcs11Key(const std::string& uri);

}  // namespace oad

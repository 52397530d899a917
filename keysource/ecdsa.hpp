// EC P-256 keys and ECDSA with SHA-256, as OAD image signing uses them: key
// sources (PEM key files today), the raw X||Y public key and the signer info
// made of it, signatures with random or RFC 6979 nonces, and their check.
// What is signed (the signed message of an image) is signedMessage.hpp's.
#pragma once

#include <openssl/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "keysource/signingTime.hpp"

namespace oad {

inline constexpr size_t COORDINATE_LEN = 32;  // one P-256 coordinate, or r or s

using RawPublicKey = std::array<uint8_t, 2 * COORDINATE_LEN>;  // X then Y, most significant byte first
using SignerInfo = std::array<uint8_t, 8>;
using Signature = std::array<uint8_t, 2 * COORDINATE_LEN>;  // r then s, most significant byte first

struct EcKeyFree {
    void operator()(EVP_PKEY* key) const;
};
// An EC P-256 key: a private key for signing, or a public key.
using EcKey = std::unique_ptr<EVP_PKEY, EcKeyFree>;

using Digest = std::array<uint8_t, 32>;  // a SHA-256 digest

// Signs the SHA-256 digest of a signed message, answering r||s: a key held
// in memory, a key in a token, a signer program.
using DigestSigner = std::function<Signature(const Digest& digest)>;

// A message given in pieces, in order (a signed message as the parts of the
// image it is made of, hashed where they lie).
using MessageParts = std::vector<std::span<const uint8_t>>;

// Loads the unencrypted PEM EC P-256 private key of the file at `path`: SEC 1
// ("EC PRIVATE KEY", an "EC PARAMETERS" block in front of it skipped) or
// PKCS #8 ("PRIVATE KEY"). The file's text is wiped from memory once read,
// and no message repeats any of it.
EcKey loadPrivateKey(const std::string& path);

// Loads the EC P-256 public key that verification uses from the file at
// `path`, which holds one of: a PEM public key ("PUBLIC KEY"); a PEM private
// key as loadPrivateKey takes it, of which only the public half is kept; or
// exactly 64 bytes, the raw X||Y form a bootloader keeps.
EcKey loadPublicKey(const std::string& path);

// A new EC P-256 private key from OpenSSL's random generator.
EcKey generatePrivateKey();

// Writes the private key as unencrypted SEC 1 PEM ("EC PRIVATE KEY", the form
// loadPrivateKey reads) to a new file at `path`, readable by its owner alone
// (mode 0600). The file must not exist: an existing file, or a link of that
// name, is never replaced or followed. The PEM text is wiped from memory once
// written, and a write that fails removes the file again.
void savePrivateKey(EVP_PKEY* key, const std::string& path);

// The public key as PEM text ("PUBLIC KEY", SubjectPublicKeyInfo: what
// `openssl ec -pubout` writes).
std::string publicKeyPem(EVP_PKEY* key);

// The raw public key of a key, and its signer info: the last 8 bytes of the
// SHA-256 digest of that raw key, in digest order.
RawPublicKey rawPublicKey(EVP_PKEY* key);
SignerInfo signerInfo(EVP_PKEY* key);

// The SHA-256 digest of bytes, and of a message given in pieces.
Digest sha256(std::span<const uint8_t> bytes);
Digest sha256(const MessageParts& message);

// ECDSA over P-256 with SHA-256 as the message digest, in the r||s form.
// Nonce::Random draws a fresh nonce for every signature (OpenSSL's ECDSA);
// Nonce::Deterministic derives it from the key and the message's digest as
// RFC 6979 describes, so that the same key and message give the same
// signature (which is checked against the key's public half before it is
// returned).
Signature signMessage(EVP_PKEY* privateKey, std::span<const uint8_t> message, Nonce nonce = Nonce::Random);

// ECDSA over P-256 of a SHA-256 digest already computed, in the r||s form:
// the same signature signMessage gives for the message of that digest.
Signature signDigest(EVP_PKEY* privateKey, const Digest& digest, Nonce nonce = Nonce::Random);

// 32 secret bytes (a private scalar, a nonce), wiped when they go away.
struct SecretScalar {
    std::array<uint8_t, COORDINATE_LEN> bytes{};
    ~SecretScalar();
};

// The RFC 6979 nonce k (section 3.2, HMAC-SHA-256) for ECDSA over P-256 with
// SHA-256: from the private scalar x and the SHA-256 digest of the message,
// both big-endian. Throws kit::Error for an x that is not a private scalar of
// P-256 (0, or not below the group order).
SecretScalar deterministicNonce(std::span<const uint8_t, 32> privateKey, std::span<const uint8_t, 32> digest);

// The ECDSA P-256 signature (r||s) of a SHA-256 digest with the nonce of
// deterministicNonce. Computed with OpenSSL's big-number and EC point
// operations.
Signature signDigestDeterministic(std::span<const uint8_t, 32> privateKey, std::span<const uint8_t, 32> digest);

// Whether `signature` (r||s) is a valid ECDSA P-256 signature of a SHA-256
// digest already computed, for the key: the one check every verification
// ends in (a signer that has the digest checks over it, without hashing the
// message again).
bool verifyDigest(EVP_PKEY* key, const Digest& digest, std::span<const uint8_t, 64> signature);

// Whether `signature` (r||s) is a valid ECDSA P-256/SHA-256 signature of
// `message` for the key: verifyDigest over its SHA-256 digest.
bool verifySignature(EVP_PKEY* key, std::span<const uint8_t> message, std::span<const uint8_t, 64> signature);
// The same for a message given in pieces.
bool verifySignature(EVP_PKEY* key, const MessageParts& message, std::span<const uint8_t, 64> signature);

// The 64-byte r||s form of a DER-encoded ECDSA signature, each half
// left-padded with zero bytes to 32 bytes. Throws kit::Error for a DER text
// that is not an ECDSA signature or holds a half longer than 32 bytes.
Signature rawSignatureFromDer(std::span<const uint8_t> der);

// The DER form of an r||s signature (an ECDSA-Sig-Value: two INTEGERs), as
// OpenSSL's checks and sigstore's tools take it.
std::vector<uint8_t> derSignature(std::span<const uint8_t, 64> signature);

}  // namespace oad

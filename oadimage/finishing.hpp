// The one finishing step of every image that leaves the kit: on the image
// bytes in memory, the security segment's fields, then the signature, then
// the image CRC. Nothing here writes a file: the programs write the finished
// bytes once, whole or untouched. imagewright's
// signing, oadtool prepare and attach all end here, and so can any other
// signer: one that hands back 64 bytes r||s, or one that signs the 32-byte
// SHA-256 digest of the signed message (a key file here, a PKCS#11 token).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "keysource/ecdsa.hpp"

namespace oad {

// A DigestSigner for a private key held in memory, with the nonce `nonce`.
DigestSigner keySigner(EVP_PKEY* privateKey, Nonce nonce);

// What the finishing step writes into the security segment. A field left
// empty keeps what the image holds.
struct SigningFields {
    std::optional<uint32_t> timeStamp;
    std::optional<SignerInfo> signerInfo;
    // The signature: none (left as it stands), given as r||s, or made by a
    // signer over the digest of the signed message once timeStamp and
    // signerInfo are in place.
    std::variant<std::monostate, Signature, DigestSigner> signature;
};

// Writes the fields into the security segment at `security` of the image
// bytes (the offset securitySegmentToSign gave), in memory: timeStamp and
// signerInfo, then the signature. Answers the signature the segment holds
// afterwards. Errors (a signer's, a broken segment chain) name `name`; the
// image is then partly filled but nothing is written.
Signature applySigningFields(std::span<uint8_t> image, uint64_t security, const SigningFields& fields,
                             const std::string& name);

// Stores the image CRC (computed last, as it covers every other field) in
// the image bytes in memory. Errors name `name`.
void sealImage(std::span<uint8_t> image, const std::string& name);

// applySigningFields, then sealImage: the finishing step of a signing path,
// in memory; the program writes the bytes where they belong.
Signature finishSigning(std::span<uint8_t> image, uint64_t security, const SigningFields& fields,
                        const std::string& name);

}  // namespace oad

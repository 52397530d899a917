/*
 * Fills the security segment of an image in place and then seals the image with its CRC. The order
 * matters: the signer hashes a message that must already hold the new time stamp and signer info,
 * and the CRC covers the signature.
 */
#include "oadimage/finishing.hpp"

#include <algorithm>

#include "oadimage/computeCRC32.hpp"
#include "oadimage/imgBinUtil.hpp"
#include "oadimage/signedMessage.hpp"
#include "platform/bytes.hpp"

namespace oad {

namespace {

constexpr size_t sz(int64_t value) { return static_cast<size_t>(value); }

}  // namespace

DigestSigner keySigner(EVP_PKEY* privateKey, Nonce nonce) {
    // The signer keeps the bare key pointer, so the key must outlive it.
    return [privateKey, nonce](const Digest& digest) { return signDigest(privateKey, digest, nonce); };
}

Signature applySigningFields(std::span<uint8_t> image, uint64_t security, const SigningFields& fields,
                             const std::string& name) {
    // The writes below go straight to this offset, so the whole segment must lie in the image.
    const auto at = static_cast<size_t>(security);
    if (fields.timeStamp) kit::store_le(image.data() + at + sz(TIMESTAMP_OFFSET), *fields.timeStamp, sz(IMG_LEN_SIZE));
    if (fields.signerInfo)
        std::copy(fields.signerInfo->begin(), fields.signerInfo->end(), image.data() + at + sz(SIGN_PAYLOAD_OFFSET));
    uint8_t* signatureField = image.data() + at + sz(SIGN_PAYLOAD_OFFSET + ECDSA_SIGNER_LEN);
    // With neither alternative set, the signature bytes stay as they are.
    if (const auto* given = std::get_if<Signature>(&fields.signature)) {
        std::copy(given->begin(), given->end(), signatureField);
    } else if (const auto* signer = std::get_if<DigestSigner>(&fields.signature)) {
        // The digest of the message in place, its pieces hashed where they lie.
        const Signature made = (*signer)(sha256(signedMessageParts(image, name)));
        std::copy(made.begin(), made.end(), signatureField);
    }
    // Read back from the image, so the answer is also right when no new signature was written.
    Signature held{};
    std::copy_n(signatureField, held.size(), held.begin());
    return held;
}

void sealImage(std::span<uint8_t> image, const std::string& name) {
    // The CRC covers offset 12 to the end; crc32_withOffset refuses bytes
    // shorter than that, so the field at 8 lies in them.
    const uint32_t crc = inMemory::crc32_withOffset(image, CRC_DATA_START_ADDR, name);
    kit::store_le(image.data() + FIXED_CRC_ADDR, crc, sz(IMG_LEN_SIZE));
}

Signature finishSigning(std::span<uint8_t> image, uint64_t security, const SigningFields& fields,
                        const std::string& name) {
    // If the signer throws, the CRC is not updated.
    const Signature signature = applySigningFields(image, security, fields, name);
    sealImage(image, name);
    return signature;
}

}  // namespace oad

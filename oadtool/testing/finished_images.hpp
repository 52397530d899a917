// Finished OAD images for the oadtool tests, made here independently of the
// image format library: the layout is fixed, the signature is made with
// OpenSSL over the signed bytes picked from their fixed positions, and the
// CRC is zlib's.
#pragma once

#include <zlib.h>

#include <cstdio>
#include <string>

#include "oadimage/testing/image_parts.hpp"
#include "keysource/testing/signing_keys.hpp"
#include "platform/bytes.hpp"

namespace oadtool::testing {

using oad::testing::Bytes;

// Layout: fixed header, boundary segment at 44 (24 bytes), security segment
// at 68 (85 bytes, when there is one), image segment after them up to the
// end; the image lies at START.
constexpr uint32_t START = 0x1000;
constexpr size_t BOUNDARY = 44;
constexpr size_t SECURITY = 68;
constexpr size_t SIGN_INFO = SECURITY + 13;
constexpr size_t SIGNATURE = SECURITY + 21;
constexpr size_t SECURE_IMAGE_SEG = 153;
constexpr size_t PLAIN_IMAGE_SEG = 68;

inline void stampCrc(Bytes& image) {
    const uLong crc = ::crc32(::crc32(0, nullptr, 0), image.data() + 12, static_cast<uInt>(image.size() - 12));
    oad::testing::put(image, 8, crc, 4);
}

// A finished image of `size` bytes: len, imgEndAddr and the image segment's
// payloadLen as a build leaves them, the CRC stored; not signed.
inline Bytes finishedImage(bool secure, size_t size = 300) {
    using namespace oad::testing;
    Header h;
    h.len = static_cast<uint32_t>(size);
    h.imgEndAddr = static_cast<uint32_t>(START + size - 1);
    const size_t imageSeg = secure ? SECURE_IMAGE_SEG : PLAIN_IMAGE_SEG;
    Bytes image = secure ? concat({header(h), boundarySeg(), securitySeg(),
                                   oad::testing::imageSeg(START, 1, static_cast<uint32_t>(size - imageSeg))})
                         : concat({header(h), boundarySeg(),
                                   oad::testing::imageSeg(START, 1, static_cast<uint32_t>(size - imageSeg))});
    Bytes body = filler(size - image.size(), 0x31);
    image.insert(image.end(), body.begin(), body.end());
    stampCrc(image);
    return image;
}

// The signed bytes of the secure layout: 12-15, 18-43, the boundary segment,
// the security segment up to its signature, the image segment.
inline Bytes signedBytes(const Bytes& image) {
    Bytes message(image.begin() + 12, image.begin() + 16);
    message.insert(message.end(), image.begin() + 18, image.begin() + SIGNATURE);
    message.insert(message.end(), image.begin() + SECURE_IMAGE_SEG, image.end());
    return message;
}

// Stamps the key's signer info, signs and stores the CRC last.
inline Bytes signedImage(Bytes image, EVP_PKEY* key) {
    const Bytes info = oad::testing::signerInfoOf(key);
    std::copy(info.begin(), info.end(), image.begin() + SIGN_INFO);
    const Bytes signature = oad::testing::signRaw(key, signedBytes(image));
    std::copy(signature.begin(), signature.end(), image.begin() + SIGNATURE);
    stampCrc(image);
    return image;
}

// Signer info bytes as oadtool prints them: "0x" and 16 upper-case hex
// digits of the 8 bytes read least significant first.
inline std::string signInfoText(const Bytes& info) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016llX", static_cast<unsigned long long>(kit::load_le(info.data(), 8)));
    return text;
}

// The signer info of a raw X||Y public key: the last 8 bytes of its SHA-256.
inline Bytes signerInfoOfRaw(const Bytes& raw) {
    const Bytes digest = oad::testing::sha256(raw);
    return Bytes(digest.end() - 8, digest.end());
}

// The type 1 applications that imagewright builds in the end-to-end tests: a
// secure one at 0 (302 bytes, built to 304) and a plain one.
inline const Bytes SECURE_APP = [] {
    using namespace oad::testing;
    Bytes image = concat({header({.imgEndAddr = 0x12D, .imgType = 1}), boundarySeg(), securitySeg(), imageSeg(0)});
    return concat({image, filler(0x12E - image.size(), 0x21)});
}();
inline const Bytes PLAIN_APP = [] {
    using namespace oad::testing;
    Bytes image = concat({header({.imgEndAddr = 0x12D, .imgType = 1}), boundarySeg(), imageSeg(0)});
    return concat({image, filler(0x12E - image.size(), 0x22)});
}();

}  // namespace oadtool::testing

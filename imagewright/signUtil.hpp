// Signing of the OAD images imagewright builds that carry a security segment.
// The signed message, the keys, ECDSA and the finishing step are the image
// format library's (oadimage/); this is the build's signing step on the
// image in memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "keysource/signingTime.hpp"

namespace imagewright {

// Fills the security segment's timeStamp, signInfo and signature of the image
// bytes with the EC P-256 private key `keyPath` names (a PEM file, or a key in
// a PKCS #11 token named by its URI, oad::openSigningKey), and writes
// the signature to "sign.bin" in the working directory. The caller then
// stores the CRC and writes the image (oad::writeImage). `imagePath` is where
// the image goes: errors name it, and it must not be that "sign.bin". `time`
// gives the time stamp and the nonce: the clock and a fresh random nonce, or
// SOURCE_DATE_EPOCH's time and the RFC 6979 nonce. Throws kit::Error when it
// cannot sign; nothing is written then.
void signImage(std::vector<uint8_t>& image, const std::string& imagePath, const std::string& keyPath,
               const oad::SigningTime& time = {});

// Sets the security segment's timeStamp, signInfo and signature of the image
// bytes to zeros, whatever they held: an image built to be signed later
// (oadtool sign, or prepare and attach). Throws kit::Error for a broken
// security segment; nothing is written.
void clearSigningFields(std::vector<uint8_t>& image, const std::string& imagePath);

}  // namespace imagewright

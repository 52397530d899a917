// Signing of OAD image files that carry a security segment. The signed
// message, the keys and ECDSA itself are the image format library's
// (oadimage/signing.hpp); this is the build's signing step on the file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "oadimage/signingTime.hpp"

namespace imagewright {

// Fills the security segment's timeStamp, signInfo and signature of the image
// file at `imagePath` with the EC P-256 private key in the PEM file `keyPath`,
// writes "sign.bin" in the working directory and stores the image CRC last.
// `time` gives the time stamp and the nonce: the clock and a fresh random
// nonce, or SOURCE_DATE_EPOCH's time and the RFC 6979 nonce.
// Throws kit::Error when it cannot sign; the image is untouched then.
void signImage(const std::string& imagePath, const std::string& keyPath, const oad::SigningTime& time = {});

// Writes the time stamp of the first security segment in place.
void updateTime(const std::string& fileName, const oad::SigningTime& time = {});

// The signer info of the key in the PEM file: the last 8 bytes of the SHA-256
// digest of its raw 64-byte X||Y public key, in digest order.
std::array<uint8_t, 8> getSignInfo(const std::string& privKeyFile);

// The signed message of the image file as it stands.
std::vector<uint8_t> getHashStr(const std::string& fileName);

}  // namespace imagewright

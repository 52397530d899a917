// Signing of OAD images that carry a security segment.
//
// A signature covers the "signed message": bytes 12-15 and 18-43 of the fixed
// header, then every segment below `len` in file order, whole, except that a
// security segment gives only the bytes in front of its 64-byte signature.
// imgID, crc32, imgCpStat, crcStat and the signature itself stay outside, so
// the CRC can be stored after signing without breaking the signature.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace imagewright {

// Whole seconds since 1970-01-01 00:00:00 UTC. Signing asks a TimeSource for
// the time stamp so that tests can fix it.
using TimeSource = std::function<int64_t()>;
int64_t systemUtcSeconds();

// Fills the security segment's timeStamp, signInfo and signature of the image
// file at `imagePath` with the EC P-256 private key in the PEM file `keyPath`,
// writes "sign.bin" in the working directory and stores the image CRC last.
// Throws kit::Error when it cannot sign; the image is untouched then.
void signImage(const std::string& imagePath, const std::string& keyPath);
void signImage(const std::string& imagePath, const std::string& keyPath, const TimeSource& now);

// Writes the time stamp of the first security segment in place.
void updateTime(const std::string& fileName, const TimeSource& now = systemUtcSeconds);

// The signer info of the key in the PEM file: the last 8 bytes of the SHA-256
// digest of its raw 64-byte X||Y public key, in digest order.
std::array<uint8_t, 8> getSignInfo(const std::string& privKeyFile);

// The signed message of the image file as it stands.
std::vector<uint8_t> getHashStr(const std::string& fileName);

// The signed message of image bytes held in memory. `name` is the file name
// that error messages carry. Throws kit::Error for an image that cannot be
// walked: shorter than the fixed header, a segment of length 0, a segment
// that runs past the end of the bytes, a security segment too short for its
// signature.
std::vector<uint8_t> signedMessage(std::span<const uint8_t> image, const std::string& name);

// The 64-byte r||s form of a DER-encoded ECDSA signature, each half
// left-padded with zero bytes to 32 bytes. Throws kit::Error for a DER text
// that is not an ECDSA signature or holds a half longer than 32 bytes.
std::array<uint8_t, 64> rawSignatureFromDer(std::span<const uint8_t> der);

}  // namespace imagewright

// Signing of OAD image files that carry a security segment. The signed
// message, the keys and ECDSA itself are the image format library's
// (oadimage/signing.hpp); this is the build's signing step on the file.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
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

}  // namespace imagewright

// The signed message of an OAD image and the fields of its security segment.
//
// A signature covers the "signed message": bytes 12-15 and 18-43 of the fixed
// header, then every segment below `len` in file order, whole, except that a
// security segment gives only the bytes in front of its 64-byte signature.
// imgID, crc32, imgCpStat, crcStat and the signature itself stay outside, so
// the CRC can be stored after signing without breaking the signature.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "keysource/ecdsa.hpp"

namespace oad {

// The signed message of image bytes held in memory, as the pieces of the
// image it is made of, in order (so that a large image is hashed where it
// lies, without a copy). `name` is the file name that error messages carry.
// Throws kit::Error for an image that cannot be walked: shorter than the
// fixed header, a segment shorter than its common header (0 included), a
// segment that runs past the end of the bytes, a security segment too short
// for its signature.
MessageParts signedMessageParts(std::span<const uint8_t> image, const std::string& name);
// The same pieces joined into one byte string.
std::vector<uint8_t> signedMessage(std::span<const uint8_t> image, const std::string& name);

// The first security segment of the image bytes, the one that signing
// fills: its offset. It must be exactly the 85 bytes of the record (a shorter
// one would put the signature over the next segment, a longer one signature
// bytes into its own signed message) and lie wholly in the bytes. Throws
// kit::Error naming `name` otherwise ("No security segment found" when there
// is none).
uint64_t securitySegmentToSign(std::span<const uint8_t> image, const std::string& name);

// The checks securitySegmentToSign makes of the record at `security`, for a
// caller that found the segment itself (one walk): exactly 85 bytes long
// and wholly in the bytes, a kit::Error naming `name` otherwise.
void requireSecurityRecord(std::span<const uint8_t> image, uint64_t security, const std::string& name);

// Writes timeStamp and signInfo into the security segment at `security` of
// image bytes in memory (the segment as securitySegmentToSign found it).
void stampSigner(std::span<uint8_t> image, uint64_t security, uint32_t timeStamp, const SignerInfo& info);

}  // namespace oad

// Signing of the OAD images imagewright builds that carry a security segment.
// The signed message, the keys, ECDSA and the finishing step are the image
// format and key libraries' (oadimage/, keysource/); this is the build's
// signing step on the image in memory. It writes nothing: the signature it
// returns becomes the "sign.bin" entry of the build's outputs.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "keysource/ecdsa.hpp"
#include "keysource/signingKey.hpp"
#include "keysource/signingTime.hpp"

namespace imagewright {

// The copy of every signature, written in the working directory.
inline constexpr const char* SIGN_FILE = "sign.bin";

// The key a build signs with: the -k argument parsed, and how it is opened,
// which happens only when an image turns out to need it (the run gives
// oad::openSigningKey; a test may give a key held in memory).
struct BuildKey {
    oad::KeySource source;
    std::function<oad::SigningKey(const oad::KeySource&, oad::Nonce)> open =
        [](const oad::KeySource& key, oad::Nonce nonce) { return oad::openSigningKey(key, nonce); };
};

// Fills the timeStamp, signInfo and signature of the security segment at
// `security` (the offset the build found it at; its record is checked here)
// of the image bytes with the EC P-256 private key `key` names (a PEM file, or a key in a
// PKCS #11 token named by its URI), and answers the signature, which the run
// writes to "sign.bin" in the working directory. The caller then stores the
// CRC (oad::sealImage). `imagePath` is where the image goes: errors name it,
// and neither it nor the key file may be that "sign.bin". `time` gives the
// time stamp and the nonce: the clock and a fresh random nonce, or
// SOURCE_DATE_EPOCH's time and the RFC 6979 nonce. Throws kit::Error when it
// cannot sign.
oad::Signature signImage(std::span<uint8_t> image, uint64_t security, const std::string& imagePath, const BuildKey& key,
                         const oad::SigningTime& time = {});

// Sets the timeStamp, signInfo and signature of the security segment at
// `security` of the image bytes to zeros, whatever they held: an image built to be signed later
// (oadtool sign, or prepare and attach). Throws kit::Error for a broken
// security segment.
void clearSigningFields(std::span<uint8_t> image, uint64_t security, const std::string& imagePath);

}  // namespace imagewright

// What the release evidence of an image (oadtool sbom, attest and verify's
// --sbom and --attestation) is made of: SHA-256 digests as lower-case hex,
// base64, DSSE's pre-authentication encoding, UTC time stamps and
// name-based UUIDs.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace oadtool {

// The SHA-256 digest of the bytes as 64 lower-case hexadecimal digits, the
// form SBOMs and attestations carry.
std::string sha256Hex(std::span<const uint8_t> bytes);

// Lower-case hexadecimal digits of the bytes, in order.
std::string hexDigits(std::span<const uint8_t> bytes);

// Standard base64 (RFC 4648, with padding).
std::string base64Encode(std::span<const uint8_t> bytes);
// The bytes of standard base64 text; none for text that is not (a wrong
// length, a character outside the alphabet, misplaced padding).
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

// DSSE's pre-authentication encoding of a payload, the bytes its signatures
// cover: "DSSEv1" SP LEN(type) SP type SP LEN(body) SP body, each LEN the
// byte length in ASCII decimal.
std::vector<uint8_t> preAuthenticationEncoding(std::string_view payloadType, std::span<const uint8_t> payload);

// The DSSE payload type of an in-toto statement, the statement type, and
// the SLSA provenance predicate type.
inline constexpr const char* IN_TOTO_PAYLOAD_TYPE = "application/vnd.in-toto+json";
inline constexpr const char* STATEMENT_V1 = "https://in-toto.io/Statement/v1";
inline constexpr const char* SLSA_PROVENANCE_V1 = "https://slsa.dev/provenance/v1";

// Seconds since 1970-01-01 00:00:00 UTC as an RFC 3339 time stamp in UTC:
// "2023-11-14T22:13:20Z".
std::string utcTimestamp(int64_t seconds);

// The name-based (version 5, SHA-1) UUID of `name` in the URL namespace of
// RFC 4122 (6ba7b811-9dad-11d1-80b4-00c04fd430c8), as 36 lower-case
// characters.
std::string nameBasedUuid(std::string_view name);

// oadtool's version, as the evidence names the tool that made it: "1.0.0".
std::string oadtoolVersion();

// The last path component of a path with / or \ separators.
std::string fileName(std::string_view path);

}  // namespace oadtool

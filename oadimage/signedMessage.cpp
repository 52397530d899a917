/*
 * Splits an OAD image into the byte ranges its signature covers, and checks and fills the security
 * segment that holds that signature. The ranges come from one walk over the segments and can be
 * used as views or joined into a buffer. For signing, the segment is located and checked first,
 * then stamped, and only then is the message taken, because the stamped fields are part of it.
 */
#include "oadimage/signedMessage.hpp"

#include <cstring>

#include "oadimage/imgBinUtil.hpp"
#include "platform/bytes.hpp"
#include "platform/error.hpp"

namespace oad {

namespace {

constexpr size_t sz(int64_t value) { return static_cast<size_t>(value); }
constexpr size_t SIGNATURE_LEN = sz(ECDSA_SIGNATURE_LEN);

std::string quoted(const std::string& path) { return "'" + path + "'"; }

}  // namespace

// --- the signed message -------------------------------------------------------

MessageParts signedMessageParts(std::span<const uint8_t> image, const std::string& name) {
    // Must come first: the two header subspans below are taken without a further size check.
    requireFixedHeader(image, name);
    MessageParts parts;
    // bimVer, metaVer, techType; then imgType up to the end of the header.
    parts.push_back(image.subspan(static_cast<size_t>(CRC_DATA_START_ADDR), 4));
    parts.push_back(image.subspan(static_cast<size_t>(FIXED_IMAGE_TYPE_ADDR),
                                  static_cast<size_t>(FIXED_HDR_LEN - FIXED_IMAGE_TYPE_ADDR)));
    // Every segment that starts below len must lie wholly in the file and be
    // at least its common header long.
    const WalkResult walk = walkSegments(image, name, {.wholeSegments = true}, [&](const Segment& segment) {
        // An 85-byte security segment contributes 85 - 64 = 21 bytes; other segments go in whole.
        size_t take = segment.payloadLen;
        if (segment.type == SEG_TYPE_SECURITY) {
            // The subtraction below is unsigned, so a length under 64 would wrap to a huge count.
            if (segment.payloadLen < SIGNATURE_LEN)
                throw kit::Error(quoted(name) + ": security segment at offset " +
                                 kit::hex_number(segment.offset, false) + " has length " +
                                 std::to_string(segment.payloadLen) + ", too short for its 64-byte signature");
            take -= SIGNATURE_LEN;
        }
        parts.push_back(image.subspan(static_cast<size_t>(segment.offset), take));
        return Walk::Next;
    });
    // A walk that stopped early leaves the list incomplete, so it is refused rather than returned.
    if (walk.end != WalkEnd::ReachedLen) throw kit::Error(walkEndMessage(walk, name));
    return parts;
}

std::vector<uint8_t> signedMessage(std::span<const uint8_t> image, const std::string& name) {
    std::vector<uint8_t> message;
    // The pieces are views into image, so they are copied here in signing order.
    for (const auto& part : signedMessageParts(image, name)) message.insert(message.end(), part.begin(), part.end());
    return message;
}

// --- the security segment ---------------------------------------------------

uint64_t securitySegmentToSign(std::span<const uint8_t> image, const std::string& name) {
    const int64_t offset = inMemory::getSegAddr(image, SEG_TYPE_SECURITY, name);
    // A negative offset means no such segment, so it is tested before the cast to unsigned.
    if (offset < 0) throw kit::Error("No security segment found");
    const auto at = static_cast<uint64_t>(offset);
    requireSecurityRecord(image, at, name);
    return at;
}

void requireSecurityRecord(std::span<const uint8_t> image, uint64_t at, const std::string& name) {
    const int64_t length = inMemory::getSegLen(image, static_cast<int64_t>(at), name);
    if (length != static_cast<int64_t>(SECURITY_SEG_LEN))
        throw kit::Error(quoted(name) + ": security segment at offset " + kit::hex_number(at, false) + " has length " +
                         std::to_string(length) + ", expected 85");
    // With the record at offset 100, the image needs at least 185 bytes.
    if (at + SECURITY_SEG_LEN > image.size())
        throw kit::Error(quoted(name) + ": security segment at offset " + kit::hex_number(at, false) +
                         " runs past the end of the file");
}

// Does no bounds check itself, so the record must already have passed requireSecurityRecord. Both
// fields lie in front of the signature, so changing them after signing invalidates it.
void stampSigner(std::span<uint8_t> image, uint64_t security, uint32_t timeStamp, const SignerInfo& info) {
    const auto at = static_cast<size_t>(security);
    kit::store_le(image.data() + at + sz(TIMESTAMP_OFFSET), timeStamp, sz(IMG_LEN_SIZE));
    std::memcpy(image.data() + at + sz(SIGN_PAYLOAD_OFFSET), info.data(), info.size());
}

}  // namespace oad

/*
 * Turns raw image bytes into the fixed header and security segment structs. Both decoders first
 * check that the whole record is there, then read each field from its listed offset; they do not
 * judge the values found. The two predicates work on the decoded copy and tell a filled segment
 * from one whose fields are still zero.
 */
#include "oadimage/header.hpp"

#include <algorithm>

#include "platform/bytes.hpp"
#include "platform/error.hpp"

namespace oad {

OadImgHdr decodeHeader(std::span<const uint8_t> image) {
    if (image.size() < static_cast<size_t>(hdr::SIZE))
        throw kit::Error("an OAD image header needs 44 bytes, got " + std::to_string(image.size()));
    // Fields are loaded by offset and width instead of laying a struct over the bytes, so padding,
    // alignment and the host's byte order play no part.
    auto u = [&](int64_t offset, size_t width) { return kit::load_le(image.data() + offset, width); };
    OadImgHdr h;
    std::copy_n(image.begin() + hdr::IMG_ID, h.imgID.size(), h.imgID.begin());
    h.crc32 = static_cast<uint32_t>(u(hdr::CRC32, 4));
    h.bimVer = static_cast<uint8_t>(u(hdr::BIM_VER, 1));
    h.metaVer = static_cast<uint8_t>(u(hdr::META_VER, 1));
    h.techType = static_cast<uint16_t>(u(hdr::TECH_TYPE, 2));
    h.imgCpStat = static_cast<uint8_t>(u(hdr::IMG_CP_STAT, 1));
    h.crcStat = static_cast<uint8_t>(u(hdr::CRC_STAT, 1));
    h.imgType = static_cast<uint8_t>(u(hdr::IMG_TYPE, 1));
    h.imgNo = static_cast<uint8_t>(u(hdr::IMG_NO, 1));
    h.imgVld = static_cast<uint32_t>(u(hdr::IMG_VLD, 4));
    h.len = static_cast<uint32_t>(u(hdr::LEN, 4));
    h.prgEntry = static_cast<uint32_t>(u(hdr::PRG_ENTRY, 4));
    h.softVer = static_cast<uint32_t>(u(hdr::SOFT_VER, 4));
    h.imgEndAddr = static_cast<uint32_t>(u(hdr::IMG_END_ADDR, 4));
    h.hdrLen = static_cast<uint16_t>(u(hdr::HDR_LEN, 2));
    h.rfu2 = static_cast<uint16_t>(u(hdr::RFU2, 2));
    return h;
}

SecuritySegment decodeSecuritySegment(std::span<const uint8_t> image, uint64_t offset) {
    // Testing the offset first keeps the subtraction from wrapping below zero. In a 100-byte
    // image, offset 20 leaves 80 bytes and fails with "got 80"; offset 120 reports 0.
    if (offset > image.size() || image.size() - offset < static_cast<uint64_t>(sec::SIZE))
        throw kit::Error("a security segment needs 85 bytes, got " +
                         std::to_string(offset > image.size() ? 0 : image.size() - offset));
    const uint8_t* record = image.data() + offset;
    auto u = [&](int64_t at, size_t width) { return kit::load_le(record + at, width); };
    SecuritySegment s;
    s.segType = static_cast<uint8_t>(u(sec::SEG_TYPE, 1));
    s.wirelessTech = static_cast<uint16_t>(u(sec::WIRELESS_TECH, 2));
    s.rsvd = static_cast<uint8_t>(u(sec::RSVD, 1));
    s.payloadLen = static_cast<uint32_t>(u(sec::PAYLOAD_LEN, 4));
    s.secVer = static_cast<uint8_t>(u(sec::VERSION, 1));
    s.timeStamp = static_cast<uint32_t>(u(sec::TIMESTAMP, 4));
    // Signer info and signature are copied as bytes, in file order, not turned into numbers.
    std::copy_n(record + sec::SIGNER_INFO, s.signerInfo.size(), s.signerInfo.begin());
    std::copy_n(record + sec::SIGNATURE, s.signature.size(), s.signature.begin());
    return s;
}

bool SecuritySegment::carriesSignature() const {
    return std::any_of(signature.begin(), signature.end(), [](uint8_t b) { return b != 0; });
}

bool SecuritySegment::signedYet() const {
    // One nonzero field is enough: a segment with a time stamp but an all-zero signature counts
    // here, though carriesSignature says false.
    return timeStamp != 0 || carriesSignature() ||
           std::any_of(signerInfo.begin(), signerInfo.end(), [](uint8_t b) { return b != 0; });
}

}  // namespace oad

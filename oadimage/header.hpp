// The OAD image's fixed header: the offset of each of its 16 fields, written
// here once, and the header decoded into one struct that the header report,
// oadtool info and oadtool verify all read.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace oad {

// Offsets of the fields in the 44-byte fixed header (all little-endian).
namespace hdr {
inline constexpr int64_t IMG_ID = 0;  // 8 bytes
inline constexpr int64_t CRC32 = 8;
inline constexpr int64_t BIM_VER = 12;
inline constexpr int64_t META_VER = 13;
inline constexpr int64_t TECH_TYPE = 14;
inline constexpr int64_t IMG_CP_STAT = 16;
inline constexpr int64_t CRC_STAT = 17;
inline constexpr int64_t IMG_TYPE = 18;
inline constexpr int64_t IMG_NO = 19;
inline constexpr int64_t IMG_VLD = 20;
inline constexpr int64_t LEN = 24;
inline constexpr int64_t PRG_ENTRY = 28;
inline constexpr int64_t SOFT_VER = 32;
inline constexpr int64_t IMG_END_ADDR = 36;
inline constexpr int64_t HDR_LEN = 40;
inline constexpr int64_t RFU2 = 42;
inline constexpr int64_t SIZE = 44;
}  // namespace hdr

// The names the build flows and the CRC use for some of them.
inline constexpr int64_t FIXED_HDR_LEN = hdr::SIZE;
inline constexpr int64_t FIXED_CRC_ADDR = hdr::CRC32;
inline constexpr int64_t CRC_DATA_START_ADDR = hdr::BIM_VER;  // the CRC covers offset 12 to the end
inline constexpr int64_t FIXED_IMAGE_TYPE_ADDR = hdr::IMG_TYPE;
inline constexpr int64_t BIN_LEN_PTR = hdr::LEN;
inline constexpr int64_t IMG_END_ADDR_PTR = hdr::IMG_END_ADDR;

// The fixed header, all 16 fields.
struct OadImgHdr {
    std::array<uint8_t, 8> imgID{};
    uint32_t crc32 = 0;
    uint8_t bimVer = 0;
    uint8_t metaVer = 0;
    uint16_t techType = 0;
    uint8_t imgCpStat = 0;
    uint8_t crcStat = 0;
    uint8_t imgType = 0;
    uint8_t imgNo = 0;
    uint32_t imgVld = 0;
    uint32_t len = 0;
    uint32_t prgEntry = 0;
    uint32_t softVer = 0;
    uint32_t imgEndAddr = 0;  // all four bytes, unlike the 24-bit address reads
    uint16_t hdrLen = 0;
    uint16_t rfu2 = 0;
};

// Offsets of the fields of the security segment's 85-byte record, from its
// segType (all little-endian).
namespace sec {
inline constexpr int64_t SEG_TYPE = 0;
inline constexpr int64_t WIRELESS_TECH = 1;  // 2 bytes
inline constexpr int64_t RSVD = 3;
inline constexpr int64_t PAYLOAD_LEN = 4;
inline constexpr int64_t VERSION = 8;
inline constexpr int64_t TIMESTAMP = 9;
inline constexpr int64_t SIGNER_INFO = 13;  // 8 bytes
inline constexpr int64_t SIGNATURE = 21;    // 64 bytes, r then s
inline constexpr int64_t SIZE = 85;
}  // namespace sec

// The security segment, all its fields.
struct SecuritySegment {
    uint8_t segType = 0;
    uint16_t wirelessTech = 0;
    uint8_t rsvd = 0;
    uint32_t payloadLen = 0;
    uint8_t secVer = 0;
    uint32_t timeStamp = 0;
    std::array<uint8_t, 8> signerInfo{};
    std::array<uint8_t, 64> signature{};

    // Whether any of the time stamp, signer info and signature is not zero:
    // false for an image built to be signed later that nobody has signed yet.
    bool signedYet() const;
    // Whether any signature byte is not zero.
    bool carriesSignature() const;
};

// Decodes the security segment record at `offset` of the image bytes. The
// whole 85-byte record must lie in them (a kit::Error otherwise).
SecuritySegment decodeSecuritySegment(std::span<const uint8_t> image, uint64_t offset);

// Decodes the fixed header at the start of the image bytes, which must hold
// at least its 44 bytes (requireFixedHeader / fixedHeaderFault check that).
OadImgHdr decodeHeader(std::span<const uint8_t> image);

}  // namespace oad

// Small OAD image and Intel HEX fixtures for the tests of the image format,
// imagewright and oadtool.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bytes.hpp"
#include "memmap/intelhex.hpp"

namespace oad::testing {

using Bytes = std::vector<uint8_t>;

struct Header {
    uint32_t len = 0xFFFFFFFF;  // the placeholder a linked header carries
    uint32_t imgEndAddr = 0;
    uint8_t imgType = 1;
    uint8_t imgNo = 5;
};

inline void put(Bytes& bytes, size_t offset, uint64_t value, size_t width) {
    kit::store_le(bytes.data() + offset, value, width);
}

// The 44-byte fixed header; pass-through fields carry recognisable values.
inline Bytes header(const Header& h) {
    Bytes bytes = {'O', 'A', 'D', ' ', 'I', 'M', 'G', ' '};
    bytes.resize(44, 0);
    put(bytes, 8, 0xDEADBEEF, 4);  // crc32 as linked
    bytes[12] = 1;                 // bimVer
    bytes[13] = 1;                 // metaVer
    put(bytes, 14, 0xFE, 2);       // techType
    bytes[16] = 0xFF;              // imgCpStat
    bytes[17] = 0xFF;              // crcStat
    bytes[18] = h.imgType;
    bytes[19] = h.imgNo;
    put(bytes, 20, 0xFFFFFFFF, 4);  // imgVld
    put(bytes, 24, h.len, 4);
    put(bytes, 28, 0x101, 4);       // prgEntry
    put(bytes, 32, 0x30303031, 4);  // softVer
    put(bytes, 36, h.imgEndAddr, 4);
    put(bytes, 40, 0x2C, 2);  // hdrLen
    put(bytes, 42, 0xFFFF, 2);
    return bytes;
}

inline Bytes segment(uint8_t type, uint32_t payloadLen, size_t size) {
    Bytes bytes(size, 0);
    bytes[0] = type;
    put(bytes, 1, 0xFFFE, 2);  // wirelessTech: BLE
    bytes[3] = 0xFF;
    put(bytes, 4, payloadLen, 4);
    return bytes;
}

inline Bytes boundarySeg() {
    Bytes bytes = segment(0, 24, 24);
    put(bytes, 8, 0x38001, 4);
    put(bytes, 12, 0x38000, 4);
    put(bytes, 16, 0x20000000, 4);
    put(bytes, 20, 0x20004000, 4);
    return bytes;
}

inline Bytes securitySeg() {
    Bytes bytes = segment(3, 85, 85);
    bytes[8] = 1;  // secVer
    for (size_t i = 9; i < 85; ++i) bytes[i] = 0xEE;
    return bytes;
}

// The image segment's 12-byte header; its payloadLen is a placeholder.
inline Bytes imageSeg(uint32_t startAddr, uint8_t type = 1, uint32_t payloadLen = 0xFFFFFFFF) {
    Bytes bytes = segment(type, payloadLen, 12);
    put(bytes, 8, startAddr, 4);
    return bytes;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Deterministic filler bytes.
inline Bytes filler(size_t size, uint8_t seed) {
    Bytes bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(seed + i * 7);
    return bytes;
}

inline uint64_t field(const Bytes& bytes, size_t offset, size_t width) {
    return kit::load_le(bytes.data() + offset, width);
}

// Intel HEX text of pieces {address, bytes}.
inline std::string hexText(std::vector<kit::memmap::Run> pieces) {
    return kit::memmap::intelhex::to_text(kit::memmap::MemoryMap::from_pieces(std::move(pieces)));
}

}  // namespace oad::testing

// Byte access to image bytes held in memory, read-only or writable. Internal
// to imgBinUtil and computeCRC32. The raw reads and writes take ranges that
// the caller has checked against size().
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace oad {

// "0x2c": offsets in messages.
std::string hexOffset(uint64_t value);

class MemoryImage {
public:
    MemoryImage(std::span<const uint8_t> bytes, const std::string& name) : bytes_(bytes), name_(name) {}
    MemoryImage(std::vector<uint8_t>& bytes, const std::string& name) : bytes_(bytes), writable_(&bytes), name_(name) {}

    const std::string& name() const { return name_; }
    uint64_t size() const { return bytes_.size(); }
    std::span<const uint8_t> bytes() const { return bytes_; }
    void readRaw(uint64_t offset, uint8_t* out, size_t count) const;
    void writeRaw(uint64_t offset, const uint8_t* in, size_t count);

private:
    std::span<const uint8_t> bytes_;
    std::vector<uint8_t>* writable_ = nullptr;
    std::string name_;
};

}  // namespace oad

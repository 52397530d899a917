// Helpers of the sumstamp tests: the committed ARM fixture, a reader of its
// program headers that is independent of the code under test, and a capture
// of the process-wide log.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>
#include <zlib.h>

#include "platform/log.hpp"
#include "platform/testing/run_program.hpp"
#include "platform/testing/log_capture.hpp"

namespace sumstamp::testing {

inline std::string fixture_path(const std::string& name) { return std::string(KIT_TESTDATA_DIR) + "/" + name; }

inline std::vector<uint8_t> fixture_bytes(const std::string& name) {
    auto bytes = kit::testing::read_bytes(fixture_path(name));
    return {bytes.begin(), bytes.end()};
}

inline uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

// File offset of an address of a little-endian ELF32 image, found the way a
// flash programmer does: a PT_LOAD segment whose file bytes hold the address
// by run-time address, else by load address.
inline std::optional<size_t> elf32_offset(const std::vector<uint8_t>& elf, uint32_t address) {
    uint32_t phoff = le32(elf, 28);
    unsigned phentsize = unsigned(elf[42] | elf[43] << 8), phnum = unsigned(elf[44] | elf[45] << 8);
    for (int by_load_address = 0; by_load_address < 2; ++by_load_address) {
        for (unsigned i = 0; i < phnum; ++i) {
            size_t ph = phoff + size_t(i) * phentsize;
            if (le32(elf, ph) != 1) continue;
            uint32_t start = le32(elf, ph + (by_load_address ? 12 : 8));
            if (address >= start && address - start < le32(elf, ph + 16)) return le32(elf, ph + 4) + (address - start);
        }
    }
    return std::nullopt;
}

inline uint32_t zlib_crc(const uint8_t* data, size_t length) {
    return static_cast<uint32_t>(crc32(0L, data, static_cast<uInt>(length)));
}

inline std::string join(const std::vector<std::string>& args) {
    std::string text;
    for (const auto& arg : args) text += (text.empty() ? "" : " ") + arg;
    return text;
}

using kit::testing::LogCapture;

}  // namespace sumstamp::testing

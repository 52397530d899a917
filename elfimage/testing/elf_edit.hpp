// Test helpers that rewrite small ELF32 little-endian images into the forms
// the tests need.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace elfimage::testing {

inline uint32_t get32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
inline uint16_t get16(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] | b[at + 1] << 8); }
inline void set32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void set16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

// The same image in extended section numbering, as a linker writes a file
// of more than 65,279 sections: e_shnum 0 with the count in section 0's
// sh_size, e_shstrndx SHN_XINDEX with the index in section 0's sh_link.
inline std::vector<uint8_t> with_extended_numbering(std::vector<uint8_t> elf) {
    const uint32_t shoff = get32(elf, 32);
    set32(elf, shoff + 20, get16(elf, 48));
    set32(elf, shoff + 24, get16(elf, 50));
    set16(elf, 48, 0);
    set16(elf, 50, 0xffff);
    return elf;
}

// The image with every section name `from` renamed to `to`, a name of the
// same length, in the section name table.
inline std::vector<uint8_t> with_section_renamed(std::vector<uint8_t> elf, const std::string& from,
                                                 const std::string& to) {
    const uint32_t shoff = get32(elf, 32);
    const size_t table = shoff + get16(elf, 50) * 40u;
    const size_t first = get32(elf, table + 16), end = first + get32(elf, table + 20);
    const std::string key = from + '\0';
    for (size_t at = first; at + key.size() <= end; ++at)
        if (std::equal(key.begin(), key.end(), elf.begin() + static_cast<std::ptrdiff_t>(at)))
            std::copy(to.begin(), to.end(), elf.begin() + static_cast<std::ptrdiff_t>(at));
    return elf;
}

}  // namespace elfimage::testing

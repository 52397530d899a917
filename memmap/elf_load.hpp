// The loadable bytes of a linked ELF image as a memory map, and the same ELF
// with some of those bytes replaced.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "memmap/memory_map.hpp"

namespace kit::memmap::elf {

// The bytes of every PT_LOAD segment's file image (p_filesz bytes) at its
// load (physical) address: what a programmer flashes, so a .data section
// linked to run in RAM and loaded from flash lands at its flash address.
// Where the file has a section table, only the parts of the segments that
// allocated sections fill are taken, as objcopy converts them: the padding
// a segment holds between its sections (and ELF headers it may hold) is no
// image byte, so the map equals that of the objcopy HEX of the same file.
// The file is read through elfimage's reader (32 or 64 bits) and must be a
// little-endian executable whose loadable bytes lie in the file and below
// 4 GiB; two segments may share addresses only with the same bytes. Faults
// name the file and the table entry: "'app.elf': program header 3: ...".
// A file without loadable bytes is an error.
MemoryMap load(std::span<const uint8_t> elf, const std::string& name);

// A copy of `elf` whose loadable file bytes at load addresses [address,
// address + bytes.size()) hold `bytes` (in every segment that holds such an
// address), every other byte unchanged. The ELF is checked as load checks
// it; some of the bytes not lying in the segments' file bytes is an error
// naming the first such address.
std::vector<uint8_t> patch(std::span<const uint8_t> elf, uint32_t address, std::span<const uint8_t> bytes,
                           const std::string& name);

}  // namespace kit::memmap::elf

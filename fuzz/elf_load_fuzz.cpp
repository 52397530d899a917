// libFuzzer target: the form recognition and the ELF reader and patcher on
// arbitrary bytes. Every input must give a map or end in a kit::Error; an ELF
// that loads must take a patch of its own loaded bytes, unchanged and
// changed, and read the change back; a patch past them must succeed or end
// in a kit::Error.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "elfimage/elf_file.hpp"
#include "memmap/elf_load.hpp"
#include "memmap/image_input.hpp"
#include "platform/error.hpp"

namespace elf = kit::memmap::elf;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    try {
        (void)kit::memmap::parse_image(bytes, "fuzz.bin");
    } catch (const kit::Error&) {
    }

    kit::memmap::MemoryMap map;
    try {
        map = elf::load(bytes, "fuzz.elf");
    } catch (const kit::Error&) {
        return 0;
    }
    if (map.empty()) __builtin_trap();  // a file without loadable bytes is an error

    // Every run patched with its own bytes gives the file unchanged.
    for (const auto& run : map.runs())
        if (elf::patch(bytes, run.address, run.bytes, "fuzz.elf") != std::vector<uint8_t>(bytes.begin(), bytes.end()))
            __builtin_trap();

    // The last byte of the map changed: the file keeps its size, and where
    // the change spared the ELF header and the program header table (a
    // segment may map them), the byte reads back changed or the file is
    // refused (another segment may now disagree).
    const uint32_t last = map.max_address();
    const uint8_t changed = static_cast<uint8_t>(~map.runs().back().bytes.back());
    const std::vector<uint8_t> patched = elf::patch(bytes, last, std::vector<uint8_t>{changed}, "fuzz.elf");
    if (patched.size() != size) __builtin_trap();
    const elfimage::ElfFile layout = elfimage::read_elf_file(bytes, "fuzz.elf");
    const uint64_t tables_end =
        std::max(layout.header_size, layout.program_header_table.offset + layout.program_header_table.length);
    if (std::equal(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(tables_end), patched.begin())) {
        try {
            if (elf::load(patched, "fuzz.elf").to_binary(last, last)[0] != changed) __builtin_trap();
        } catch (const kit::Error&) {
        }
    }

    // A patch of a few bytes from the last byte of the map on.
    try {
        (void)elf::patch(bytes, last, std::vector<uint8_t>(3, 0x5A), "fuzz.elf");
    } catch (const kit::Error&) {
    }
    return 0;
}

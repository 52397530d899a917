// libFuzzer target: the CRC region map, the CRC verification and the CRC
// insertion of sumstamp on arbitrary bytes given as an ELF image. Every input must end in a result or
// in a kit::Error; a crash, a hang or any other exception is a finding.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "sumstamp/input_file_handlers/elf_handler.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool configured = [] {
        // DEBUG lines exercise the renderings; they go nowhere.
        auto& log = kit::log::root();
        log.set_threshold(kit::log::Level::Debug);
        log.set_stream(std::fopen("/dev/null", "w"));
        return true;
    }();
    (void)configured;

    // The first byte chooses the prefix: the default one, or the empty prefix
    // that takes every symbol.
    const char* prefix = size > 0 && (data[0] & 1) ? "" : "__crc_section";
    try {
        sumstamp::ElfHandler handler(std::vector<uint8_t>(data, data + size), "fuzz.elf");
        auto pairs = handler.get_crc_symbol_pair_map(prefix);
        handler.verify_crc_by_symbol_pair_map(pairs);
        handler.insert_crc_by_symbol_pair_map(pairs);
    } catch (const kit::Error&) {
    }
    return 0;
}

// The patch-image use case: the CRC region map that an ELF image declares
// with its symbols, the CRCs written into the image, and the patched image.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <sys/types.h>
#include <vector>

#include "elfimage/elf_file.hpp"
#include "elfimage/elf_symbols.hpp"
#include "sumstamp/input_file_handlers/elf_layout.hpp"
#include "sumstamp/util/util.hpp"

namespace sumstamp {

class ElfHandler {
public:
    // Reads the open stream of --elf whole (`name` is its path, for messages)
    // and reads its structure and symbol tables; the stream is not kept. The permission bits of a regular
    // input file are kept for the output.
    ElfHandler(std::FILE* stream, const std::string& name);
    // The same for an image already in memory. Throws kit::Error naming
    // `name` and the fault for a file that is no ELF file or whose tables or
    // contents lie outside it.
    ElfHandler(std::vector<uint8_t> image, const std::string& name);
    ElfHandler(const ElfHandler&) = delete;
    ElfHandler& operator=(const ElfHandler&) = delete;

    // The validated symbol pair map of the symbols that start with `prefix`.
    // Throws kit::Error when a region begins after its end or when two CRC
    // write regions overlap.
    SymbolPairMap get_crc_symbol_pair_map(const std::string& prefix);

    // Writes the CRC of every region into the 4 bytes after it, regions in
    // ascending order of the file offset their CRC field maps to (the
    // order of end addresses wherever addresses and file offsets run alike).
    // True if the map had an entry. Throws kit::Error, before any CRC is
    // written, for a file that is no linked image, a region outside the file
    // bytes of its loadable segments or over the ELF header or program
    // header table, a CRC field split between file bytes that lie apart, CRC
    // fields on the same file bytes, and a region that covers a CRC field
    // that this order stamps after its own.
    bool insert_crc_by_symbol_pair_map(const SymbolPairMap& pairs);

    // The regions of the map, checked and ordered as insert_crc_by_symbol_pair_map
    // checks and stamps them, each with its file offset; empty for an empty
    // map. Throws the same kit::Error for the same faults.
    std::vector<CrcRegion> locate_crc_regions(const SymbolPairMap& pairs) const;

    // For every region of the map, in the order patch-image stamps them: the
    // CRC stored after it and the CRC of its bytes as the image holds them.
    // Changes nothing. Throws as locate_crc_regions does.
    std::vector<CrcCheck> verify_crc_by_symbol_pair_map(const SymbolPairMap& pairs) const;

    // Writes the image, with its CRC fields patched, to `path`.
    void write(const std::string& path);

    // The image bytes, patches included.
    const std::vector<uint8_t>& image() const { return image_; }

private:
    SymbolValueMap get_symbols_with_prefix(const std::string& prefix);
    SymbolPairMap join_begin_end_symbol_pairs(const SymbolValueMap& values);
    void insert_crc_after(const CrcRegion& located);
    uint32_t crc_of(const CrcRegion& located) const;

    // The file's bytes. The patched image is these bytes with the CRC fields
    // changed and nothing else: the CRCs are computed over them and written
    // into them, at the offsets the loadable segments give.
    std::vector<uint8_t> image_;
    ElfLayout layout_;
    // The dynamic symbols (of an image with a dynamic segment), then the
    // static ones, each in table order; their names are views of image_.
    std::vector<elfimage::Symbol> symbols_;
    std::string name_;
    std::optional<mode_t> mode_;
};

}  // namespace sumstamp

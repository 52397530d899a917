#include "sumstamp/input_file_handlers/elf_layout.hpp"

#include <cinttypes>

#include "platform/error.hpp"
#include "platform/log.hpp"

namespace sumstamp {

namespace {

constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t SHT_NULL = 0;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHT_DYNSYM = 11;
constexpr uint16_t SHN_UNDEF = 0;

// True if `length` bytes from `offset` lie inside `size` bytes.
bool fits(uint64_t offset, uint64_t length, uint64_t size) { return offset <= size && length <= size - offset; }

// Reads the fields of an ELF file of either class and byte order. Callers
// check every range before reading from it.
class Fields {
public:
    Fields(std::span<const uint8_t> image, bool is64, bool big_endian)
        : image_(image), is64_(is64), big_endian_(big_endian) {}

    bool is64() const { return is64_; }
    uint64_t u16(uint64_t offset) const { return read(offset, 2); }
    uint64_t u32(uint64_t offset) const { return read(offset, 4); }
    // A field that is 4 bytes wide in 32-bit files and 8 bytes in 64-bit ones.
    uint64_t word(uint64_t offset) const { return read(offset, is64_ ? 8 : 4); }

private:
    uint64_t read(uint64_t offset, unsigned width) const {
        uint64_t value = 0;
        for (unsigned i = 0; i < width; ++i) {
            unsigned index = big_endian_ ? i : width - 1 - i;
            value = (value << 8) | image_[static_cast<std::size_t>(offset) + index];
        }
        return value;
    }

    std::span<const uint8_t> image_;
    bool is64_;
    bool big_endian_;
};

struct SectionHeader {
    uint32_t type;
    uint64_t offset;
    uint64_t size;
    uint32_t link;
    uint64_t entsize;
};

}  // namespace

ElfLayout check_elf_layout(std::span<const uint8_t> image, const std::string& name) {
    const std::string quoted = "'" + name + "'";
    auto fail = [&](const std::string& what) -> void { throw kit::Error(quoted + ": " + what); };
    const uint64_t size = image.size();

    static const uint8_t magic[4] = {0x7f, 'E', 'L', 'F'};
    if (size < 16 || !std::equal(magic, magic + 4, image.begin())) fail("not an ELF file");
    if (image[4] != 1 && image[4] != 2) fail(kit::log::format("unknown ELF class %u", image[4]));
    if (image[5] != 1 && image[5] != 2) fail(kit::log::format("unknown ELF data encoding %u", image[5]));
    const bool is64 = image[4] == 2;
    Fields f(image, is64, image[5] == 2);

    const uint64_t header_size = is64 ? 64 : 52;
    if (size < header_size)
        fail(kit::log::format("truncated ELF file: the ELF header needs %" PRIu64 " bytes, the file has %" PRIu64,
                              header_size, size));

    const uint64_t phoff = f.word(is64 ? 32 : 28);
    const uint64_t shoff = f.word(is64 ? 40 : 32);
    const uint64_t phentsize = f.u16(is64 ? 54 : 42);
    const uint64_t phnum = f.u16(is64 ? 56 : 44);
    const uint64_t shentsize = f.u16(is64 ? 58 : 46);
    uint64_t shnum = f.u16(is64 ? 60 : 48);
    const uint64_t shstrndx = f.u16(is64 ? 62 : 50);

    // Program headers.
    const uint64_t phdr_size = is64 ? 56 : 32;
    ElfLayout layout;
    if (phnum > 0) {
        if (phentsize < phdr_size)
            fail(kit::log::format("program header entries of %" PRIu64 " bytes are too small", phentsize));
        if (!fits(phoff, phnum * phentsize, size)) fail("the program header table lies outside the file");
        for (uint64_t i = 0; i < phnum; ++i) {
            uint64_t at = phoff + i * phentsize;
            uint32_t type = static_cast<uint32_t>(f.u32(at));
            LoadSegment segment;
            segment.offset = f.word(at + (is64 ? 8 : 4));
            segment.vaddr = f.word(at + (is64 ? 16 : 8));
            segment.paddr = f.word(at + (is64 ? 24 : 12));
            segment.filesz = f.word(at + (is64 ? 32 : 16));
            // Checked whatever the type: LIEF reads the contents of every
            // segment, unused ones (PT_NULL) included.
            if (segment.filesz > 0 && !fits(segment.offset, segment.filesz, size))
                fail(kit::log::format("segment %" PRIu64 " (offset 0x%" PRIx64 ", size 0x%" PRIx64
                                      ") lies outside the file",
                                      i, segment.offset, segment.filesz));
            if (type == PT_LOAD && segment.filesz > 0) layout.load_segments.push_back(segment);
        }
    }

    // Section headers. Without a section header table (e_shoff 0) there are no
    // sections; a table with e_shnum 0 (extended numbering) is read as empty,
    // as LIEF reads it.
    const uint64_t shdr_size = is64 ? 64 : 40;
    if (shoff == 0) shnum = 0;
    if (shnum > 0) {
        if (shentsize < shdr_size)
            fail(kit::log::format("section header entries of %" PRIu64 " bytes are too small", shentsize));
        if (!fits(shoff, shnum * shentsize, size)) fail("the section header table lies outside the file");
        if (shstrndx != SHN_UNDEF && shstrndx >= shnum)
            fail(kit::log::format("the section name table index %" PRIu64 " is out of range", shstrndx));
    }
    std::vector<SectionHeader> sections;
    sections.reserve(static_cast<std::size_t>(shnum));
    for (uint64_t i = 0; i < shnum; ++i) {
        uint64_t at = shoff + i * shentsize;
        SectionHeader s;
        s.type = static_cast<uint32_t>(f.u32(at + 4));
        s.offset = f.word(at + (is64 ? 24 : 16));
        s.size = f.word(at + (is64 ? 32 : 20));
        s.link = static_cast<uint32_t>(f.u32(at + (is64 ? 40 : 24)));
        s.entsize = f.word(at + (is64 ? 56 : 36));
        // Checked whatever the type but NOBITS: LIEF reads the contents of
        // every other section, unused ones (SHT_NULL) included.
        if (s.type != SHT_NOBITS && s.size > 0 && !fits(s.offset, s.size, size))
            fail(kit::log::format("section %" PRIu64 " (offset 0x%" PRIx64 ", size 0x%" PRIx64
                                  ") lies outside the file",
                                  i, s.offset, s.size));
        sections.push_back(s);
    }
    if (shstrndx != SHN_UNDEF && shnum > 0 && sections[shstrndx].type == SHT_NOBITS)
        fail("the section name table holds no bytes in the file");

    // Symbol tables: entries of a sane size, and a string table in the file.
    const uint64_t sym_size = is64 ? 24 : 16;
    for (uint64_t i = 0; i < shnum; ++i) {
        const SectionHeader& s = sections[i];
        if (s.type != SHT_SYMTAB && s.type != SHT_DYNSYM) continue;
        if (s.entsize != sym_size)
            fail(kit::log::format("symbol table section %" PRIu64 " has entries of %" PRIu64 " bytes, not %" PRIu64, i,
                                  s.entsize, sym_size));
        if (s.link == 0 || s.link >= shnum || sections[s.link].type == SHT_NOBITS || sections[s.link].type == SHT_NULL)
            fail(kit::log::format("symbol table section %" PRIu64 " links to no string table", i));
    }
    return layout;
}

std::optional<uint64_t> find_file_offset(const ElfLayout& layout, uint64_t address, uint64_t length) {
    auto holds = [&](uint64_t start, const LoadSegment& segment) {
        return address >= start && address - start <= segment.filesz && length <= segment.filesz - (address - start);
    };
    for (const LoadSegment& segment : layout.load_segments)
        if (holds(segment.vaddr, segment)) return segment.offset + (address - segment.vaddr);
    for (const LoadSegment& segment : layout.load_segments)
        if (holds(segment.paddr, segment)) return segment.offset + (address - segment.paddr);
    return std::nullopt;
}

}  // namespace sumstamp

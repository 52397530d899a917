/*
 * Reads the headers of an ELF image from memory into an ElfFile, for both classes and both byte
 * orders, and finds sections by name. read_elf_file comes first: it checks the header tables and
 * the section name table against the image and throws kit::Error on a bad one. It does not check
 * where segments and other sections lie; that is the job of check_contents_in_file, which a caller
 * runs before using their bytes. The name lookups need the same image again, because ElfFile
 * stores positions and not contents.
 */
#include "elfimage/elf_file.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "elfimage/fields.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"

namespace elfimage {

// Checks each table before reading from it, in the order identification, ELF header, program
// headers, section headers, name table. The name serves only for the error messages.
ElfFile read_elf_file(std::span<const uint8_t> image, const std::string& name) {
    const std::string quoted = "'" + name + "'";
    // Throws every time, so the code after a failed check can rely on the condition it tested.
    auto fail = [&](const std::string& what) -> void { throw kit::Error(quoted + ": " + what); };
    const uint64_t size = image.size();

    static const uint8_t magic[4] = {0x7f, 'E', 'L', 'F'};
    // The size is tested first, because the comparison and the two checks below read bytes 0 to 5.
    if (size < 16 || !std::equal(magic, magic + 4, image.begin())) fail("not an ELF file");
    if (image[4] != 1 && image[4] != 2) fail(kit::log::format("unknown ELF class %u", image[4]));
    if (image[5] != 1 && image[5] != 2) fail(kit::log::format("unknown ELF data encoding %u", image[5]));

    ElfFile elf;
    elf.is64 = image[4] == 2;
    elf.big_endian = image[5] == 2;
    const bool is64 = elf.is64;
    Fields f(image, is64, elf.big_endian);

    elf.header_size = is64 ? 64 : 52;
    // Covers all the header reads below: the last one is the two bytes at 62 (64-bit) or 50
    // (32-bit), which end exactly at 64 or 52.
    if (size < elf.header_size)
        fail(kit::log::format("truncated ELF file: the ELF header needs %" PRIu64 " bytes, the file has %" PRIu64,
                              elf.header_size, size));

    elf.type = static_cast<uint16_t>(f.u16(16));
    const uint64_t phoff = f.word(is64 ? 32 : 28);
    const uint64_t shoff = f.word(is64 ? 40 : 32);
    const uint64_t phentsize = f.u16(is64 ? 54 : 42);
    const uint64_t phnum = f.u16(is64 ? 56 : 44);
    const uint64_t shentsize = f.u16(is64 ? 58 : 46);
    // These two are not const, since extended numbering may replace them with values from the
    // first section header.
    uint64_t shnum = f.u16(is64 ? 60 : 48);
    uint64_t shstrndx = f.u16(is64 ? 62 : 50);

    // Program headers.
    const uint64_t phdr_size = is64 ? 56 : 32;
    if (phnum > 0) {
        // Larger entries are allowed: the loop steps by phentsize and reads just the fields it
        // knows.
        if (phentsize < phdr_size)
            fail(kit::log::format("program header entries of %" PRIu64 " bytes are too small", phentsize));
        // The product cannot overflow, as both factors are 16-bit values.
        if (!fits(phoff, phnum * phentsize, size)) fail("the program header table lies outside the file");
        elf.program_header_table = {phoff, phnum * phentsize};
        elf.program_headers.reserve(static_cast<std::size_t>(phnum));
        for (uint64_t i = 0; i < phnum; ++i) {
            uint64_t at = phoff + i * phentsize;
            ProgramHeader header;
            header.type = static_cast<uint32_t>(f.u32(at));
            // The 64-bit layout has the flags right after the type, so the offset starts at 8
            // there and at 4 in the 32-bit layout.
            header.offset = f.word(at + (is64 ? 8 : 4));
            header.vaddr = f.word(at + (is64 ? 16 : 8));
            header.paddr = f.word(at + (is64 ? 24 : 12));
            header.filesz = f.word(at + (is64 ? 32 : 16));
            elf.program_headers.push_back(header);
        }
    }

    // Section headers. Without a section header table (e_shoff 0) there are
    // no sections. With one, e_shnum 0 and e_shstrndx SHN_XINDEX say that the
    // real count and index are in the first entry (extended numbering).
    const uint64_t shdr_size = is64 ? 64 : 40;
    if (shoff == 0) shnum = 0;
    if (shoff != 0 && (shnum == 0 || shstrndx == SHN_XINDEX)) {
        if (shentsize < shdr_size)
            fail(kit::log::format("section header entries of %" PRIu64 " bytes are too small", shentsize));
        // Only the first entry is needed so far, and the real count is not known yet, so one entry
        // is checked here and the whole table further down.
        if (!fits(shoff, shentsize, size)) fail("the section header table lies outside the file");
        if (shnum == 0) {
            // The count is in the size field of the first entry. If that is 0 too, the file has no
            // sections and the block below is skipped.
            shnum = f.word(shoff + (is64 ? 32 : 20));
            elf.extended_numbering = shnum != 0;
        }
        if (shstrndx == SHN_XINDEX) {
            // The index is in the link field of the first entry.
            shstrndx = f.u32(shoff + (is64 ? 40 : 24));
            elf.extended_numbering = true;
        }
    }
    if (shnum > 0) {
        if (shentsize < shdr_size)
            fail(kit::log::format("section header entries of %" PRIu64 " bytes are too small", shentsize));
        // Divides instead of multiplying, because an extended count can be large enough to
        // overflow the product. With 1000 bytes, a table at 200 and entries of 64, 800 / 64 gives
        // 12, so a count of 13 is refused. The check above keeps the divisor from being 0.
        if (shoff > size || shnum > (size - shoff) / shentsize) fail("the section header table lies outside the file");
        if (shstrndx != SHN_UNDEF && shstrndx >= shnum)
            fail(kit::log::format("the section name table index %" PRIu64 " is out of range", shstrndx));
        elf.section_header_table = {shoff, shnum * shentsize};
        // Stored only after the range check, so that it can index the sections below.
        elf.shstrndx = shstrndx;
    }
    // The count was checked against the file size, which bounds this allocation.
    elf.sections.reserve(static_cast<std::size_t>(shnum));
    for (uint64_t i = 0; i < shnum; ++i) {
        uint64_t at = shoff + i * shentsize;
        SectionHeader s;
        s.header_offset = at;
        s.name = static_cast<uint32_t>(f.u32(at));
        s.type = static_cast<uint32_t>(f.u32(at + 4));
        s.flags = f.word(at + 8);
        // The address field lies between flags and offset and is skipped.
        s.offset = f.word(at + (is64 ? 24 : 16));
        s.size = f.word(at + (is64 ? 32 : 20));
        s.link = static_cast<uint32_t>(f.u32(at + (is64 ? 40 : 24)));
        s.info = static_cast<uint32_t>(f.u32(at + (is64 ? 44 : 28)));
        s.entsize = f.word(at + (is64 ? 56 : 36));
        elf.sections.push_back(s);
    }

    // Names are looked up later without an error path, so a bad name table is reported here.
    if (elf.shstrndx != SHN_UNDEF) {
        const SectionHeader& names = elf.sections[elf.shstrndx];
        if (names.type == SHT_NOBITS) fail("the section name table holds no bytes in the file");
        if (!fits(names.offset, names.size, size))
            fail(kit::log::format("section %" PRIu64 " (offset 0x%" PRIx64 ", size 0x%" PRIx64
                                  ") lies outside the file",
                                  elf.shstrndx, names.offset, names.size));
    }
    return elf;
}

// Throws for the first segment, then the first section, whose bytes do not lie in the image. Empty
// ones pass whatever their offset says, and so do SHT_NOBITS sections, whose size takes up no room
// in the file.
void check_contents_in_file(std::span<const uint8_t> image, const ElfFile& elf, const std::string& name) {
    const uint64_t size = image.size();
    auto fail = [&](const std::string& what) -> void { throw kit::Error("'" + name + "': " + what); };
    for (std::size_t i = 0; i < elf.program_headers.size(); ++i) {
        const ProgramHeader& header = elf.program_headers[i];
        if (header.filesz > 0 && !fits(header.offset, header.filesz, size))
            fail(kit::log::format("segment %zu (offset 0x%" PRIx64 ", size 0x%" PRIx64 ") lies outside the file", i,
                                  header.offset, header.filesz));
    }
    for (std::size_t i = 0; i < elf.sections.size(); ++i) {
        const SectionHeader& s = elf.sections[i];
        if (s.type != SHT_NOBITS && s.size > 0 && !fits(s.offset, s.size, size))
            fail(kit::log::format("section %zu (offset 0x%" PRIx64 ", size 0x%" PRIx64 ") lies outside the file", i,
                                  s.offset, s.size));
    }
}

// Returns a view into image, so the image must outlive it. The result is empty if there is no
// usable name table or the name offset lies past its end.
std::string_view section_name(std::span<const uint8_t> image, const ElfFile& elf, const SectionHeader& section) {
    if (elf.shstrndx == SHN_UNDEF || elf.shstrndx >= elf.sections.size()) return {};
    const SectionHeader& names = elf.sections[elf.shstrndx];
    // read_elf_file checked the table against the file; `image` is the same file.
    if (names.type == SHT_NOBITS || !fits(names.offset, names.size, image.size()) || section.name >= names.size)
        return {};
    const auto* first = reinterpret_cast<const char*>(image.data() + names.offset + section.name);
    const auto room = static_cast<std::size_t>(names.size - section.name);
    // The search stops at the end of the table, and a name without a final zero byte ends there.
    // In a 7-byte table holding a zero, ".text" and a zero, name offset 1 leaves room for 6 bytes,
    // and the zero found gives length 5.
    const void* nul = std::memchr(first, '\0', room);
    return {first, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - first) : room};
}

// Returns the first match in table order, or nullptr. The pointer leads into elf.sections and is
// valid only while that vector is unchanged. An empty name matches the first section whose name is
// empty or cannot be read.
const SectionHeader* find_section(std::span<const uint8_t> image, const ElfFile& elf, std::string_view name) {
    for (const SectionHeader& section : elf.sections)
        if (section_name(image, elf, section) == name) return &section;
    return nullptr;
}

}  // namespace elfimage

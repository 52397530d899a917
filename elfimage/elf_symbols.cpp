#include "elfimage/elf_symbols.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <optional>

#include "elfimage/fields.hpp"
#include "platform/error.hpp"
#include "platform/log.hpp"

namespace elfimage {

namespace {

// The bytes of a section, which check_contents_in_file found in the file.
std::span<const uint8_t> contents(std::span<const uint8_t> image, const SectionHeader& section) {
    if (section.type == SHT_NOBITS) return {};
    return image.subspan(static_cast<std::size_t>(section.offset), static_cast<std::size_t>(section.size));
}

// The NUL-terminated text at `offset` of a string table; one without its NUL
// ends with the table. Empty when `offset` lies outside the table.
std::string_view text_at(std::span<const uint8_t> table, uint64_t offset) {
    if (offset >= table.size()) return {};
    const auto* first = reinterpret_cast<const char*>(table.data() + offset);
    const auto room = static_cast<std::size_t>(table.size() - offset);
    const void* nul = std::memchr(first, '\0', room);
    return {first, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - first) : room};
}

// The section that section `index` links to as its string table, when
// there is one that holds bytes of the file.
const SectionHeader* linked_table(const ElfFile& elf, std::size_t index) {
    const SectionHeader& s = elf.sections[index];
    if (s.link == 0 || s.link >= elf.sections.size()) return nullptr;
    const SectionHeader& strings = elf.sections[s.link];
    if (strings.type == SHT_NOBITS || strings.type == SHT_NULL) return nullptr;
    return &strings;
}

// The bytes of that string table; none without one.
std::span<const uint8_t> linked_strings(std::span<const uint8_t> image, const ElfFile& elf, std::size_t index) {
    const SectionHeader* strings = linked_table(elf, index);
    return strings ? contents(image, *strings) : std::span<const uint8_t>();
}

std::vector<Symbol> read_symbols(std::span<const uint8_t> image, const ElfFile& elf, std::size_t index,
                                 const std::string& name) {
    const SectionHeader& s = elf.sections[index];
    const Fields f(image, elf.is64, elf.big_endian);
    const std::span<const uint8_t> strings = linked_strings(image, elf, index);
    const uint64_t entry = elf.is64 ? 24 : 16;
    const uint64_t count = s.size / entry;
    std::vector<Symbol> symbols;
    symbols.reserve(static_cast<std::size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t at = s.offset + i * entry;
        Symbol symbol;
        const uint64_t name_offset = f.u32(at);
        if (name_offset >= strings.size() && name_offset > 0)
            throw kit::Error(kit::log::format("'%s': symbol %" PRIu64
                                              " of section %zu has its name at offset 0x%" PRIx64
                                              ", outside its string table (0x%zx bytes)",
                                              name.c_str(), i, index, name_offset, strings.size()));
        symbol.name = text_at(strings, name_offset);
        const uint64_t info = elf.is64 ? f.u8(at + 4) : f.u8(at + 12);
        symbol.type = static_cast<uint8_t>(info & 0xf);
        symbol.binding = static_cast<uint8_t>(info >> 4);
        symbol.shndx = static_cast<uint16_t>(f.u16(at + (elf.is64 ? 6 : 14)));
        symbol.value = f.word(at + (elf.is64 ? 8 : 4));
        symbol.size = f.word(at + (elf.is64 ? 16 : 8));
        symbols.push_back(symbol);
    }
    return symbols;
}

// The names of the versions a file defines (SHT_GNU_verdef) and needs
// (SHT_GNU_verneed), by version index; a name outside its string table is
// empty. Of a definition with several names
// (its own and those of the versions it inherits from) the last one is
// kept. Each walk ends at the entry count of its section, at an entry that
// leaves the section, and at a link that does not lead forward.
std::vector<std::optional<std::string_view>> version_names(std::span<const uint8_t> image, const ElfFile& elf) {
    const Fields f(image, elf.is64, elf.big_endian);
    std::vector<std::optional<std::string_view>> names;
    // No sound file holds more entries than fit in it, whatever its
    // sections (an entry takes at least 16 bytes, an aux entry 8): all walks
    // together stop there too, so that many sections over the same bytes
    // cost no more than the file's size.
    uint64_t file_entries_left = image.size() / 16 + 1, file_auxes_left = image.size() / 8 + 1;
    auto name_index = [&](uint64_t index, std::string_view text) {
        if (index >= names.size()) names.resize(static_cast<std::size_t>(index) + 1);
        names[static_cast<std::size_t>(index)] = text;
    };
    for (std::size_t i = 0; i < elf.sections.size(); ++i) {
        const SectionHeader& s = elf.sections[i];
        if (s.type != SHT_GNU_VERDEF && s.type != SHT_GNU_VERNEED) continue;
        const std::span<const uint8_t> strings = linked_strings(image, elf, i);
        const bool definitions = s.type == SHT_GNU_VERDEF;
        // Verdef and Verneed entries are 20 and 16 bytes, Verdaux and Vernaux 8 and 16.
        const uint64_t entry = definitions ? 20 : 16, aux_entry = definitions ? 8 : 16;
        // No sound table holds more entries than fit in it: the walks stop
        // there too, so that links that lead back over the same bytes cost
        // no more than the section's size.
        uint64_t entries_left = s.size / entry + 1, auxes_left = s.size / aux_entry + 1;
        uint64_t at = 0;  // offset in the section
        for (uint64_t n = 0; n < s.info && entries_left > 0 && file_entries_left > 0 && fits(at, entry, s.size); ++n) {
            --entries_left, --file_entries_left;
            const uint64_t base = s.offset + at;
            const uint64_t aux_count = f.u16(base + (definitions ? 6 : 2));
            uint64_t aux = at + f.u32(base + (definitions ? 12 : 8));
            for (uint64_t k = 0;
                 k < aux_count && auxes_left > 0 && file_auxes_left > 0 && aux > at && fits(aux, aux_entry, s.size);
                 ++k) {
                --auxes_left, --file_auxes_left;
                const uint64_t aux_base = s.offset + aux;
                if (definitions)
                    name_index(f.u16(base + 4), text_at(strings, f.u32(aux_base)));
                else
                    name_index(f.u16(aux_base + 6) & 0x7fff, text_at(strings, f.u32(aux_base + 8)));
                const uint64_t next = f.u32(aux_base + (definitions ? 4 : 12));
                if (next == 0) break;
                aux += next;
            }
            const uint64_t next = f.u32(base + (definitions ? 16 : 12));
            if (next == 0) break;
            at += next;
        }
    }
    return names;
}

}  // namespace

SymbolTables read_symbol_tables(std::span<const uint8_t> image, const ElfFile& elf, const std::string& name) {
    check_contents_in_file(image, elf, name);
    auto fail = [&](const std::string& what) -> void { throw kit::Error("'" + name + "': " + what); };
    const uint64_t entry = elf.is64 ? 24 : 16;
    const std::size_t none = elf.sections.size();
    std::size_t symtab = none, dynsym = none, versym = none;
    for (std::size_t i = 0; i < elf.sections.size(); ++i) {
        const SectionHeader& s = elf.sections[i];
        if (s.type == SHT_GNU_VERSYM && versym == none) versym = i;
        if (s.type != SHT_SYMTAB && s.type != SHT_DYNSYM) continue;
        if (s.entsize != entry)
            fail(kit::log::format("symbol table section %zu has entries of %" PRIu64 " bytes, not %" PRIu64, i,
                                  s.entsize, entry));
        if (!linked_table(elf, i)) fail(kit::log::format("symbol table section %zu links to no string table", i));
        if (s.type == SHT_SYMTAB && symtab == none) symtab = i;
        if (s.type == SHT_DYNSYM && dynsym == none) dynsym = i;
    }
    const bool dynamic = std::any_of(elf.program_headers.begin(), elf.program_headers.end(),
                                     [](const ProgramHeader& header) { return header.type == PT_DYNAMIC; });
    SymbolTables tables;
    if (symtab != none) tables.statics = read_symbols(image, elf, symtab, name);
    if (dynsym == none || !dynamic) return tables;
    tables.dynamic = read_symbols(image, elf, dynsym, name);
    if (versym == none) return tables;

    const Fields f(image, elf.is64, elf.big_endian);
    const SectionHeader& versions = elf.sections[versym];
    const std::vector<std::optional<std::string_view>> names = version_names(image, elf);
    const uint64_t count = std::min<uint64_t>(versions.size / 2, tables.dynamic.size());
    for (uint64_t i = 0; i < count; ++i) {
        Symbol& symbol = tables.dynamic[static_cast<std::size_t>(i)];
        symbol.versioned = true;
        symbol.version = static_cast<uint16_t>(f.u16(versions.offset + 2 * i));
        const uint16_t index = symbol.version & 0x7fff;
        if (index > 1 && index < names.size() && names[index]) {
            symbol.version_found = true;
            symbol.version_name = *names[index];
        }
    }
    return tables;
}

}  // namespace elfimage

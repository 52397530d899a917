#include "memmap/image_input.hpp"

#include <array>
#include <cstring>

#include "memmap/address_text.hpp"
#include "memmap/elf_load.hpp"
#include "memmap/intelhex.hpp"
#include "memmap/srecord.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"

namespace kit::memmap {

namespace {

constexpr std::array<std::string_view, 1> HEX_EXTENSIONS = {".hex"};
constexpr std::array<std::string_view, 5> SRECORD_EXTENSIONS = {".s19", ".s28", ".s37", ".srec", ".mot"};
constexpr std::array<std::string_view, 1> ADDRESS_TEXT_EXTENSIONS = {".txt"};
constexpr std::array<std::string_view, 3> ELF_EXTENSIONS = {".elf", ".out", ".axf"};

bool is_space(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

}  // namespace

std::string_view form_name(Form form) {
    switch (form) {
    case Form::IntelHex:
        return "Intel HEX";
    case Form::SRecord:
        return "S-record";
    case Form::AddressText:
        return "@-address text";
    case Form::Elf:
        return "ELF";
    }
    return "?";
}

std::span<const std::string_view> usual_extensions(Form form) {
    switch (form) {
    case Form::IntelHex:
        return HEX_EXTENSIONS;
    case Form::SRecord:
        return SRECORD_EXTENSIONS;
    case Form::AddressText:
        return ADDRESS_TEXT_EXTENSIONS;
    case Form::Elf:
        return ELF_EXTENSIONS;
    }
    return {};
}

ImageInput parse_image(std::span<const uint8_t> bytes, const std::string& name) {
    static constexpr uint8_t ELF_MAGIC[4] = {0x7F, 'E', 'L', 'F'};
    if (bytes.size() >= 4 && std::memcmp(bytes.data(), ELF_MAGIC, 4) == 0) return {Form::Elf, elf::load(bytes, name)};

    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    size_t first = 0;
    while (first < bytes.size() && is_space(bytes[first])) ++first;
    if (first == bytes.size()) return {Form::IntelHex, intelhex::parse(text, name)};
    switch (bytes[first]) {
    case ':':
        return {Form::IntelHex, intelhex::parse(text, name)};
    case 'S':
        return {Form::SRecord, srecord::parse(text, name)};
    case '@':
        return {Form::AddressText, address_text::parse(text, name)};
    default:
        throw Error("cannot tell the form of '" + name + "': not Intel HEX, S-record, @-address text or ELF");
    }
}

// The file is read into memory offered huge pages (read_input): a text
// image of megabytes is otherwise a page fault per 4 KB.
ImageInput read_image(const std::string& path) {
    const InputBytes input = read_input(path);
    return parse_image(input.bytes(), path);
}

}  // namespace kit::memmap

#include "memmap/image_input.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "memmap/address_text.hpp"
#include "memmap/elf_load.hpp"
#include "memmap/intelhex.hpp"
#include "memmap/record_text.hpp"
#include "memmap/srecord.hpp"
#include "platform/error.hpp"
#include "platform/fileio.hpp"
#include "platform/paths.hpp"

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

// A regular file in a text form is read through a bounded buffer by its
// reader (a HEX text is almost three times its image); an ELF, and anything
// that is not a regular file (a pipe, a device), is read whole, into memory
// offered huge pages (read_input). The errors are read_input's either way.
ImageInput read_image(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path_from_utf8(path), error)) {
        const InputBytes input = read_input(path);
        return parse_image(input.bytes(), path);
    }
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(open_stream(path, "rb"), &std::fclose);
    if (!stream) fail_file("open", path, errno);
    if (detail::bytes_left(stream.get()) > MAX_INPUT_BYTES) fail_too_large(path, MAX_INPUT_BYTES);

    // The form, from the first bytes: the ELF magic, or the first character
    // that is not white space (none: Intel HEX, as parse_image takes it).
    uint8_t first[4096];
    size_t got = std::fread(first, 1, sizeof first, stream.get());
    static constexpr uint8_t ELF_MAGIC[4] = {0x7F, 'E', 'L', 'F'};
    if (got >= 4 && std::memcmp(first, ELF_MAGIC, 4) == 0) {
        const InputBytes input = read_input(path);
        return parse_image(input.bytes(), path);
    }
    int lead = -1;
    while (got > 0 && lead < 0) {
        for (size_t i = 0; i < got && lead < 0; ++i)
            if (!is_space(first[i])) lead = first[i];
        if (lead < 0) got = std::fread(first, 1, sizeof first, stream.get());
    }
    if (std::ferror(stream.get())) fail_file("read", path, errno != 0 ? errno : EIO);
    std::rewind(stream.get());
    switch (lead) {
    case -1:
    case ':':
        return {Form::IntelHex, intelhex::parse_stream(stream.get(), path)};
    case 'S':
        return {Form::SRecord, srecord::parse_stream(stream.get(), path)};
    case '@':
        return {Form::AddressText, address_text::parse_stream(stream.get(), path)};
    default:
        throw Error("cannot tell the form of '" + path + "': not Intel HEX, S-record, @-address text or ELF");
    }
}

}  // namespace kit::memmap

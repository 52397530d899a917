// A firmware image in any of the forms a build makes it, recognised from its
// content: Intel HEX, Motorola S-record, @-address text or ELF.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "memmap/memory_map.hpp"

namespace kit::memmap {

enum class Form { IntelHex, SRecord, AddressText, Elf };

// "Intel HEX", "S-record", "@-address text", "ELF".
std::string_view form_name(Form form);

// The file name extensions a form usually has, with their dots: ".hex";
// ".s19", ".s28", ".s37", ".srec", ".mot"; ".txt"; ".elf", ".out", ".axf".
std::span<const std::string_view> usual_extensions(Form form);

struct ImageInput {
    Form form = Form::IntelHex;
    MemoryMap map;
};

// Recognises the form from the first bytes, never from `name`, and parses
// the bytes with its reader. ELF files start with their magic number; the
// text forms are told by the first character that is not white space: ':'
// Intel HEX, 'S' S-record, '@' @-address text. A file of white space alone
// is Intel HEX with no data, as the Intel HEX reader has always taken it.
// Anything else is "cannot tell the form of 'FILE': not Intel HEX, S-record,
// @-address text or ELF". `name` names the source in errors.
ImageInput parse_image(std::span<const uint8_t> bytes, const std::string& name);

// Reads the file at `path` (the kit's input limits and errors) and parses it
// as parse_image does, `path` naming it in errors. A regular file in a text
// form is read through a bounded buffer rather than held whole.
ImageInput read_image(const std::string& path);

}  // namespace kit::memmap

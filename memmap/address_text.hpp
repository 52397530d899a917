// Reader of the @-address text format: a line "@HHHH" sets the address, the
// lines after it hold hexadecimal byte pairs separated by blanks, and a line
// "q" ends the file.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "memmap/memory_map.hpp"

namespace kit::memmap::address_text {

// Parses @-address text in one pass. `name` names the source in errors:
// "'app.txt': line 3: non-hex character 'g'". An address line holds one
// hexadecimal number of any length whose value is at most 0xFFFFFFFF; the
// data lines after it fill the addresses from there on. Letter case does not
// matter ('q' or 'Q'); blanks around a line's text, CR LF and LF line ends
// are accepted and blank lines skipped. A file holding anything must end with the "q" line, so a file cut
// short is an error, and nothing but blank lines may follow it. Data before
// the first address line is an error. Sections may come in any order and may
// repeat bytes, but two lines that give one address different values are an
// error naming the address and both lines, as the Intel HEX reader words it.
MemoryMap parse(std::string_view text, const std::string& name);

// Parses the @-address text of `stream`, from where it stands to its end, as
// parse does, through a buffer of a few hundred KiB instead of holding it
// whole. `stream` must be able to seek: the lines of a conflict are read
// again. `name` names the source in errors, also those of reading.
MemoryMap parse_stream(std::FILE* stream, const std::string& name);

}  // namespace kit::memmap::address_text

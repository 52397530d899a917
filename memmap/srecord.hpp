// Motorola S-record reader and writer over the memory map.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "memmap/memory_map.hpp"

namespace kit::memmap::srecord {

// Parses S-record text in one pass. `name` names the source in errors:
// "'app.s19': line 12: checksum mismatch". Records S0 (header, ignored), S1,
// S2 and S3 (data at 16-, 24- and 32-bit addresses), S5 and S6 (the count of
// data records so far, checked) and S7, S8 and S9 (the start address, which
// ends the file) are understood; each record's byte count and checksum are
// verified. CR LF and LF line ends are accepted and blank lines skipped. The
// end record is optional (converters often leave it out), but nothing but
// blank lines may follow it. Records may come in any order and may repeat
// bytes, but two records that give one address different values are an
// error naming the address and both lines, as the Intel HEX reader words it.
MemoryMap parse(std::string_view text, const std::string& name);

// Parses the S-record text of `stream`, from where it stands to its end, as
// parse does, through a buffer of a few hundred KiB instead of holding it
// whole. `stream` must be able to seek: the lines of a conflict are read
// again. `name` names the source in errors, also those of reading.
MemoryMap parse_stream(std::FILE* stream, const std::string& name);

// S-records as the kit writes them: an S0 header with no name, S3 records of
// at most 32 data bytes (32-bit addresses whatever the map holds, so the
// text is one form for every image), an S5 record (S6 past 65,535 data
// records) with the count, and an S7 record with start address 0: the map
// knows no entry point, and a programmer takes the image as a whole. Upper-
// case digits, LF line ends.
std::string to_text(const MemoryMap& map);

}  // namespace kit::memmap::srecord

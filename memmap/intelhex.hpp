// Intel HEX reader and writer over the memory map.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "memmap/memory_map.hpp"

namespace kit::memmap::intelhex {

// Parses Intel HEX text in one pass. `name` names the source in errors:
// "'app.hex': line 12: checksum mismatch". Records 00 (data), 01 (end of
// file), 02 (extended segment address), 03 (start segment address), 04
// (extended linear address) and 05 (start linear address) are understood;
// the start address records are checked and otherwise ignored. Byte counts
// and checksums are verified; CR LF and LF line ends are accepted, blank
// lines are skipped, and everything after the end-of-file record is ignored.
// A file holding only white space gives an empty map; any other file must
// end with an end-of-file record, so a file cut short is an error.
// Under an extended segment address (02) record, addresses wrap within the
// 64 KiB segment: byte i of a record at offset o lands at base + ((o + i) mod
// 0x10000). Under an extended linear address (04) record, or none, they run
// on past offset 0xFFFF. Records may come in any order and may repeat bytes
// that earlier records gave, but two records that give one address different
// values are an error naming the address and both lines:
// "'app.hex': address 0x1234 is given 0x55 on line 12 and 0xAA on line 40"
// (the first record in file order that contradicts an earlier one, at its
// first such byte).
MemoryMap parse(std::string_view text, const std::string& name);

// Parses the Intel HEX text of `stream`, from where it stands to its end,
// as parse does, reading it through a buffer of a few hundred KiB instead of
// holding it whole (a HEX text is almost three times its image). `stream`
// must be able to seek: the lines of a conflict are read again. `name` names
// the source in errors, also those of reading.
MemoryMap parse_stream(std::FILE* stream, const std::string& name);

// Reads and parses the file at `path`.
MemoryMap read(const std::string& path);

// Standard Intel HEX: data records of at most 16 bytes that never cross a
// 64 KiB boundary, an extended linear address record whenever the upper 16
// address bits change (none while they are 0), upper-case digits, LF line
// ends, no start address record, and the end-of-file record.
std::string to_text(const MemoryMap& map);

// The same text of a view (touching pieces written as one run, as in a map),
// handed to `put` in pieces of 64 KiB as it is made.
void put_text(const MapView& view, const ByteSink& put);

}  // namespace kit::memmap::intelhex

#!/usr/bin/env python3
"""Generates an ELF image with many sections, symbols and CRC regions.

    bench/make_sections_image.py WORKDIR [SECTIONS] [PAIRS]

Writes WORKDIR/sections.elf, a 32-bit little-endian ARM executable written
byte by byte (no linker): SECTIONS PROGBITS sections (default 60,000, below
the 65,279 at which extended section numbering begins) of 64 bytes each, one
after the other in flash and in one loadable segment, each with a named
symbol of its own, and PAIRS CRC regions (default 20,000) named by
__crc_section_<n>_begin/_end symbols, one per section from the first on
(each region the section's first 56 bytes, its CRC field the next 4).
Prints the image's size and its counts.
"""
import os
import random
import struct
import sys

work = sys.argv[1]
sections = int(sys.argv[2]) if len(sys.argv) > 2 else 60000
pairs = int(sys.argv[3]) if len(sys.argv) > 3 else 20000
assert sections < 0xff00 - 4 and pairs <= sections
SECTION = 64
rng = random.Random(23)

EHDR, PHDR, SHDR, SYM = 52, 32, 40, 16
FLASH = 0x00000000
data_offset = 0x1000
data = bytearray(rng.randbytes(sections * SECTION))
for i in range(pairs):
    struct.pack_into("<I", data, i * SECTION + 56, 0xFFFFFFFF)

# Section names: "" then ".text.<n>", ".symtab", ".strtab", ".shstrtab".
shstr = bytearray(b"\0")
name_at = []
for i in range(sections):
    name_at.append(len(shstr))
    shstr += b".text.%d\0" % i
symtab_name = len(shstr)
shstr += b".symtab\0"
strtab_name = len(shstr)
shstr += b".strtab\0"
shstrtab_name = len(shstr)
shstr += b".shstrtab\0"

strtab = bytearray(b"\0")
symbols = [struct.pack("<IIIBBH", 0, 0, 0, 0, 0, 0)]
for i in range(sections):
    symbols.append(struct.pack("<IIIBBH", len(strtab), FLASH + i * SECTION, SECTION, 0x11, 0, 1 + i))
    strtab += b"block_%d\0" % i
for i in range(pairs):
    begin = FLASH + i * SECTION
    for suffix, value in ((b"_begin", begin), (b"_end", begin + 55)):
        symbols.append(struct.pack("<IIIBBH", len(strtab), value, 0, 0x10, 0, 1 + i))
        strtab += b"__crc_section_%d%s\0" % (i, suffix)
symtab = b"".join(symbols)

symtab_offset = data_offset + len(data)
strtab_offset = symtab_offset + len(symtab)
shstrtab_offset = strtab_offset + len(strtab)
shoff = (shstrtab_offset + len(shstr) + 3) & ~3
count = sections + 4
symtab_index, strtab_index, shstrtab_index = sections + 1, sections + 2, sections + 3

image = bytearray(shoff + count * SHDR)
ident = b"\x7fELF\x01\x01\x01" + bytes(9)
struct.pack_into("<16sHHIIIIIHHHHHH", image, 0, ident, 2, 40, 1, FLASH + 1, EHDR, shoff, 0x05000200, EHDR,
                 PHDR, 1, SHDR, count, shstrtab_index)
struct.pack_into("<IIIIIIII", image, EHDR, 1, data_offset, FLASH, FLASH, len(data), len(data), 5, 0x1000)
image[data_offset:data_offset + len(data)] = data
image[symtab_offset:symtab_offset + len(symtab)] = symtab
image[strtab_offset:strtab_offset + len(strtab)] = strtab
image[shstrtab_offset:shstrtab_offset + len(shstr)] = shstr
for i in range(sections):
    struct.pack_into("<IIIIIIIIII", image, shoff + (1 + i) * SHDR, name_at[i], 1, 6, FLASH + i * SECTION,
                     data_offset + i * SECTION, SECTION, 0, 0, 4, 0)
struct.pack_into("<IIIIIIIIII", image, shoff + symtab_index * SHDR, symtab_name, 2, 0, 0, symtab_offset,
                 len(symtab), strtab_index, 1 + sections, 4, SYM)
struct.pack_into("<IIIIIIIIII", image, shoff + strtab_index * SHDR, strtab_name, 3, 0, 0, strtab_offset,
                 len(strtab), 0, 0, 1, 0)
struct.pack_into("<IIIIIIIIII", image, shoff + shstrtab_index * SHDR, shstrtab_name, 3, 0, 0, shstrtab_offset,
                 len(shstr), 0, 0, 1, 0)
with open(os.path.join(work, "sections.elf"), "wb") as f:
    f.write(image)
print(f"input: sections.elf, {len(image) / (1 << 20):.2f} MB, {count} sections, {len(symbols)} symbols, "
      f"{pairs} CRC regions")

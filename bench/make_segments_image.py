#!/usr/bin/env python3
"""Generates an ELF image with many loadable segments and many CRC regions.

    bench/make_segments_image.py WORKDIR [SEGMENTS] [PAIRS]

Writes WORKDIR/segments.elf, a 32-bit little-endian ARM executable of about
18 MB written byte by byte (no linker): SEGMENTS loadable segments (default
30,000) of 256 bytes each, apart from each other in address, whose run-time
addresses lie in RAM and whose load addresses lie in flash, and PAIRS CRC
regions (default 120,000) named by load address through
__crc_section_<n>_begin/_end symbols, spread over the segments (each region
16 bytes and its CRC field; four to a segment by default, at most ten).
Every region is found by load address only, after the run-time addresses
are tried: the case in which a search over every segment for every region
costs the most. Prints the image's size and its counts.
"""
import os
import random
import struct
import sys

work = sys.argv[1]
segments = int(sys.argv[2]) if len(sys.argv) > 2 else 30000
pairs = int(sys.argv[3]) if len(sys.argv) > 3 else 120000
SEGMENT = 256
SLOT = 24  # a region of 16 bytes, its 4-byte CRC field, 4 bytes apart from the next
assert pairs <= segments * (SEGMENT // SLOT)
rng = random.Random(17)

EHDR, PHDR, SHDR, SYM = 52, 32, 40, 16
phoff = EHDR
data_off = (phoff + segments * PHDR + 0xFFF) & ~0xFFF
symtab_off = data_off + segments * SEGMENT

strtab = bytearray(b"\0")
symbols = [bytes(SYM)]
SHN_ABS = 0xFFF1
for n in range(pairs):
    segment, slot = n % segments, n // segments
    begin = 0x10000 + segment * 0x200 + slot * SLOT  # load address
    for suffix, value in (("begin", begin), ("end", begin + 15)):
        name = len(strtab)
        strtab += f"__crc_section_{n}_{suffix}\0".encode()
        symbols.append(struct.pack("<IIIBBH", name, value, 0, 0x10, 0, SHN_ABS))  # global, no type
symtab = b"".join(symbols)
strtab_off = symtab_off + len(symtab)
shstrtab = b"\0.symtab\0.strtab\0.shstrtab\0"
shstrtab_off = strtab_off + len(strtab)
shoff = (shstrtab_off + len(shstrtab) + 3) & ~3

with open(os.path.join(work, "segments.elf"), "wb") as f:
    ident = b"\x7fELF" + bytes([1, 1, 1]) + bytes(9)
    f.write(ident + struct.pack("<HHIIIIIHHHHHH", 2, 40, 1, 0, phoff, shoff, 0x05000000, EHDR, PHDR, segments,
                                SHDR, 4, 3))
    for i in range(segments):
        f.write(struct.pack("<IIIIIIII", 1, data_off + i * SEGMENT, 0x20000000 + i * 0x200, 0x10000 + i * 0x200,
                            SEGMENT, SEGMENT, 6, 4))
    f.write(bytes(data_off - f.tell()))
    f.write(rng.randbytes(segments * SEGMENT))
    f.write(symtab)
    f.write(strtab)
    f.write(shstrtab)
    f.write(bytes(shoff - f.tell()))
    f.write(bytes(SHDR))
    f.write(struct.pack("<IIIIIIIIII", 1, 2, 0, 0, symtab_off, len(symtab), 2, 1, 4, SYM))
    f.write(struct.pack("<IIIIIIIIII", 9, 3, 0, 0, strtab_off, len(strtab), 0, 0, 1, 0))
    f.write(struct.pack("<IIIIIIIIII", 17, 3, 0, 0, shstrtab_off, len(shstrtab), 0, 0, 1, 0))
size = os.path.getsize(os.path.join(work, "segments.elf"))
print(f"input: segments.elf, {size / (1 << 20):.2f} MB, {segments} loadable segments, {pairs} CRC regions")

#!/usr/bin/env python3
"""Generates an ARM Cortex-M ELF image of labelled pieces and four CRC regions.

    bench/make_pieces_image.py WORKDIR NAME SYMBOLS

Writes WORKDIR/NAME.elf, linked with arm-none-eabi-gcc: SYMBOLS labelled
pieces of 250 bytes of pseudo-random data (seeded, so every run makes the
same image) in two read-only sections, a small table and initialised data
loaded from flash, and a linker script that marks four CRC regions: the
whole flash image, its first half, the table, and the flash copy of the data
by its load address. 20,000 symbols make about 5 MB.
"""
import os
import random
import subprocess
import sys

work, name, symbols = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.chdir(work)
rng = random.Random(5)
piece = 250
with open(f"{name}.bin", "wb") as f:
    f.write(rng.randbytes(symbols * piece))
half = symbols // 2
with open(f"{name}.s", "w") as s:
    s.write("    .syntax unified\n")
    for part, first, last in (("part1", 0, half), ("part2", half, symbols)):
        s.write(f'    .section .rodata.{part},"a"\n')
        for i in range(first, last):
            s.write(f"    .global piece_{i}\n    .type piece_{i}, %object\n    .size piece_{i}, {piece}\n"
                    f'piece_{i}:\n    .incbin "{name}.bin", {i * piece}, {piece}\n')
    s.write('    .section .rodata.table,"a"\n    .global table\ntable:\n' +
            "".join(f"    .word {rng.getrandbits(32)}\n" for _ in range(64)))
    s.write('    .data\n    .global settings\nsettings:\n' + "".join(f"    .word {i}\n" for i in range(256)))
    s.write("    .text\n    .thumb\n    .global reset_handler\n    .thumb_func\nreset_handler:\n"
            "    b reset_handler\n")
with open("image.ld", "w") as ld:
    ld.write("""
MEMORY { FLASH (rx) : ORIGIN = 0, LENGTH = 64M  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K }
ENTRY(reset_handler)
SECTIONS
{
  .text : {
    __crc_section_image_begin = .;
    __crc_section_half_begin = .;
    *(.text*)
    *(.rodata.part1)
    . = ALIGN(4);
    __crc_section_half_end = . - 1;
    LONG(0xffffffff)
    *(.rodata.part2)
    . = ALIGN(4);
    __crc_section_table_begin = .;
    *(.rodata.table)
    __crc_section_table_end = . - 1;
    LONG(0xffffffff)
    __crc_section_image_end = . - 1;
    LONG(0xffffffff)
  } > FLASH
  .data : { *(.data*) . = ALIGN(4); LONG(0xffffffff) } > RAM AT> FLASH
  __crc_section_data_image_begin = LOADADDR(.data);
  __crc_section_data_image_end = LOADADDR(.data) + SIZEOF(.data) - 5;
}
""")
subprocess.run(["arm-none-eabi-gcc", "-mcpu=cortex-m4", "-mthumb", "-nostdlib", "-Wl,--build-id=none",
                "-Wl,-T,image.ld", "-o", f"{name}.elf", f"{name}.s"], check=True)
os.remove(f"{name}.bin")
os.remove(f"{name}.s")

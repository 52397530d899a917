#!/usr/bin/env python3
"""Generates an ARM Cortex-M firmware image linked with --emit-relocs.

    bench/make_relocs_image.py WORKDIR

Writes into WORKDIR an assembly file of 20,000 Thumb functions (each calls two
others and loads two addresses from its literal pool), a table of pointers to
all of them, 2 MB of read-only data, initialised data, and a linker script that
marks two CRC regions (the whole flash image and the flash copy of .data);
then links relocs.elf with arm-none-eabi-gcc -Wl,--emit-relocs, which keeps
about 100,000 relocations in .rel.text and .rel.rodata, as a build does whose
post-link tools want them. Prints the image's size and its relocation count.
"""
import os
import random
import subprocess
import sys

FUNCTIONS = 20000
BLOB = 2 << 20

work = sys.argv[1]
os.chdir(work)
rng = random.Random(11)

with open("blob.bin", "wb") as f:
    f.write(rng.randbytes(BLOB))

with open("relocs.s", "w") as s:
    s.write("    .syntax unified\n    .thumb\n    .text\n")
    for i in range(FUNCTIONS):
        a, b, c = rng.randrange(FUNCTIONS), rng.randrange(FUNCTIONS), rng.randrange(FUNCTIONS)
        s.write(f"    .global f{i}\n    .thumb_func\nf{i}:\n"
                f"    push {{r4, lr}}\n    bl f{a}\n    bl f{b}\n"
                f"    ldr r0, =f{c}\n    ldr r1, =table + {4 * (i % 64)}\n    pop {{r4, pc}}\n    .ltorg\n")
    s.write('    .section .rodata.table,"a"\n    .global table\n    .p2align 2\ntable:\n')
    for i in range(FUNCTIONS):
        s.write(f"    .word f{i}\n")
    s.write(f'    .section .rodata.blob,"a"\n    .incbin "blob.bin"\n')
    s.write('    .data\n    .global settings\nsettings:\n' + "".join(f"    .word {i}\n" for i in range(256)))
    s.write("    .text\n    .global reset_handler\n    .thumb_func\nreset_handler:\n    b reset_handler\n")

with open("relocs.ld", "w") as ld:
    ld.write("""
MEMORY { FLASH (rx) : ORIGIN = 0, LENGTH = 8M  RAM (rwx) : ORIGIN = 0x20000000, LENGTH = 64K }
ENTRY(reset_handler)
SECTIONS
{
  .text : {
    __crc_section_image_begin = .;
    *(.text*)
    *(.rodata*)
    . = ALIGN(4);
    __crc_section_image_end = . - 1;
    LONG(0xffffffff)
  } > FLASH
  .data : {
    *(.data*)
    . = ALIGN(4);
    LONG(0xffffffff)
  } > RAM AT> FLASH
  __crc_section_data_image_begin = LOADADDR(.data);
  __crc_section_data_image_end = LOADADDR(.data) + SIZEOF(.data) - 5;
}
""")

subprocess.run(["arm-none-eabi-gcc", "-mcpu=cortex-m4", "-mthumb", "-nostdlib", "-Wl,--build-id=none",
                "-Wl,--emit-relocs", "-Wl,-T,relocs.ld", "-o", "relocs.elf", "relocs.s"], check=True)
listing = subprocess.run(["arm-none-eabi-readelf", "-r", "relocs.elf"], capture_output=True, text=True,
                         check=True).stdout
count = listing.count(" R_ARM_")
size = os.path.getsize("relocs.elf")
print(f"input: relocs.elf, {size / (1 << 20):.2f} MB, {count} relocations, 2 CRC regions")

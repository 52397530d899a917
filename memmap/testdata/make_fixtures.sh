#!/bin/sh
# Rebuilds the ELF fixtures of the memory map readers with the ARM bare-metal
# toolchain (no C library: -nostdlib, own linker script) and the host's
# binutils, and the Intel HEX that objcopy makes of the ARM image, which the
# tests hold the ELF reader's map against.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$here"
flags="-mcpu=cortex-m4 -mthumb -Os -ffreestanding -fno-asynchronous-unwind-tables"
arm-none-eabi-gcc $flags -c -o "$work/flash_data.o" flash_data.c
arm-none-eabi-gcc $flags -nostdlib -Wl,--build-id=none -Wl,-T,flash_data.ld -o flash_data.elf "$work/flash_data.o"
arm-none-eabi-objcopy -O ihex flash_data.elf flash_data.hex
# The other ELF class and byte order: 64-bit little-endian data placed at
# 0x8000 (read), and the same as a 32-bit big-endian image (refused).
as -o "$work/tiny64.o" tiny64.s
ld -n --build-id=none -e 0 --section-start=.rodata=0x8000 -o tiny_64le.elf "$work/tiny64.o"
arm-none-eabi-as -mbig-endian -o "$work/tiny_be.o" tiny64.s
arm-none-eabi-ld -EB -n --build-id=none -e 0 --section-start=.rodata=0x8000 -o tiny_32be.elf "$work/tiny_be.o"

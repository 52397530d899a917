#!/bin/sh
# Rebuilds firmware.elf with the ARM bare-metal toolchain (no C library).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$here"
# The debug information names the source folder as "."; the bytes do not
# depend on where the tree lies.
flags="-mcpu=cortex-m4 -mthumb -Os -g -ffreestanding -fno-asynchronous-unwind-tables -fdebug-prefix-map=$here=."
arm-none-eabi-gcc $flags -c -o "$work/firmware.o" firmware.c
arm-none-eabi-gcc $flags -nostdlib -Wl,--build-id=none -Wl,-T,firmware.ld -o firmware.elf "$work/firmware.o"

#!/bin/sh
# shellcheck disable=SC2086 # $flags holds a list of options, split on purpose
# Builds the release example: firmware.c linked with newlib's C library and
# the example's own sensor archive (libsensor.a, made here from two objects),
# with a GNU ld map file. Writes firmware.elf, firmware.map and firmware.hex
# (the OAD image's Intel HEX) into OUT_DIR, by default this folder.
#
#   examples/oadtool/firmware/build.sh [OUT_DIR]
#
# EXTRA_CFLAGS, when set, is added to the compiler's options (the release
# demo builds an older version with -DSOFT_VER=...).
#
# The compiler runs in OUT_DIR on relative paths, so that the map names the
# same files wherever the tree lies.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
out=${1:-$here}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cd "$out"
rm -rf obj && mkdir obj
[ "$out" = "$here" ] || cp "$here/firmware.c" "$here/sensor.h" "$here/sensor_read.c" "$here/sensor_format.c" \
  "$here/firmware.ld" .
trap 'rm -rf "$out/obj"' EXIT
flags="-mcpu=cortex-m4 -mthumb -Os -ffreestanding -fno-asynchronous-unwind-tables -ffunction-sections -Wall -Werror"
flags="$flags ${EXTRA_CFLAGS:-}"
arm-none-eabi-gcc $flags -c -o obj/sensor_read.o sensor_read.c
arm-none-eabi-gcc $flags -c -o obj/sensor_format.o sensor_format.c
rm -f obj/libsensor.a
arm-none-eabi-ar rcsD obj/libsensor.a obj/sensor_read.o obj/sensor_format.o
arm-none-eabi-gcc $flags -c -o obj/firmware.o firmware.c
arm-none-eabi-gcc $flags -nostartfiles -Wl,--build-id=none -Wl,-T,firmware.ld -Wl,-Map=firmware.map \
  -Wl,--gc-sections -o firmware.elf obj/firmware.o obj/libsensor.a -lc
arm-none-eabi-objcopy -O ihex firmware.elf firmware.hex

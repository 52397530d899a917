#!/bin/sh
# shellcheck disable=SC2086 # $flags holds a list of options, split on purpose
# Builds the release example: firmware.c linked with newlib's C library and
# the example's own sensor archive (libsensor.a, made here from two objects),
# with a GNU ld map file. Writes firmware.elf, firmware.map and firmware.hex
# (the OAD image's Intel HEX, softVer "0102") into OUT_DIR, by default this
# folder, and field.hex: the same firmware one version older (softVer
# "0101"), the image the release demo's devices run now.
#
#   examples/oadtool/firmware/build.sh [OUT_DIR]
#
# The files in this folder are what it makes (scripts/make-fixtures.sh
# checks that), so the release demo needs no ARM compiler: it takes them as
# they are.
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

# Links NAME.elf, NAME.map and NAME.hex from the sources compiled with the
# extra options given after NAME.
link() {
  name=$1
  shift
  arm-none-eabi-gcc $flags "$@" -c -o obj/sensor_read.o sensor_read.c
  arm-none-eabi-gcc $flags "$@" -c -o obj/sensor_format.o sensor_format.c
  rm -f obj/libsensor.a
  arm-none-eabi-ar rcsD obj/libsensor.a obj/sensor_read.o obj/sensor_format.o
  arm-none-eabi-gcc $flags "$@" -c -o obj/firmware.o firmware.c
  arm-none-eabi-gcc $flags "$@" -nostartfiles -Wl,--build-id=none -Wl,-T,firmware.ld -Wl,-Map="$name.map" \
    -Wl,--gc-sections -o "$name.elf" obj/firmware.o obj/libsensor.a -lc
  arm-none-eabi-objcopy -O ihex "$name.elf" "$name.hex"
}

# The older version first: only its HEX is kept.
link field -DSOFT_VER=0x31303130
rm -f field.elf field.map
link firmware

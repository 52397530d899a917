#!/bin/sh
# Rebuilds ccfg_example.elf from ccfg_example.c and ccfg_example.ld with the
# Debian arm-none-eabi cross compiler. The ELF is committed, so the demo and
# the tests need no compiler; run this only after changing the sources.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
arm-none-eabi-gcc -mcpu=cortex-m4 -mthumb -Os -nostdlib -ffreestanding \
    -Wall -Wextra -Werror \
    -T "$here/ccfg_example.ld" -Wl,--build-id=none -Wl,-z,max-page-size=4 \
    -o "$here/ccfg_example.elf" "$here/ccfg_example.c"
arm-none-eabi-strip --strip-debug "$here/ccfg_example.elf"
echo "built $here/ccfg_example.elf"

#!/usr/bin/env bash
# Splits the bundled Cortex-M example with ccfgcut and the Debian ARM objcopy.
# Usage: examples/ccfgcut/demo.sh BIN_DIR   (BIN_DIR holds the built ccfgcut)
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 BIN_DIR" >&2
  exit 2
fi
bin_dir=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
objcopy=/usr/bin/arm-none-eabi-objcopy
[ -x "$objcopy" ] || { echo "$objcopy is missing: install binutils-arm-none-eabi" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A toolchain root: ccfgcut looks for exactly one entry with "objcopy" in its
# name under <root>/bin.
mkdir -p "$work/toolchain/bin" "$work/build"
ln -s "$objcopy" "$work/toolchain/bin/arm-none-eabi-objcopy"
cp "$here/ccfg_example.elf" "$work/build/app.out"

cd "$work"
echo "\$ ccfgcut --tc toolchain --input build/app.out --verbose"
"$bin_dir/ccfgcut" --tc toolchain --input build/app.out --verbose
echo "exit status $?"

echo
for f in build/app_noccfg.bin build/app_onlyccfg.bin; do
  echo "$f: $(wc -c < "$f") bytes"
  od -A x -t x1 "$f"
done

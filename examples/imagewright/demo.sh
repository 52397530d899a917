#!/usr/bin/env bash
# imagewright demo: builds OAD images of types 0, 1, 2, 7 and a combined
# type 3 from the example inputs in this folder, shows what was written and
# verifies every image with oadtool.
#
#   examples/imagewright/demo.sh BIN_DIR [OUT_DIR]
#
# BIN_DIR holds the built imagewright and oadtool; OUT_DIR (default: out/imagewright at
# the top of the repository) receives copies of the inputs and every output.
# To add a run, call `build <title> <imagewright arguments...>` below; it runs
# from OUT_DIR with ProjDir ".", prints the command and fails the demo when the
# build fails.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BIN_DIR [OUT_DIR]" >&2
  exit 2
fi
BIN_DIR=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/../.." && pwd)
OUT_DIR=${2:-$REPO/out/imagewright}
IMAGEWRIGHT="$BIN_DIR/imagewright"

rm -rf "$OUT_DIR"
mkdir -p "$OUT_DIR"
cp "$HERE"/*.hex "$HERE"/boundary_iar.txt "$HERE"/boundary_zelo.opt "$OUT_DIR"/
cd "$OUT_DIR"

# Prints a file's size and a hex dump of its 44-byte header and first segment.
show() {
  local file=$1
  printf '  %s: %d bytes\n' "$file" "$(stat -c %s "$file")"
  od -A x -t x1 -N 80 "$file" | sed 's/^/    /'
}

build() {
  local title=$1
  shift
  echo
  echo "== $title"
  echo "\$ imagewright $*"
  "$IMAGEWRIGHT" "$@"
}

"$IMAGEWRIGHT" --version

build "Type 0: persistent application" iar . 0 -hex1 app.hex -o persistent
show persistent.bin

build "Type 1: application (the second HEX is demanded, not used)" iar . 1 -hex1 app.hex -hex2 stack.hex -o app
show app.bin

build "Type 2: stack, boundary file in the iar form" iar . 2 -hex1 stack.hex -bdf boundary_iar.txt -o stack_image
show stack_image.bin

build "Type 7: merged" iar . 7 -hex1 app.hex -o merged7
show merged7.bin

build "Type 3: application + stack combined, boundary file in the zelo form" \
  zelo . 3 -hex1 app.hex -hex2 stack.hex -bdf boundary_zelo.opt -o combined
show combined.bin
printf '  stack.bin (stack range 0x38000-0x1EFFFF): %d bytes\n' "$(stat -c %s stack.bin)"
printf '  combined_merged.hex: %d records\n' "$(wc -l < combined_merged.hex)"
show combined_merged.bin

build "Type 1 with the header report" iar . 1 -hex1 app.hex -hex2 stack.hex -o app_report --verbose

echo
echo "== oadtool verify: every image written passes every check"
for image in persistent.bin app.bin stack_image.bin merged7.bin combined.bin combined_merged.bin; do
  echo "\$ oadtool verify $image"
  "$BIN_DIR/oadtool" verify "$image" | tail -n 1 | sed 's/^/  /'
done

echo
echo "== A secure image without a key file is refused"
echo "\$ imagewright iar . 1 -hex1 app_secure.hex -hex2 stack.hex -o secure"
if "$IMAGEWRIGHT" iar . 1 -hex1 app_secure.hex -hex2 stack.hex -o secure; then
  echo "unexpected success" >&2
  exit 1
fi

echo
echo "Outputs are in $OUT_DIR"

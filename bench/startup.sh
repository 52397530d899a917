#!/usr/bin/env bash
# The programs as shipped, dynamic (the Debian package) against static (the
# portable archive): file size, and start-up time measured with hyperfine on
# the version option and on one small real run per program (the bundled
# examples). Takes the programs from dist/ (scripts/package.sh makes it).
#   bench/startup.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-300}"
deb=$(ls dist/firmware-kit_*_amd64.deb)
archive=$(ls dist/firmware-kit-*-linux-x86_64.tar.gz)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work/deb"
mkdir -p "$work/archive" && tar -xzf "$archive" -C "$work/archive" --strip-components=1
dynamic=$work/deb/usr/bin
static=$work/archive/bin
examples=$PWD/examples
cd "$work"

echo "| Program | dynamic (package) | static (archive) |"
echo "|---|---|---|"
for program in $(ls "$dynamic"); do
  printf '| %s | %d KiB | %d KiB |\n' "$program" $(($(stat -c %s "$dynamic/$program") / 1024)) \
    $(($(stat -c %s "$static/$program") / 1024))
done
echo

mkdir -p toolchain/bin
ln -sf /usr/bin/arm-none-eabi-objcopy toolchain/bin/arm-none-eabi-objcopy
cp "$examples/ccfgcut/ccfg_example.elf" app.out
# One real job per program, all small: start-up dominates. oadtool checks
# the image that the imagewright runs wrote.
jobs=(
  "imagewright --version"
  "imagewright iar $examples/imagewright 1 -hex1 app.hex -hex2 stack.hex -o $work/app"
  "oadtool --version"
  "oadtool verify $work/app.bin"
  "tracedump --version"
  "tracedump parse --mem_dump $examples/tracedump/example_dump.bin --out_json $work/dump.json"
  "sumstamp --version"
  "sumstamp patch-image --quiet --elf $examples/sumstamp/firmware.elf -o $work/firmware_crc.elf"
  "ccfgcut --version"
  "ccfgcut --tc toolchain --input app.out"
)
echo "| Command | dynamic | static | static / dynamic |"
echo "|---|---|---|---|"
for job in "${jobs[@]}"; do
  hyperfine -N --warmup 20 --runs "$runs" --export-json "$work/run.json" \
    "$dynamic/$job" "$static/$job" >/dev/null 2>&1
  label=${job//$examples/examples}
  label=${label//$work\//}
  python3 - "$label" "$work/run.json" <<'PY'
import json, sys
dynamic, static = (r["median"] * 1000 for r in json.load(open(sys.argv[2]))["results"])
print(f"| `{sys.argv[1]}` | {dynamic:.2f} ms | {static:.2f} ms | {static / dynamic:.2f} |")
PY
done

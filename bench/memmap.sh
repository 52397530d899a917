#!/usr/bin/env bash
# The image readers on their own, side by side with srec_cat (Debian
# srecord), objcopy and cat, in one run.
#
#   bench/memmap.sh BIN_DIR [RUNS]
#
# BIN_DIR holds memmap_convert (cmake --build --preset default --target
# memmap_convert). Generates in a temporary directory the two flash images
# bench/imagewright.sh uses (2 MB and 15 MB of pseudo-random bytes at 0) as
# Intel HEX (16-byte records, as the build writes them), as S-records (S3,
# written by srec_cat) and @-address text (srec_cat), and as an ELF linked
# by arm-none-eabi-ld from the binary. Each reader turns its file into the
# 0xFF-filled binary; so does srec_cat for the text forms and objcopy for the
# ELF; `cat` copies the input into a pipe as the floor. hyperfine gives the
# mean of RUNS runs (default 10) after a warm-up; /usr/bin/time one run's
# minor faults and peak; callgrind the instructions of one run and per input
# character.
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BIN_DIR [RUNS]" >&2
  exit 2
fi
BIN_DIR=$(cd "$1" && pwd)
RUNS=${2:-10}
for tool in srec_cat arm-none-eabi-ld arm-none-eabi-objcopy hyperfine valgrind python3; do
  command -v $tool >/dev/null || { echo "$tool not found (scripts/install-deps.sh installs it)" >&2; exit 1; }
done
convert="$BIN_DIR/memmap_convert"
[ -x "$convert" ] || { echo "$convert not found: cmake --build --preset default --target memmap_convert" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"

python3 - <<'PY'
import random
rng = random.Random(1)
def write_hex(name, data):
    lines, upper = [], -1
    for at in range(0, len(data), 16):
        if at >> 16 != upper:
            upper = at >> 16
            body = bytes([2, 0, 0, 4, upper >> 8, upper & 0xFF])
            lines.append(":" + (body + bytes([-sum(body) & 0xFF])).hex().upper())
        chunk = data[at:at + 16]
        body = bytes([len(chunk), at >> 8 & 0xFF, at & 0xFF, 0]) + chunk
        lines.append(":" + (body + bytes([-sum(body) & 0xFF])).hex().upper())
    lines.append(":00000001FF")
    with open(name, "w") as f:
        f.write("\n".join(lines) + "\n")
for mb in (2, 15):
    data = rng.randbytes(mb << 20)
    open(f"img{mb}.bin", "wb").write(data)
    write_hex(f"img{mb}.hex", data)
PY
echo 'SECTIONS { . = 0; .text : { *(.data) } }' > bin.ld
for mb in 2 15; do
  srec_cat "img$mb.hex" -Intel -o "img$mb.s37" -Motorola -address-length=4
  srec_cat "img$mb.hex" -Intel -o "img$mb.txt" -T_I_TeXT
  arm-none-eabi-ld -T bin.ld -b binary "img$mb.bin" -b elf32-littlearm -o "img$mb.elf"
done

mean_ms() {  # the mean of a hyperfine run, in ms; output through a pipe, so cat copies
  hyperfine -N -w 2 -r "$RUNS" --output=pipe --export-json h.json "$@" >/dev/null 2>&1
  python3 -c 'import json; print("%.1f" % (json.load(open("h.json"))["results"][0]["mean"] * 1000))'
}
faults_peak() {  # minor faults and peak MB of one run
  /usr/bin/time -f '%R %M' -o t.txt "$@" >/dev/null 2>&1
  awk '{ printf "%d %.1f", $1, $2 / 1024 }' t.txt
}
instructions() {
  valgrind --tool=callgrind --callgrind-out-file=cg.out "$@" >/dev/null 2>cg.txt
  grep -o 'Collected : [0-9]*' cg.txt | grep -o '[0-9]*'
}

printf '| input | size | reader | peer | cat | / peer | / cat | faults (peer) | peak MB (peer) | instructions | per char |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|\n'
for mb in 2 15; do
  for form in hex s37 txt elf; do
    file="img$mb.$form"
    case $form in
      hex) peer=(srec_cat "$file" -Intel -fill 0xFF 0 $((mb << 20)) -o peer.bin -Binary) ;;
      s37) peer=(srec_cat "$file" -Motorola -fill 0xFF 0 $((mb << 20)) -o peer.bin -Binary) ;;
      txt) peer=(srec_cat "$file" -T_I_TeXT -fill 0xFF 0 $((mb << 20)) -o peer.bin -Binary) ;;
      elf) peer=(arm-none-eabi-objcopy -O binary "$file" peer.bin) ;;
    esac
    "$convert" "$file" ours.bin
    "${peer[@]}" 2>/dev/null  # srec_cat warns of the start address its own output leaves out
    if ! cmp -s ours.bin "img$mb.bin" || ! cmp -s peer.bin "img$mb.bin"; then
      echo "$file: wrong binary" >&2
      exit 1
    fi
    ours_ms=$(mean_ms "$convert $file ours.bin")
    peer_ms=$(mean_ms "${peer[*]}")
    cat_ms=$(mean_ms "cat $file")
    read -r faults peak <<<"$(faults_peak "$convert" "$file" ours.bin)"
    read -r pfaults ppeak <<<"$(faults_peak "${peer[@]}")"
    ins=$(instructions "$convert" "$file" ours.bin)
    size=$(stat -c %s "$file")
    python3 - "$file" "$size" "$ours_ms" "$peer_ms" "$cat_ms" "$faults" "$pfaults" "$peak" "$ppeak" "$ins" <<'PY'
import sys
f, size, o, p, c, fa, pfa, pk, ppk, ins = sys.argv[1:]
size, o, p, c, ins = int(size), float(o), float(p), float(c), int(ins)
print(f"| {f} | {size / 1e6:.2f} MB | {o:.1f} ms | {p:.1f} ms | {c:.1f} ms | {o / p:.3f} | {o / c:.1f} | "
      f"{int(fa):,} ({int(pfa):,}) | {pk} ({ppk}) | {ins / 1e6:.1f} M | {ins / size:.2f} |")
PY
  done
done

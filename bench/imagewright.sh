#!/usr/bin/env bash
# imagewright speed, side by side with srec_cat (Debian srecord) in one run.
#
#   bench/imagewright.sh BIN_DIR [REPEATS]
#
# Generates Intel HEX files of a 2 MB flash image in a temporary directory:
#   stack.hex  one image filling 0x000000-0x1FFFFF (header at 0, a contiguous
#              segment, pseudo-random code), for the type 2 build
#   app.hex    an application image at 0x000000-0x0FFFFF, and
#   stk.hex    a stack image at the boundary 0x100000 up to 0x1EFFFF,
#              for the type 3 build
# and times, each REPEATS times (default 5), taking the median:
#   type 2:  imagewright type 2 build        vs  srec_cat HEX -> filled binary
#   type 3:  imagewright type 3 build        vs  srec_cat merging both HEX files
#            into one filled binary
# plus `cat` of the HEX file as the floor. Prints each median and the ratio
# imagewright / srec_cat (target: at most 0.2 for type 2, 0.3 for type 3).
# To add a case, append a row to CASES in the Python part below.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BIN_DIR [REPEATS]" >&2
  exit 2
fi
BIN_DIR=$(cd "$1" && pwd)
REPEATS=${2:-5}
command -v srec_cat >/dev/null || { echo "srec_cat not found: install srecord" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

python3 - "$BIN_DIR/imagewright" "$WORK" "$REPEATS" <<'PY'
import os, random, statistics, struct, subprocess, sys, time

imagewright, work, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.chdir(work)
rng = random.Random(1)


def header(img_type, end_addr):
    return (b"OAD IMG " + b"\xFF" * 4 + struct.pack("<BBHBBBB", 3, 1, 0xFE, 0xFF, 0xFF, img_type, 0xFF)
            + struct.pack("<IIIII", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, end_addr) + struct.pack("<HH", 0x2C, 0xFFFF))


def image(start, end, img_type):
    head = header(img_type, end) + struct.pack("<BHBII", 1, 0xFFFE, 0xFF, 0xFFFFFFFF, start)
    return head + rng.randbytes(end - start + 1 - len(head))


def write_hex(name, start, data):
    lines, upper = [], -1
    for done in range(0, len(data), 16):
        at = start + done
        if at >> 16 != upper:
            upper = at >> 16
            body = bytes([2, 0, 0, 4, upper >> 8, upper & 0xFF])
            lines.append(":" + (body + bytes([-sum(body) & 0xFF])).hex().upper())
        chunk = data[done:done + 16]
        body = bytes([len(chunk), at >> 8 & 0xFF, at & 0xFF, 0]) + chunk
        lines.append(":" + (body + bytes([-sum(body) & 0xFF])).hex().upper())
    lines.append(":00000001FF")
    with open(name, "w") as f:
        f.write("\n".join(lines) + "\n")


write_hex("stack.hex", 0, image(0, 0x1FFFFF, 2))
write_hex("app.hex", 0, image(0, 0x0FFFFF, 1))
write_hex("stk.hex", 0x100000, image(0x100000, 0x1EFFFF, 2))
with open("bd.txt", "w") as f:
    f.write("--config_def TAVRO_STACK0_START=0x100000\n")

CASES = [
    ("type 2 build, 2 MB HEX",
     [imagewright, "iar", work, "2", "-hex1", "stack.hex", "-bdf", "bd.txt", "-o", "out2"],
     ["srec_cat", "stack.hex", "-Intel", "-fill", "0xFF", "0", "0x200000", "-o", "srec2.bin", "-Binary"],
     ["cat", "stack.hex"],
     0.2),
    ("type 3 build, 1 MB + 0.9 MB HEX",
     [imagewright, "iar", work, "3", "-hex1", "app.hex", "-hex2", "stk.hex", "-bdf", "bd.txt", "-o", "out3"],
     ["srec_cat", "(", "app.hex", "-Intel", "-crop", "0", "0x100000", "stk.hex", "-Intel", "-crop", "0x100000",
      "0x1F0000", ")", "-fill", "0xFF", "0", "0x1F0000", "-o", "srec3.bin", "-Binary"],
     ["cat", "app.hex", "stk.hex"],
     0.3),
]


def median_seconds(command):
    times = []
    for _ in range(repeats):
        begin = time.perf_counter()
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - begin)
    return statistics.median(times)


print(f"median of {repeats} runs each")
failed = False
for title, ours, srec, cat, target in CASES:
    t_ours, t_srec, t_cat = median_seconds(ours), median_seconds(srec), median_seconds(cat)
    ratio = t_ours / t_srec
    verdict = "ok" if ratio <= target else "ABOVE TARGET"
    print(f"{title}:")
    print(f"  imagewright {t_ours * 1000:8.1f} ms")
    print(f"  srec_cat    {t_srec * 1000:8.1f} ms")
    print(f"  cat         {t_cat * 1000:8.1f} ms   (srec_cat / cat = {t_srec / t_cat:.1f}x)")
    print(f"  imagewright / srec_cat = {ratio:.3f}   target <= {target}: {verdict}")
    failed |= ratio > target
sys.exit(1 if failed else 0)
PY

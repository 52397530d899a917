#!/usr/bin/env bash
# imagewright speed and memory, side by side with srec_cat (Debian srecord)
# and cat, in one run.
#
#   bench/imagewright.sh BIN_DIR [REPEATS]
#
# Generates in a temporary directory Intel HEX files of a 2 MB flash image:
#   stack.hex    one image filling 0x000000-0x1FFFFF (header at 0, a
#                contiguous segment, pseudo-random code), for the type 2 build
#   secure.hex   an application image filling 0x000000-0x1FFFFF with a
#                boundary segment and an 85-byte security segment before its
#                contiguous segment, for the signed type 1 build
#   app.hex      an application image at 0x000000-0x0FFFFF, and
#   stk.hex      a stack image at the boundary 0x100000 up to 0x1EFFFF,
#                for the type 3 build
# and a throwaway P-256 signing key (openssl, in the same temporary
# directory, removed at the end). Each case runs REPEATS times (default 7),
# the three commands interleaved so that a passing load hits all of them
# alike, and the median is taken:
#   type 2:         imagewright type 2 build
#                   vs srec_cat HEX -> 0xFF-filled 2 MB binary
#   signed type 1:  imagewright type 1 build, signed (-hex2 is demanded but
#                   not read by a type 1 build)
#                   vs srec_cat of the same HEX -> 0xFF-filled 2 MB binary
#   type 3:         imagewright type 3 build (application image, merged HEX,
#                   merged image)
#                   vs srec_cat merging both HEX files, each cropped to its
#                   side of the boundary, into one 0xFF-filled binary
#   type 2, 15 MB:  the type 2 build of big.hex, a 15 MB image at
#                   0x000000-0xEFFFFF, vs srec_cat as for type 2
#   type 2, ELF:    the type 2 build of stack.elf, the 2 MB image of
#                   stack.hex as a linked ELF (one PT_LOAD segment), vs
#                   srec_cat of stack.hex as for type 2; it must be faster
#                   than the same build from stack.hex (no text to decode)
# plus `cat` of the input(s) into a file as the floor. Prints each median,
# the ratios imagewright / srec_cat (target: at most 0.1; 0.12 for the
# combined build) and imagewright / cat (target: at most 3; 5 for the
# combined build, whose four output files alone cost about 3 x cat), the
# minor page faults and peak resident memory of one run of each program
# (/usr/bin/time), and imagewright's peak above its start-up peak
# (`imagewright --version`) against 3 x the image. A build that cannot run
# the case (an older imagewright without ELF input) is reported as such. A
# missed target is printed as ABOVE TARGET; the script still exits 0, so that
# bench/run.sh goes on with the other programs. To add a case, append a row
# to CASES in the Python part below.
#
# A BIN_DIR holding the Windows program (build-windows/bin/imagewright.exe)
# runs it under wine, for information; set WINEPREFIX and start
# `wineserver -p` first, as scripts/test-windows.sh does.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BIN_DIR [REPEATS]" >&2
  exit 2
fi
BIN_DIR=$(cd "$1" && pwd)
REPEATS=${2:-7}
for tool in srec_cat openssl; do
  command -v $tool >/dev/null || { echo "$tool not found: install srecord and openssl" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time not found: install time" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# The signing key exists only for this run, in the scratch directory.
openssl ecparam -name prime256v1 -genkey -noout -out "$WORK/key.pem"

program="$BIN_DIR/imagewright"
[ -x "$program" ] || [ ! -f "$program.exe" ] || program="$program.exe"

python3 - "$program" "$WORK" "$REPEATS" <<'PY'
import os, random, statistics, struct, subprocess, sys, time

imagewright, work, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3])
imagewright = ["wine", imagewright] if imagewright.endswith(".exe") else [imagewright]
os.chdir(work)
rng = random.Random(1)


def header(img_type, end_addr):
    return (b"OAD IMG " + b"\xFF" * 4 + struct.pack("<BBHBBBB", 3, 1, 0xFE, 0xFF, 0xFF, img_type, 0xFF)
            + struct.pack("<IIIII", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, end_addr) + struct.pack("<HH", 0x2C, 0xFFFF))


def boundary_segment(boundary):
    return struct.pack("<BHBIIIII", 0, 0xFFFE, 0xFF, 24, boundary + 1, boundary, 0x20000000, 0x20003FFF)


def security_segment():
    # segType 3, payloadLen 85, secVer 1; time stamp, signer info and
    # signature stay 0xFF until signing fills them.
    return struct.pack("<BHBIB", 3, 0xFFFE, 0xFF, 85, 1) + b"\xFF" * (4 + 8 + 64)


def contiguous_segment(start):
    return struct.pack("<BHBII", 1, 0xFFFE, 0xFF, 0xFFFFFFFF, start)


def image(start, end, img_type, segments=()):
    head = header(img_type, end) + b"".join(segments) + contiguous_segment(start)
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
write_hex("secure.hex", 0, image(0, 0x1FFFFF, 1, (boundary_segment(0x100000), security_segment())))
write_hex("app.hex", 0, image(0, 0x0FFFFF, 1))
write_hex("stk.hex", 0x100000, image(0x100000, 0x1EFFFF, 2))
write_hex("big.hex", 0, image(0, 0xEFFFFF, 2))


def write_elf(name, start, data):
    # A linked ELF32 little-endian ARM executable with one PT_LOAD segment
    # holding the data at its load address.
    ehdr = struct.pack("<4sBBBBB7sHHIIIIIHHHHHH", b"\x7fELF", 1, 1, 1, 0, 0, b"\0" * 7, 2, 40, 1, start, 52, 0,
                       0x05000000, 52, 32, 1, 40, 0, 0)
    phdr = struct.pack("<IIIIIIII", 1, 84, start, start, len(data), len(data), 5, 4)
    with open(name, "wb") as f:
        f.write(ehdr + phdr + data)


# The image of stack.hex again: it was the first one drawn from the seed.
rng = random.Random(1)
write_elf("stack.elf", 0, image(0, 0x1FFFFF, 2))
with open("bd.txt", "w") as f:
    f.write("--config_def TAVRO_STACK0_START=0x100000\n")

# (title, imagewright command, srec_cat command, inputs the build reads (cat
#  copies them), ratio targets against srec_cat and cat, the image's size in
#  MB (the memory target's measure))
CASES = [
    ("type 2 build, 2 MB image",
     [*imagewright, "iar", work, "2", "-hex1", "stack.hex", "-bdf", "bd.txt", "-o", "out2"],
     ["srec_cat", "stack.hex", "-Intel", "-fill", "0xFF", "0", "0x200000", "-o", "srec2.bin", "-Binary"],
     ["stack.hex"],
     0.1, 3.0, 2.0),
    ("signed type 1 build, 2 MB image",
     [*imagewright, "iar", work, "1", "-hex1", "secure.hex", "-hex2", "stk.hex", "-k", "key.pem", "-o", "out1"],
     ["srec_cat", "secure.hex", "-Intel", "-fill", "0xFF", "0", "0x200000", "-o", "srec1.bin", "-Binary"],
     ["secure.hex"],
     0.1, 3.0, 2.0),
    ("type 3 build, 1 MB + 0.9 MB images",
     [*imagewright, "iar", work, "3", "-hex1", "app.hex", "-hex2", "stk.hex", "-bdf", "bd.txt", "-o", "out3"],
     ["srec_cat", "(", "app.hex", "-Intel", "-crop", "0", "0x100000", "stk.hex", "-Intel", "-crop", "0x100000",
      "0x1F0000", ")", "-fill", "0xFF", "0", "0x1F0000", "-o", "srec3.bin", "-Binary"],
     ["app.hex", "stk.hex"],
     0.12, 5.0, 1.94),
    ("type 2 build, 15 MB image",
     [*imagewright, "iar", work, "2", "-hex1", "big.hex", "-bdf", "bd.txt", "-o", "out15"],
     ["srec_cat", "big.hex", "-Intel", "-fill", "0xFF", "0", "0xF00000", "-o", "srec15.bin", "-Binary"],
     ["big.hex"],
     0.1, 3.0, 15.0),
    ("type 2 build, 2 MB image, ELF input",
     [*imagewright, "iar", work, "2", "-hex1", "stack.elf", "-bdf", "bd.txt", "-o", "outelf"],
     ["srec_cat", "stack.hex", "-Intel", "-fill", "0xFF", "0", "0x200000", "-o", "srecelf.bin", "-Binary"],
     ["stack.elf"],
     0.1, 3.0, 2.0),
]


def run_once(command, output=None):
    with open(output or os.devnull, "wb") as out:
        begin = time.perf_counter()
        subprocess.run(command, check=True, stdout=out)
        return time.perf_counter() - begin


def runs(command):
    return subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0


def faults_and_peak(command):
    # Minor page faults and peak resident memory of one run.
    subprocess.run(["/usr/bin/time", "-f", "%R %M", "-o", "time.txt"] + command, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open("time.txt") as f:
        faults, peak_kb = f.read().split()[-2:]
    return int(faults), int(peak_kb) / 1024


print(f"median of {repeats} interleaved runs each")
_, startup_peak = faults_and_peak([*imagewright, "--version"])
print(f"imagewright --version: peak {startup_peak:.1f} MB (start-up)")
missed = 0
medians = {}
for title, ours, srec, inputs, srec_target, cat_target, image_mb in CASES:
    if not runs(ours):
        print(f"{title}: this imagewright cannot run it")
        continue
    cat = ["cat"] + inputs
    for command in (ours, srec, cat):  # warm the page cache and the outputs
        run_once(command, "cat.out" if command is cat else None)
    times = {"ours": [], "srec": [], "cat": []}
    for _ in range(repeats):
        times["ours"].append(run_once(ours))
        times["srec"].append(run_once(srec))
        times["cat"].append(run_once(cat, "cat.out"))
    t_ours, t_srec, t_cat = (statistics.median(times[k]) for k in ("ours", "srec", "cat"))
    medians[title] = t_ours
    input_mb = sum(os.path.getsize(name) for name in inputs) / (1 << 20)
    (faults, peak), (faults_srec, peak_srec) = faults_and_peak(ours), faults_and_peak(srec)
    memory_target = 3 * image_mb
    by_srec, by_cat = t_ours / t_srec, t_ours / t_cat
    ok_srec, ok_cat, ok_memory = by_srec <= srec_target, by_cat <= cat_target, peak - startup_peak <= memory_target
    srec_verdict = "ok" if ok_srec else "ABOVE TARGET"
    print(f"{title}:  input {input_mb:.2f} MB ({', '.join(inputs)})")
    print(f"  imagewright {t_ours * 1000:8.1f} ms   peak {peak:6.1f} MB   {faults:6d} minor faults")
    print(f"  srec_cat    {t_srec * 1000:8.1f} ms   peak {peak_srec:6.1f} MB   {faults_srec:6d} minor faults")
    print(f"  cat         {t_cat * 1000:8.1f} ms")
    print(f"  imagewright / srec_cat = {by_srec:.3f}   target <= {srec_target:g}: {srec_verdict}")
    print(f"  imagewright / cat      = {by_cat:.2f}    target <= {cat_target:g}: {'ok' if ok_cat else 'ABOVE TARGET'}")
    print(f"  imagewright peak memory {peak:.1f} MB, {peak - startup_peak:.1f} MB above start-up   "
          f"target <= 3 x {image_mb:g} MB image = {memory_target:.1f} MB: {'ok' if ok_memory else 'ABOVE TARGET'}")
    missed += (not ok_srec) + (not ok_cat) + (not ok_memory)
elf, hex_ = medians.get("type 2 build, 2 MB image, ELF input"), medians.get("type 2 build, 2 MB image")
if elf and hex_:
    print(f"ELF input / HEX input, type 2 build = {elf / hex_:.2f}   target < 1: {'ok' if elf < hex_ else 'ABOVE TARGET'}")
    missed += elf >= hex_
print(f"imagewright: {missed} target(s) missed" if missed else "imagewright: all targets met")
PY

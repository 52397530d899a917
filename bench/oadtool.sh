#!/usr/bin/env bash
# oadtool verify on the 2 MB signed image, side by side with sha256sum of the
# same file: checking lengths, segments, CRC-32 and the ECDSA signature (a
# SHA-256 of the whole image) should cost at most twice a plain SHA-256 of it
# (target: ratio <= 2).
#
#   bench/oadtool.sh BIN_DIR [REPEATS]
#
# Generates in a temporary directory the Intel HEX of a 2 MB application
# image with a boundary and a security segment (as bench/imagewright.sh
# does), builds and signs it with imagewright and a throwaway P-256 key
# (openssl, removed at the end), and runs `oadtool verify IMAGE --key PUB
# --require-signature` and `sha256sum IMAGE` REPEATS times each (default 21),
# interleaved, taking the medians. Also prints the peak resident memory of
# one verify run against 2 x the image size + 16 MB. Then `oadtool info`
# (text and JSON) and `verify` on an 8 MiB image of many small segments,
# with their peak memory against 2 x the image size + 16 MB. Last, `oadtool
# sign` with a signer program against signing with the key file and the
# signer alone. A missed target is printed as ABOVE TARGET; the script still
# exits 0.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BIN_DIR [REPEATS]" >&2
  exit 2
fi
BIN_DIR=$(cd "$1" && pwd)
REPEATS=${2:-21}
for tool in openssl sha256sum; do
  command -v $tool >/dev/null || { echo "$tool not found" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "/usr/bin/time not found: install time" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

openssl ecparam -name prime256v1 -genkey -noout -out "$WORK/key.pem"
openssl ec -in "$WORK/key.pem" -pubout -out "$WORK/pub.pem" 2>/dev/null

python3 - "$BIN_DIR" "$WORK" "$REPEATS" <<'PY'
import os, random, statistics, struct, subprocess, sys, time

bin_dir, work, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.chdir(work)
rng = random.Random(1)

# The secure application image of bench/imagewright.sh: 0x000000-0x1FFFFF,
# boundary and security segments before the contiguous segment.
end = 0x1FFFFF
head = (b"OAD IMG " + b"\xFF" * 4 + struct.pack("<BBHBBBB", 3, 1, 0xFE, 0xFF, 0xFF, 1, 0xFF)
        + struct.pack("<IIIII", 0xFFFFFFFF, 0xFFFFFFFF, 0, 0, end) + struct.pack("<HH", 0x2C, 0xFFFF)
        + struct.pack("<BHBIIIII", 0, 0xFFFE, 0xFF, 24, 0x100001, 0x100000, 0x20000000, 0x20003FFF)
        + struct.pack("<BHBIB", 3, 0xFFFE, 0xFF, 85, 1) + b"\xFF" * 76
        + struct.pack("<BHBII", 1, 0xFFFE, 0xFF, 0xFFFFFFFF, 0))
data = head + rng.randbytes(end + 1 - len(head))
lines, upper = [], -1
for done in range(0, len(data), 16):
    if done >> 16 != upper:
        upper = done >> 16
        body = bytes([2, 0, 0, 4, upper >> 8, upper & 0xFF])
        lines.append(":" + (body + bytes([-sum(body) & 0xFF])).hex().upper())
    chunk = data[done:done + 16]
    body = bytes([len(chunk), done >> 8 & 0xFF, done & 0xFF, 0]) + chunk
    lines.append(":" + (body + bytes([-sum(body) & 0xFF])).hex().upper())
lines.append(":00000001FF")
with open("secure.hex", "w") as f:
    f.write("\n".join(lines) + "\n")
subprocess.run([os.path.join(bin_dir, "imagewright"), "iar", work, "1", "-hex1", "secure.hex", "-hex2", "x.hex",
                "-k", "key.pem", "-o", "signed"], check=True)

verify = [os.path.join(bin_dir, "oadtool"), "verify", "signed.bin", "--key", "pub.pem", "--require-signature"]
sha = ["sha256sum", "signed.bin"]
# Both must succeed; oadtool must find the image sound.
subprocess.run(verify, check=True, stdout=subprocess.DEVNULL)


def run_once(command):
    begin = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - begin


for command in (verify, sha):  # warm the page cache
    run_once(command)
times = {"verify": [], "sha": []}
for _ in range(repeats):
    times["verify"].append(run_once(verify))
    times["sha"].append(run_once(sha))
t_verify, t_sha = statistics.median(times["verify"]), statistics.median(times["sha"])
peak = subprocess.run(["/usr/bin/time", "-f", "%M"] + verify, check=True, capture_output=True, text=True)
peak_mb = int(peak.stderr.strip().splitlines()[-1]) / 1024
size_mb = os.path.getsize("signed.bin") / (1 << 20)
target_mb = 2 * size_mb + 16
ratio = t_verify / t_sha
print(f"oadtool verify, signed image of {size_mb:.2f} MB, key given: median of {repeats} interleaved runs each")
print(f"  oadtool verify {t_verify * 1000:8.1f} ms   peak {peak_mb:6.1f} MB")
print(f"  sha256sum      {t_sha * 1000:8.1f} ms")
print(f"  oadtool verify / sha256sum = {ratio:.2f}   target <= 2: {'ok' if ratio <= 2 else 'ABOVE TARGET'}")
print(f"  peak memory {peak_mb:.1f} MB   target < 2 x {size_mb:.2f} + 16 = {target_mb:.1f} MB: "
      f"{'ok' if peak_mb < target_mb else 'ABOVE TARGET'}")

# oadtool info on an 8 MiB image of 699,047 contiguous segments of 12 bytes
# each (the smallest record the report decodes whole): the report is about
# 30 times the image, so its memory must not grow with the report (target:
# peak below 2 x the image + 16 MB), and its time grows with the segments
# alone. Compared with `oadtool verify` of the same file, which walks the
# same segments and writes nothing.
count = ((8 << 20) - 44) // 12
many = (b"OAD IMG " + b"\xFF" * 4 + struct.pack("<BBHBBBB", 3, 1, 0xFE, 0xFF, 0xFF, 1, 0xFF)
        + struct.pack("<IIIII", 0xFFFFFFFF, 44 + 12 * count, 0, 0, 0) + struct.pack("<HH", 0x2C, 0xFFFF)
        + struct.pack("<BHBII", 1, 0xFFFE, 0xFF, 12, 0) * count)
with open("many.bin", "wb") as f:
    f.write(many)
size_mb = len(many) / (1 << 20)
target_mb = 2 * size_mb + 16
print(f"oadtool info, {size_mb:.2f} MB image of {count} segments: median of 3 runs each, output to /dev/null")
for title, command in (("info", ["info"]), ("info --json", ["info", "--json"]), ("verify", ["verify"])):
    full = [os.path.join(bin_dir, "oadtool")] + command + ["many.bin"]
    runs = []
    for _ in range(3):
        begin = time.perf_counter()
        subprocess.run(full, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        runs.append(time.perf_counter() - begin)
    peak = subprocess.run(["/usr/bin/time", "-f", "%M", "-o", "peak.txt"] + full, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    with open("peak.txt") as f:
        peak.stderr = f.read()
    peak_mb = int(peak.stderr.strip().splitlines()[-1]) / 1024
    verdict = "ok" if peak_mb < target_mb else "ABOVE TARGET"
    print(f"  oadtool {title:12s} {statistics.median(runs) * 1000:9.1f} ms   peak {peak_mb:7.1f} MB   "
          f"target < {target_mb:.1f} MB: {verdict}")

# oadtool sign of the same 2 MB image with a signer program (openssl reading
# the digest from /dev/stdin) against signing with the key file in process
# and the signer run alone on a digest file: running the program, feeding it
# and watching its time must cost no more than the program itself (target:
# sign --signer <= 1.2 x (sign --key + the signer alone)).
with open("digest.bin", "wb") as f:
    f.write(bytes(32))
oadtool = os.path.join(bin_dir, "oadtool")
signer = ["openssl", "pkeyutl", "-sign", "-inkey", "key.pem", "-in"]
args = [a for part in signer + ["/dev/stdin"] for a in ("--signer-arg", part)]
commands = {
    "sign --signer": [oadtool, "sign", "signed.bin", "--key", "pub.pem", "--signer", signer[0]] + args[2:],
    "sign --key": [oadtool, "sign", "signed.bin", "--key", "key.pem"],
    "signer alone": signer + ["digest.bin"],
}
for command in commands.values():  # each must work; warm the caches
    run_once(command)
runs = {name: [] for name in commands}
for _ in range(repeats):
    for name, command in commands.items():
        runs[name].append(run_once(command))
medians = {name: statistics.median(values) for name, values in runs.items()}
ratio = medians["sign --signer"] / (medians["sign --key"] + medians["signer alone"])
print(f"oadtool sign, signed image of {os.path.getsize('signed.bin') / (1 << 20):.2f} MB: median of {repeats} "
      f"interleaved runs each")
for name, median in medians.items():
    print(f"  {name:14s} {median * 1000:8.1f} ms")
print(f"  sign --signer / (sign --key + signer alone) = {ratio:.2f}   target <= 1.2: "
      f"{'ok' if ratio <= 1.2 else 'ABOVE TARGET'}")
PY

#!/usr/bin/env bash
# oadtool sbom on a large GNU ld map, side by side with the awk and sort
# pipeline a team would otherwise write to list the archive members a link
# used: reading the map, folding 100,000 members of 400 archives into the
# components of a 60-entry components file and writing the CycloneDX
# document should cost at most twice that pipeline (target: ratio <= 2), and
# its memory should stay within 4 x the map + 16 MB.
#
#   bench/oadtool_sbom.sh BIN_DIR [REPEATS]
#
# Generates in a temporary directory a map in ld's layout (the archive-member
# section, the memory map with an input-section line per member and the LOAD
# lines), a components file and an unsigned image, and runs both REPEATS
# times (default 11), interleaved, taking the medians. A missed target is
# printed as ABOVE TARGET; the script still exits 0.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BIN_DIR [REPEATS]" >&2
  exit 2
fi
BIN_DIR=$(cd "$1" && pwd)
REPEATS=${2:-11}
[ -x /usr/bin/time ] || { echo "/usr/bin/time not found: install time" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

python3 - "$BIN_DIR" "$WORK" "$REPEATS" <<'PY'
import json, os, statistics, struct, subprocess, sys, time, zlib

bin_dir, work, repeats = sys.argv[1], sys.argv[2], int(sys.argv[3])
os.chdir(work)
archives, members = 400, 250
lines = ["Archive member included to satisfy reference by file (symbol)", ""]
sections = []
address = 0x1000
for a in range(archives):
    archive = "/opt/sdk/vendor%02d/lib/thumb/v7e-m/nofp/lib%03d.a" % (a % 60, a)
    for m in range(members):
        member = "module_%03d_%03d.o" % (a, m)
        lines.append("%s(%s)" % (archive, member))
        lines.append("                              obj/main.o (symbol_%d_%d)" % (a, m))
        sections.append(" .text.f%d_%d\n                0x%08x       0x40 %s(%s)\n                0x%08x"
                        "                f%d_%d" % (a, m, address, archive, member, address, a, m))
        address += 0x40
lines += ["", "Memory Configuration", "", "Name             Origin             Length             Attributes",
          "FLASH            0x00000000         0x01000000         xr", "", "Linker script and memory map", ""]
lines += ["LOAD obj/file%04d.o" % i for i in range(2000)]
lines += ["LOAD /opt/sdk/vendor%02d/lib/thumb/v7e-m/nofp/lib%03d.a" % (a % 60, a) for a in range(archives)]
lines += ["", ".text           0x00001000   0x%x" % (address - 0x1000), " *(.text*)"] + sections
with open("big.map", "w") as f:
    f.write("\n".join(lines) + "\n")
with open("components.json", "w") as f:
    json.dump([{"match": "/opt/sdk/vendor%02d/**" % v, "name": "vendor%02d-sdk" % v, "version": "1.%d" % v,
                "licenses": "LicenseRef-Vendor"} for v in range(60)], f)
size = 300
header = (b"OAD IMG " + b"\xFF" * 4 + struct.pack("<BBHBBBB", 3, 1, 0xFE, 0xFF, 0xFF, 1, 0xFF)
          + struct.pack("<IIIII", 0xFFFFFFFF, size, 0, 0x30303031, size - 1) + struct.pack("<HH", 0x2C, 0xFFFF)
          + struct.pack("<BHBII", 1, 0xFFFE, 0xFF, size - 44, 0))
image = bytearray(header + bytes(size - len(header)))
struct.pack_into("<I", image, 8, zlib.crc32(bytes(image[12:])))
with open("app.bin", "wb") as f:
    f.write(image)

sbom = [os.path.join(bin_dir, "oadtool"), "sbom", "app.bin", "--map", "big.map", "--components",
        "components.json", "-o", "app.cdx.json"]
pipeline = ["sh", "-c", "awk '/^[^ ]+\\(.*\\)/ { print $1 }' big.map | sort -u > members.txt"]
subprocess.run(sbom, check=True)
folded = json.load(open("app.cdx.json"))["components"]
assert len(folded) == 60 + 2000, len(folded)


def run_once(command):
    begin = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - begin


for command in (sbom, pipeline):  # warm the page cache
    run_once(command)
times = {"sbom": [], "pipeline": []}
for _ in range(repeats):
    times["sbom"].append(run_once(sbom))
    times["pipeline"].append(run_once(pipeline))
t_sbom, t_pipe = statistics.median(times["sbom"]), statistics.median(times["pipeline"])
peak = subprocess.run(["/usr/bin/time", "-f", "%M"] + sbom, check=True, capture_output=True, text=True)
peak_mb = int(peak.stderr.strip().splitlines()[-1]) / 1024
map_mb = os.path.getsize("big.map") / (1 << 20)
target_mb = 4 * map_mb + 16
ratio = t_sbom / t_pipe
print(f"oadtool sbom, {map_mb:.1f} MB map of {archives * members} archive members, "
      f"{os.path.getsize('app.cdx.json') / (1 << 20):.1f} MB SBOM: median of {repeats} interleaved runs each")
print(f"  oadtool sbom      {t_sbom * 1000:8.1f} ms   peak {peak_mb:6.1f} MB")
print(f"  awk | sort -u     {t_pipe * 1000:8.1f} ms")
print(f"  oadtool sbom / awk | sort -u = {ratio:.2f}   target <= 2: {'ok' if ratio <= 2 else 'ABOVE TARGET'}")
print(f"  peak memory {peak_mb:.1f} MB   target < 4 x {map_mb:.1f} + 16 = {target_mb:.1f} MB: "
      f"{'ok' if peak_mb < target_mb else 'ABOVE TARGET'}")
PY

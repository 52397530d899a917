#!/usr/bin/env bash
# How sumstamp's cost grows with its input: time, instructions, peak memory
# and minor page faults of patch-image and verify-image.
#
#   bench/sumstamp_scaling.sh BIN_DIR [REPEATS]
#
# Inputs, made in a temporary directory: the bundled example
# (examples/sumstamp/firmware.elf); the image of many loadable segments and
# CRC regions of bench/make_segments_image.py; an image of many sections
# (bench/make_sections_image.py, 9,000 sections and 3,000 regions by
# default: SECTIONS and PAIRS in the environment change them); and three
# images that bench/make_pieces_image.py links, as for bench/sumstamp.sh
# (labelled pieces of 250 bytes of pseudo-random data, four CRC regions), of
# about 0.35, 3.5 and 35.5 MB.
# For each input and subcommand: the median wall time of REPEATS runs
# (default 5), and the medians of the CPU time, the peak resident memory and
# the minor faults (the latter two from GNU time) of those runs, and the
# instructions that callgrind counts in one run. Then the start-up: `sumstamp --version`, the same figures.
# Needs arm-none-eabi-gcc and valgrind.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BIN_DIR [REPEATS]" >&2
  exit 2
fi
BIN_DIR=$(cd "$1" && pwd)
BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
EXAMPLE=$(cd "$BENCH_DIR/../examples/sumstamp" && pwd)/firmware.elf
REPEATS=${2:-5}
for tool in arm-none-eabi-gcc valgrind; do
  command -v $tool >/dev/null || { echo "$tool not found" >&2; exit 1; }
done
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

python3 - "$BIN_DIR" "$WORK" "$REPEATS" "$BENCH_DIR" "$EXAMPLE" "${SECTIONS:-9000}" "${PAIRS:-3000}" <<'PY'
import os, re, shutil, statistics, subprocess, sys, time

bin_dir, work, repeats, bench_dir, example = sys.argv[1:6]
repeats = int(repeats)
sections, pairs = sys.argv[6], sys.argv[7]
os.chdir(work)
sumstamp = os.path.join(bin_dir, "sumstamp")


def sized_image(name, symbols):
    """An image of `symbols` labelled pieces of 250 bytes (bench/make_pieces_image.py)."""
    subprocess.run([sys.executable, os.path.join(bench_dir, "make_pieces_image.py"), work, name, str(symbols)],
                   check=True)
    return f"{name}.elf"


def run_measured(command):
    """Wall and CPU time of one run, then its peak memory (MB) and minor faults
    from a second run under /usr/bin/time: the rusage of a child that Python
    starts counts Python's own pages before the exec."""
    start = time.perf_counter()
    child = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    out = subprocess.run(["/usr/bin/time", "-f", "%M %R"] + command, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    peak, faults = out.stderr.strip().splitlines()[-1].split()
    return wall, usage.ru_utime + usage.ru_stime, int(peak) / 1024, int(faults), status


def instructions(command):
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + command,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    found = re.search(r"Collected : (\d+)", out.stderr)
    return int(found.group(1)) if found else 0


shutil.copy(example, "firmware.elf")
subprocess.run([sys.executable, os.path.join(bench_dir, "make_segments_image.py"), work], check=True,
               stdout=subprocess.DEVNULL)
subprocess.run([sys.executable, os.path.join(bench_dir, "make_sections_image.py"), work, sections, pairs],
               check=True, stdout=subprocess.DEVNULL)
inputs = ["firmware.elf", "segments.elf", "sections.elf",
          sized_image("size_0_35", 1240), sized_image("size_3_5", 12600), sized_image("size_35_5", 127600)]

print(f"sumstamp in {bin_dir}; medians of {repeats} runs; instructions of one run under callgrind")
print("| Input | MB | Subcommand | wall ms | CPU ms | instructions | peak MB | minor faults |")
print("|---|---|---|---|---|---|---|---|")
for name in inputs:
    mb = os.path.getsize(name) / 1e6
    patched = "patched_" + name
    for sub, command in (("patch-image", [sumstamp, "patch-image", "--quiet", "--elf", name, "-o", patched]),
                         ("verify-image", [sumstamp, "verify-image", "--quiet", "--elf", patched])):
        runs = [run_measured(command) for _ in range(repeats)]
        wall = statistics.median(r[0] for r in runs) * 1000
        cpu = statistics.median(r[1] for r in runs) * 1000
        peak = statistics.median(r[2] for r in runs)
        faults = statistics.median(r[3] for r in runs)
        count = instructions(command)
        print(f"| {name} | {mb:.2f} | {sub} | {wall:.1f} | {cpu:.1f} | {count:,} | {peak:.1f} | {faults:,.0f} |",
              flush=True)

version = [sumstamp, "--version"]
runs = [run_measured(version) for _ in range(max(repeats, 50))]
print(f"| start-up (--version) | | | {statistics.median(r[0] for r in runs) * 1000:.2f} | "
      f"{statistics.median(r[1] for r in runs) * 1000:.2f} | {instructions(version):,} | "
      f"{statistics.median(r[2] for r in runs):.1f} | {statistics.median(r[3] for r in runs):,.0f} |")
PY

#!/usr/bin/env bash
# sumstamp speed, side by side with arm-none-eabi-objcopy in one run.
#
#   bench/sumstamp.sh BIN_DIR [REPEATS]
#
# Generates in a temporary directory an ARM Cortex-M ELF of about 5 MB with
# about 20,000 symbols (bench/make_pieces_image.py: labels that cut a
# pseudo-random blob into 20,000 pieces, linked with arm-none-eabi-gcc and a
# linker script that marks four CRC regions: the whole flash image, half of
# it, a small table, and the flash copy of initialised data by its load
# address), then
# times, each REPEATS times (default 11; the two commands interleaved so that
# a passing load hits both alike), taking the median:
#   sumstamp patch-image on the image   vs   arm-none-eabi-objcopy copying it
# Prints both medians, the ratio (target: at most 1.5), the peak resident
# memory of each (target for sumstamp: below 2 x the image's size + 16 MB),
# and the split of sumstamp's time into its phases (read, parse, symbols,
# CRCs, write, and the release of the parsed image at the end of the run)
# from the benchmark-only helper sumstamp_phases.
# Then the same comparison on a 4.3 MB image linked with --emit-relocs (about
# 100,000 relocations, made by bench/make_relocs_image.py), whose relocation
# sections are never read.
# Then an 18 MB image with 30,000 loadable segments and 120,000 CRC regions
# named by load address (made by bench/make_segments_image.py): the time of
# patch-image and verify-image on it (target: under 2 s each, with CPU time,
# which a loaded machine does not inflate) and the peak memory.
# Then a 10 MB image with 60,000 sections, 100,000 symbols and 20,000 CRC
# regions (made by bench/make_sections_image.py): the same figures as for
# the many segments (target: under 2 s each).
# Last, generate-user-record on a 32 MiB file of "00" tokens, one per line
# (the run ends with the too-long error): time and peak memory (target: below
# the file's size + 16 MB).
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BIN_DIR [REPEATS]" >&2
  exit 2
fi
BIN_DIR=$(cd "$1" && pwd)
BENCH_DIR=$(cd "$(dirname "$0")" && pwd)
REPEATS=${2:-11}
for tool in arm-none-eabi-gcc arm-none-eabi-objcopy; do
  command -v $tool >/dev/null || { echo "$tool not found: install gcc-arm-none-eabi" >&2; exit 1; }
done
[ -x "$BIN_DIR/sumstamp_phases" ] || {
  echo "$BIN_DIR/sumstamp_phases not found: build it (cmake --build --preset default --target sumstamp_phases)" >&2
  exit 1
}
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

python3 - "$BIN_DIR" "$WORK" "$REPEATS" "$BENCH_DIR" <<'PY'
import os, statistics, subprocess, sys, time

bin_dir, work, repeats, bench_dir = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
os.chdir(work)
subprocess.run([sys.executable, os.path.join(bench_dir, "make_pieces_image.py"), work, "image", "20000"], check=True)
size = os.path.getsize("image.elf")
nsyms = int(subprocess.run(["sh", "-c", "arm-none-eabi-nm image.elf | wc -l"], capture_output=True,
                           text=True, check=True).stdout)
print(f"input: image.elf, {size / (1 << 20):.2f} MB, {nsyms} symbols, 4 CRC regions")

sumstamp = [os.path.join(bin_dir, "sumstamp"), "patch-image", "--quiet", "--elf", "image.elf", "-o", "patched.elf"]
objcopy = ["arm-none-eabi-objcopy", "image.elf", "copied.elf"]


def run_once(command):
    start = time.perf_counter()
    subprocess.run(command, check=True)
    return time.perf_counter() - start


def peak_mb(command):
    out = subprocess.run(["/usr/bin/time", "-f", "%M"] + command, capture_output=True, text=True, check=True)
    return int(out.stderr.strip().splitlines()[-1]) / 1024


subprocess.run(sumstamp, check=True)  # warm the page cache and the outputs
subprocess.run(objcopy, check=True)
# Interleaved, so that a passing load on the machine hits both alike.
times_sumstamp, times_objcopy = [], []
for _ in range(repeats):
    times_sumstamp.append(run_once(sumstamp))
    times_objcopy.append(run_once(objcopy))
t_sumstamp, t_objcopy = statistics.median(times_sumstamp), statistics.median(times_objcopy)
ratio = t_sumstamp / t_objcopy
peak, peak_objcopy = peak_mb(sumstamp), peak_mb(objcopy)
input_mb = size / (1 << 20)
memory_target = 2 * input_mb + 16
print(f"median of {repeats} interleaved runs each")
print(f"sumstamp patch-image   median {t_sumstamp:8.4f} s  peak {peak:6.1f} MB")
print(f"objcopy copy           median {t_objcopy:8.4f} s  peak {peak_objcopy:6.1f} MB")
print(f"ratio sumstamp/objcopy {ratio:.2f}  target <= 1.5: {'ok' if ratio <= 1.5 else 'ABOVE TARGET'}")
print(f"sumstamp peak memory {peak:.1f} MB  target < 2 x {input_mb:.2f} + 16 = {memory_target:.1f} MB: "
      f"{'ok' if peak < memory_target else 'ABOVE TARGET'}")

with open("image.elf", "rb") as a, open("patched.elf", "rb") as b:
    changed = sum(x != y for x, y in zip(a.read(), b.read()))
print(f"bytes changed by patch-image: {changed} (at most 4 CRC fields x 4 bytes)")

phases = {}
for _ in range(repeats):
    out = subprocess.run([os.path.join(bin_dir, "sumstamp_phases"), "image.elf", "phases.elf"],
                         capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        name, seconds, _ = line.split()
        phases.setdefault(name, []).append(float(seconds))
print("split of patch-image (median per phase):")
for name, values in phases.items():
    print(f"  {name:8} {statistics.median(values):8.4f} s")

print()
subprocess.run([sys.executable, os.path.join(bench_dir, "make_relocs_image.py"), work], check=True)
sumstamp = [os.path.join(bin_dir, "sumstamp"), "patch-image", "--quiet", "--elf", "relocs.elf", "-o", "patched.elf"]
objcopy = ["arm-none-eabi-objcopy", "relocs.elf", "copied.elf"]
subprocess.run(sumstamp, check=True)
subprocess.run(objcopy, check=True)
times_sumstamp, times_objcopy = [], []
for _ in range(repeats):
    times_sumstamp.append(run_once(sumstamp))
    times_objcopy.append(run_once(objcopy))
t_sumstamp, t_objcopy = statistics.median(times_sumstamp), statistics.median(times_objcopy)
print(f"median of {repeats} interleaved runs each")
print(f"sumstamp patch-image   median {t_sumstamp:8.4f} s  peak {peak_mb(sumstamp):6.1f} MB")
print(f"objcopy copy           median {t_objcopy:8.4f} s  peak {peak_mb(objcopy):6.1f} MB")
print(f"ratio sumstamp/objcopy {t_sumstamp / t_objcopy:.2f}")

print()
subprocess.run([sys.executable, os.path.join(bench_dir, "make_segments_image.py"), work], check=True)


def measure(command):
    """Wall time, CPU time and peak memory of one run; any exit status."""
    out = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M"] + command, stdout=subprocess.DEVNULL,
                         stderr=subprocess.PIPE, text=True)
    wall, user, system, peak = out.stderr.strip().splitlines()[-1].split()
    return float(wall), float(user) + float(system), int(peak) / 1024


sumstamp = os.path.join(bin_dir, "sumstamp")


def patch_and_verify(elf):
    """patch-image on the image, then verify-image on the patched one: the median of 3 runs each."""
    for name, command in (("patch-image", [sumstamp, "patch-image", "--quiet", "--elf", elf, "-o", "patched.elf"]),
                          ("verify-image", [sumstamp, "verify-image", "--quiet", "--elf", "patched.elf"])):
        runs = [measure(command) for _ in range(3)]
        wall = statistics.median(r[0] for r in runs)
        cpu = statistics.median(r[1] for r in runs)
        print(f"sumstamp {name:13} median of 3: {wall:7.2f} s  cpu {cpu:6.2f} s  peak "
              f"{max(r[2] for r in runs):6.1f} MB  target < 2 s: {'ok' if cpu < 2 else 'ABOVE TARGET'}")


patch_and_verify("segments.elf")
print()
subprocess.run([sys.executable, os.path.join(bench_dir, "make_sections_image.py"), work, "60000", "20000"],
               check=True)
patch_and_verify("sections.elf")

print()
with open("record.txt", "w") as f:
    f.write("00\n" * ((32 << 20) // 3))
record_mb = os.path.getsize("record.txt") / (1 << 20)
wall, cpu, peak = measure([sumstamp, "generate-user-record", "--quiet", "--user-record-file", "record.txt", "-o",
                           "record.bin"])
print(f"input: record.txt, {record_mb:.1f} MB of 00 tokens")
print(f"sumstamp generate-user-record  {wall:6.2f} s  cpu {cpu:5.2f} s  peak {peak:6.1f} MB  "
      f"target < {record_mb + 16:.0f} MB: {'ok' if peak < record_mb + 16 else 'ABOVE TARGET'}")
PY

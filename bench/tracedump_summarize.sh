#!/usr/bin/env bash
# tracedump summarize over a fleet of dumps of the default layout (256-byte
# blocks, all three domains, each dump's counters and history varied), in a
# folder of COUNT files, against reading the same files with `cat` (find |
# xargs cat): the floor that opening and reading every file sets. Target: a
# few seconds on one core for 100,000 dumps. It also runs summarize on a
# tenth of the files: the peak memory must not grow with the number of files.
#   bench/tracedump_summarize.sh BIN_DIR [COUNT]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BIN_DIR [COUNT]" >&2
  exit 2
fi
bin="$1"
count="${2:-100000}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 - "$here/../examples/tracedump/make_example_dump.py" "$work" "$count" <<'PY'
import os, runpy, struct, sys
script, work, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
example = os.path.join(work, "example.bin")
sys.argv = [script, example]
runpy.run_path(script, run_name="__main__")
base = bytearray(open(example, "rb").read())
os.remove(example)
for folder in ("all", "tenth"):
    os.makedirs(os.path.join(work, folder, "0"))
for i in range(count):
    dump = bytearray(base)
    # Vary the termination counters and the first error entry from dump to dump.
    struct.pack_into("<H", dump, 8 + 132 + 8 + 2 * (i % 13), i % 7)
    struct.pack_into("<H", dump, 8 + 132 + 88 + 6, i % 3)
    sub = str(i // 1000)
    for folder in ("all",) + (("tenth",) if i < count // 10 else ()):
        path = os.path.join(work, folder, sub)
        os.makedirs(path, exist_ok=True)
        with open(os.path.join(path, "dump%06d.bin" % i), "wb") as f:
            f.write(dump)
PY

sync
measure() {  # prints "seconds peak_kib cpu_seconds" of the command
  /usr/bin/time -f "%e %M %U %S" "$@" 2>&1 >/dev/null | tail -n 1 | awk '{ print $1, $2, $3 + $4 }'
}
# Warm the page cache for both, then take the median of three runs each.
find "$work/all" -type f -print0 | xargs -0 cat > /dev/null
tool=() ; peer=()
for run in 1 2 3; do
  tool+=("$(measure taskset -c 0 "$bin/tracedump" summarize "$work/all")")
  peer+=("$(measure taskset -c 0 sh -c "find '$work/all' -type f -print0 | xargs -0 cat")")
done
tenth="$(measure taskset -c 0 "$bin/tracedump" summarize "$work/tenth")"
median() { printf '%s\n' "$@" | sort -n | sed -n 2p; }

"$bin/tracedump" summarize "$work/all" | head -n 1
awk -v n="$count" -v t="$(median "${tool[@]}")" -v c="$(median "${peer[@]}")" -v tenth="$tenth" 'BEGIN {
  split(t, a, " "); split(c, b, " "); split(tenth, d, " ")
  printf "tracedump summarize, %d dumps of 256 bytes in one folder tree (one core, median of 3)\n", n
  printf "  tracedump summarize: %.2f s elapsed, %.2f s CPU (%.1f us CPU per dump), peak memory %d KiB\n", a[1], a[3],
         a[3] * 1e6 / n, a[2]
  printf "  find | xargs cat:    %.2f s elapsed, %.2f s CPU (%.1f us CPU per dump)\n", b[1], b[3], b[3] * 1e6 / n
  printf "  ratio (elapsed):     %.2fx\n", (b[1] > 0 ? a[1] / b[1] : 0)
  printf "  %d dumps: peak memory %d KiB (the same as for %d: %s)\n", n / 10, d[2], n,
         (a[2] - d[2] < 1024 ? "ok" : "GROWS WITH THE FILES")
}'

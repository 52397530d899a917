#!/usr/bin/env bash
# tracedump on a 256-byte dump (all three domains, default counts), run many
# times, against `cat` of the same file run as often: the decode should cost
# little more than starting a process (target: ratio <= 2). Also prints the
# input size and the peak resident memory of one run (target: below 2 x the
# input size + 16 MB).
#   bench/tracedump.sh BIN_DIR [RUNS]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BIN_DIR [RUNS]" >&2
  exit 2
fi
bin="$1"
runs="${2:-200}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

dump="$work/dump.bin"
python3 "$here/../examples/tracedump/make_example_dump.py" "$dump"

now_ns() { date +%s%N; }

start=$(now_ns)
for ((i = 0; i < runs; i++)); do
  "$bin/tracedump" parse --mem_dump "$dump" --out_json "$work/out.json" 2>/dev/null
done
tool_ns=$(( $(now_ns) - start ))

start=$(now_ns)
for ((i = 0; i < runs; i++)); do
  cat "$dump" > "$work/cat.out"
done
cat_ns=$(( $(now_ns) - start ))

peak_kb=$( { /usr/bin/time -f %M "$bin/tracedump" parse --mem_dump "$dump" --out_json "$work/out.json" 2>&1 >/dev/null; } | tail -n 1)

input_bytes=$(wc -c < "$dump")

awk -v runs="$runs" -v t="$tool_ns" -v c="$cat_ns" -v kb="$peak_kb" -v size="$input_bytes" 'BEGIN {
  printf "tracedump parse, %d-byte dump: %d runs\n", size, runs
  printf "  tracedump: %.3f ms per run\n", t / runs / 1e6
  printf "  cat:       %.3f ms per run\n", c / runs / 1e6
  printf "  ratio:     %.2fx (target <= 2x): %s\n", t / c, (t / c <= 2 ? "ok" : "ABOVE TARGET")
  target_kb = 2 * size / 1024 + 16 * 1024
  printf "  peak memory of one run: %d KiB (target < 2 x %d bytes + 16 MiB = %d KiB): %s\n", kb, size, target_kb,
         (kb < target_kb ? "ok" : "ABOVE TARGET")
}'

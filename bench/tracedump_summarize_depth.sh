#!/usr/bin/env bash
# tracedump summarize over a deep folder tree: a chain of DEPTH folders
# (default 1,900, the most whose path stays within the system's 4,096-byte
# limit for a path here) with a dump at every hundredth level, against a
# shallow chain of 10 folders with one dump; the peer is find | xargs cat over
# the same tree. The peak memory of summarize must not grow with the depth.
#   bench/tracedump_summarize_depth.sh BIN_DIR [DEPTH]
set -euo pipefail
if [ $# -lt 1 ]; then
  echo "usage: $0 BIN_DIR [DEPTH]" >&2
  exit 2
fi
bin="$(cd "$1" && pwd)"
depth="${2:-1900}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Made relative to each folder's own descriptor, as a path this deep may not
# be usable whole.
python3 - "$here/../examples/tracedump/example_dump.bin" "$work" "$depth" <<'PY'
import os, sys
dump = open(sys.argv[1], "rb").read()
work, depth = sys.argv[2], int(sys.argv[3])
for name, levels, every in (("shallow", 10, 10), ("deep", depth, 100)):
    fd = os.open(work, os.O_RDONLY)
    os.mkdir(name, dir_fd=fd)
    next_fd = os.open(name, os.O_RDONLY, dir_fd=fd)
    os.close(fd)
    fd = next_fd
    for level in range(1, levels + 1):
        os.mkdir("d", dir_fd=fd)
        next_fd = os.open("d", os.O_RDONLY, dir_fd=fd)
        os.close(fd)
        fd = next_fd
        if level % every == 0:
            out = os.open("dump.bin", os.O_WRONLY | os.O_CREAT, 0o644, dir_fd=fd)
            os.write(out, dump)
            os.close(out)
    os.close(fd)
PY

measure() {  # prints "seconds peak_kib" of the command, whatever its status
  { /usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null || true; } | tail -n 1
}
cd "$work"
shallow="$(measure "$bin/tracedump" summarize shallow)"
deep="$(measure "$bin/tracedump" summarize deep)"
peer="$(measure sh -c "find deep -type f -print0 | xargs -0 cat")"
# The summary's first line, and the first message if there was one (a path
# too long for the system past about 2,000 levels).
"$bin/tracedump" summarize deep 2>&1 >/dev/null | head -n 1 | cut -c 1-100 || true
"$bin/tracedump" summarize deep 2>/dev/null | head -n 1 || true
awk -v depth="$depth" -v s="$shallow" -v d="$deep" -v p="$peer" 'BEGIN {
  split(s, a, " "); split(d, b, " "); split(p, c, " ")
  printf "tracedump summarize over a chain of folders\n"
  printf "  depth 10:        %.2f s, peak memory %d KiB\n", a[1], a[2]
  printf "  depth %d:      %.2f s, peak memory %d KiB (%s)\n", depth, b[1], b[2],
         (b[2] - a[2] < 1024 ? "flat in the depth: ok" : "GROWS WITH THE DEPTH")
  printf "  find | xargs cat: %.2f s, peak memory %d KiB\n", c[1], c[2]
}'

#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ and runs each for SECONDS
# (default 60) on a scratch copy of its seed corpus under fuzz/corpus/<target>,
# as many at a time as there are cores.
# SEED (default 0: a new one each run) fixes the fuzzer's random seed, so that
# CI repeats the same exploration from run to run.
#   scripts/fuzz.sh [SECONDS] [SEED]
# Findings are left as crash-*/leak-*/timeout-* files in build-fuzz/findings/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
seed="${2:-0}"
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p build-fuzz/findings

# One target's run; its log is build-fuzz/findings/<target>.log.
fuzz_one() {
  local target=$1 name work
  name=$(basename "$target")
  work="build-fuzz/corpus/$name"
  rm -rf "$work" && mkdir -p "$work"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
  "$target" -max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=2048 \
    -artifact_prefix="build-fuzz/findings/$name-" -print_final_stats=0 "$work" \
    >"build-fuzz/findings/$name.log" 2>&1
}

# The targets run side by side, one per core (each fuzzer is one process),
# so the step takes SECONDS per round of cores rather than per target.
cores=$(nproc)
targets=(build-fuzz/bin/*_fuzz)
declare -A pids
status=0
report() {
  local name=$1 result=$2
  if [ "$result" -ne 0 ]; then
    echo "!! $name found a fault:"; tail -n 40 "build-fuzz/findings/$name.log"; status=1
  else
    echo "== $name: ${seconds}s"
    grep -E '^(#[0-9]+ *DONE|Done)' "build-fuzz/findings/$name.log" | tail -n 1 || true
  fi
}
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$cores" ]; do sleep 1; done
  fuzz_one "$target" &
  pids[$(basename "$target")]=$!
done
for name in $(printf '%s\n' "${!pids[@]}" | sort); do
  result=0
  wait "${pids[$name]}" || result=$?
  report "$name" "$result"
done
exit $status

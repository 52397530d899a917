#!/usr/bin/env bash
# Builds the libFuzzer targets with clang++ and runs each for SECONDS
# (default 60) on a scratch copy of its seed corpus under fuzz/corpus/<target>.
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
status=0
for target in build-fuzz/bin/*_fuzz; do
  name=$(basename "$target")
  work="build-fuzz/corpus/$name"
  rm -rf "$work" && mkdir -p "$work"
  [ -d "fuzz/corpus/$name" ] && cp -r "fuzz/corpus/$name/." "$work/"
  echo "== $name: ${seconds}s"
  if ! "$target" -max_total_time="$seconds" -seed="$seed" -timeout=10 -rss_limit_mb=2048 \
        -artifact_prefix="build-fuzz/findings/$name-" -print_final_stats=0 "$work" \
        >"build-fuzz/findings/$name.log" 2>&1; then
    echo "!! $name found a fault:"; tail -n 40 "build-fuzz/findings/$name.log"; status=1
  else
    grep -E '^(#[0-9]+ *DONE|Done)' "build-fuzz/findings/$name.log" | tail -n 1 || true
  fi
done
exit $status

#!/usr/bin/env bash
# Installs what the tests need (the test profile of scripts/install-deps.sh;
# clang's for the clang preset), builds the kit and runs the whole test suite.
#   scripts/test.sh            default preset (RelWithDebInfo, warnings are errors)
#   scripts/test.sh asan       AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/test.sh clang      clang++ instead of g++
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
if [ "$preset" = clang ]; then
  bash scripts/install-deps.sh clang
else
  bash scripts/install-deps.sh test
fi
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
build=build
[ "$preset" = default ] || build=build-$preset
status=0
ctest --preset "$preset" -j2 2>&1 | tee "$build/ctest-output.txt" || status=$?
# CTest names the skipped tests; their reasons are in its log.
bash scripts/skipped-tests.sh "$build" "$build/ctest-output.txt"
exit $status

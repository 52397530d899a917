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
status=0
ctest --preset "$preset" -j2 || status=$?
# CTest names the skipped tests; their reasons are in its log.
build=build
[ "$preset" = default ] || build=build-$preset
bash scripts/skipped-tests.sh "$build"
exit $status

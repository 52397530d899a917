#!/usr/bin/env bash
# Installs the dependencies, builds the kit and runs the whole test suite.
#   scripts/test.sh            default preset (RelWithDebInfo, warnings are errors)
#   scripts/test.sh asan       AddressSanitizer + UndefinedBehaviorSanitizer
#   scripts/test.sh clang      clang++ instead of g++
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
bash scripts/install-deps.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset" -j2

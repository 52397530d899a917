#!/usr/bin/env bash
# Lists the tests that the last CTest run in BUILD_DIR skipped, each with the
# reason it gave (GoogleTest's GTEST_SKIP() << reason, or the "skipped: ..."
# line of a test script that exits with 77), so that a skip for want of root
# reads apart from one for a missing tool. Prints nothing when none was
# skipped. Called by scripts/test.sh after the run.
#   scripts/skipped-tests.sh BUILD_DIR
set -euo pipefail
log=${1:?usage: $0 BUILD_DIR}/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
  function flush() { if (name != "" && reason != "") printf "  %s: %s\n", name, reason }
  /^[0-9]+\/[0-9]+ Testing: / { flush(); name = $3; reason = ""; next }
  /: Skipped$/ {
    if ((getline line) > 0) reason = line ~ /^\[  SKIPPED \]/ ? "(no reason given)" : line
    next
  }
  /^skipped: / && reason == "" { reason = substr($0, 10) }
  END { flush() }
' "$log" | { lines=$(cat); [ -z "$lines" ] || { echo "Tests skipped, and why:"; echo "$lines"; }; }

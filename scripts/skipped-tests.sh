#!/usr/bin/env bash
# Lists the tests that a CTest run skipped, each with the reason it gave
# (GoogleTest's GTEST_SKIP() << reason, or the "skipped: ..." line of a test
# script that exits with 77), so that a skip for want of root reads apart
# from one for a missing tool. CTEST_OUTPUT is what ctest printed (it names
# the skipped tests); the reasons come from the run's log in BUILD_DIR.
# Prints nothing when no test was skipped. Called by scripts/test.sh.
#   scripts/skipped-tests.sh BUILD_DIR CTEST_OUTPUT
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 BUILD_DIR CTEST_OUTPUT" >&2
  exit 2
fi
log=$1/Testing/Temporary/LastTest.log
skipped=$(sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \(Skipped\)$/\1/p' "$2")
[ -n "$skipped" ] || exit 0
echo "Tests skipped, and why:"
awk -v names="$skipped" '
  BEGIN { n = split(names, list, "\n"); for (i = 1; i <= n; ++i) wanted[list[i]] = 1 }
  function flush() {
    if (name in wanted) printf "  %s: %s\n", name, reason == "" ? "(no reason given)" : reason
    name = ""
  }
  /^[0-9]+\/[0-9]+ Testing: / { flush(); name = $3; reason = ""; next }
  /: Skipped$/ {
    if ((getline line) > 0 && line !~ /^\[  SKIPPED \]/ && reason == "") reason = line
    next
  }
  /^skipped: / && reason == "" { reason = substr($0, 10) }
  END { flush() }
' "$log"

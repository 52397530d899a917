#!/usr/bin/env bash
# Makes every committed binary fixture and example input again from its
# generator script (the ARM cross compiler and binutils, Python 3).
#
#   scripts/make-fixtures.sh           rewrites the files in place
#   scripts/make-fixtures.sh --check   makes them in a scratch copy of the tree
#                                      and fails, naming each file, where a
#                                      committed file differs from what its
#                                      script makes today
set -euo pipefail
cd "$(dirname "$0")/.."

# Each generator writes its files beside itself; the folders hold nothing
# else that is generated.
generators=(
  "python3 examples/imagewright/make_examples.py"
  "python3 examples/tracedump/make_example_dump.py"
  "sh examples/sumstamp/build.sh"
  "sh examples/ccfgcut/build.sh"
  "sh sumstamp/testdata/make_fixtures.sh"
  "sh memmap/testdata/make_fixtures.sh"
  "sh examples/oadtool/firmware/build.sh"
)
folders=(examples sumstamp/testdata memmap/testdata)

run_all() {
  local root=$1 g
  for g in "${generators[@]}"; do
    (cd "$root" && $g >/dev/null)
  done
}

case "${1:-}" in
  "")
    run_all .
    echo "make-fixtures: every fixture made again; git status shows what changed"
    ;;
  --check)
    scratch=$(mktemp -d)
    trap 'rm -rf "$scratch"' EXIT
    git ls-files -z "${folders[@]}" | tar --null -T - -cf - | tar -xf - -C "$scratch"
    run_all "$scratch"
    status=0
    while IFS= read -r -d '' f; do
      if ! cmp -s "$f" "$scratch/$f"; then
        echo "make-fixtures: $f differs from what its generator makes" >&2
        status=1
      fi
    done < <(git ls-files -z "${folders[@]}")
    [ $status -eq 0 ] && echo "make-fixtures: every committed fixture is what its generator makes"
    exit $status
    ;;
  *)
    echo "usage: $0 [--check]" >&2
    exit 2
    ;;
esac

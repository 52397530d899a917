#!/usr/bin/env bash
# Renders every generated man page with mandoc's and groff's checks on and
# fails on any message: the pages must render without a warning. Each page
# must also name its program's installed guide, which holds what the page
# leaves out.
#   tools/tests/lint_manpages.sh MAN_DIR PROGRAM...
set -euo pipefail
dir=$1
shift
status=0
for program in "$@"; do
  page="$dir/$program.1"
  if [ ! -s "$page" ]; then
    echo "$page: missing"
    status=1
    continue
  fi
  messages=$( { mandoc -Tlint "$page" 2>&1 || true; groff -ww -z -man "$page" 2>&1 || true; } )
  if ! grep -q "share/doc/firmware\\\\-kit/$program\.md" "$page"; then
    messages+="$page: does not name the installed guide share/doc/firmware-kit/$program.md"
  fi
  if [ -n "$messages" ]; then
    echo "$messages"
    status=1
  else
    echo "$page: renders without warnings"
  fi
done
exit $status

#!/usr/bin/env bash
# Checks that includes point one way: platform/ includes nothing of the
# programs, a library (cli/, json/, report/, a format library) includes only
# platform/ and itself (memmap/ also reads ELF through elfimage/, report/ also
# uses json/), and a program includes only platform/, the
# libraries it uses and its own folder; tools/ (not installed) may include the
# programs' headers.
# Every include names its file from the repository root.
set -euo pipefail
cd "$(dirname "$0")/.."

# folder -> the top-level folders its quoted includes may name
declare -A allowed=(
  [platform]="platform"
  [cli]="platform cli"
  [memmap]="platform elfimage memmap"
  # the OAD test fixtures (oadimage/testing) are built from Intel HEX text
  [keysource]="platform keysource"
  [oadimage]="platform keysource oadimage memmap"
  [elfimage]="platform elfimage"
  [json]="platform json"
  [report]="platform report json"
  [imagewright]="platform cli memmap keysource oadimage imagewright"
  [oadtool]="platform cli keysource oadimage elfimage report json oadtool"
  [tracedump]="platform cli json tracedump"
  [sumstamp]="platform cli elfimage report sumstamp"
  [ccfgcut]="platform cli elfimage ccfgcut"
  # build-time generators that ask every program for its command-line parser
  [tools]="platform cli imagewright tracedump sumstamp ccfgcut oadtool tools"
)

status=0
for folder in "${!allowed[@]}"; do
  [ -d "$folder" ] || continue
  while IFS= read -r line; do
    file=${line%%:*}
    target=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${line#*:}")
    top=${target%%/*}
    if [ "$top" = "$target" ]; then
      echo "$file: \"$target\" is not named from the repository root"; status=1; continue
    fi
    ok=0
    for a in ${allowed[$folder]}; do [ "$top" = "$a" ] && ok=1; done
    if [ $ok -eq 0 ]; then echo "$file: $folder/ must not include \"$target\""; status=1; fi
  done < <(grep -rn --include='*.cpp' --include='*.hpp' --include='*.h' -E '^\s*#\s*include\s+"' "$folder" || true)
done

# Tests, fuzz targets and benchmarks outside the program folders may include
# anything of the kit, but from the repository root.
while IFS= read -r line; do
  file=${line%%:*}
  target=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"${line#*:}")
  if [ "${target%%/*}" = "$target" ]; then echo "$file: \"$target\" is not named from the repository root"; status=1; fi
done < <(grep -rn --include='*.cpp' --include='*.hpp' -E '^\s*#\s*include\s+"' tests fuzz bench 2>/dev/null || true)

[ $status -eq 0 ] && echo "check-includes: every include points one way"
exit $status

#!/usr/bin/env bash
# Builds the kit's release packages into dist/:
#   firmware-kit-<version>-windows-x86_64.zip   the Windows programs (.exe,
#       statically linked, importing system DLLs only), README and LICENSE
# The version is the top-level CMake project() version (1.0.0 while there
# is none). The Windows programs come from the windows preset; build them
# first (scripts/test-windows.sh builds and tests them).
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project([^)]*VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt | head -1)
version=${version:-1.0.0}
windows_programs=(imagewright oadtool tracedump ccfgcut)

mkdir -p dist
name="firmware-kit-$version-windows-x86_64"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
for program in "${windows_programs[@]}"; do
  exe="build-windows/bin/$program.exe"
  [ -f "$exe" ] || {
    echo "package: $exe is missing; build the windows preset first (scripts/test-windows.sh)" >&2
    exit 1
  }
  cp "$exe" "$stage/$name/"
done
for doc in README.md LICENSE; do
  [ -f "$doc" ] && cp "$doc" "$stage/$name/"
done
rm -f "dist/$name.zip"
(cd "$stage" && zip -q -X -r "$OLDPWD/dist/$name.zip" "$name")
echo "dist/$name.zip"

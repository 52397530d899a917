#!/usr/bin/env bash
# Builds the Windows release file into dist/:
#   dist/firmware-kit-<version>-windows-x86_64.zip
# a folder of that name holding imagewright.exe, oadtool.exe, tracedump.exe,
# sumstamp.exe and ccfgcut.exe (64-bit, statically linked: they import system
# DLLs only), README.md, the guides of docs/ beside it (as the Linux install
# puts them) and LICENSE when there is one.
# The version is the kit's, the top-level CMake project() VERSION.
# Builds the windows preset first (incrementally; OpenSSL for mingw-w64 from
# its cache, built once when missing). Run as root on a machine without the
# Windows packages: scripts/install-deps.sh windows installs them.
set -euo pipefail
cd "$(dirname "$0")/.."

version=$(sed -n 's/^project([^)]*VERSION[[:space:]]\{1,\}\([0-9][0-9.]*\).*/\1/p' CMakeLists.txt | head -1)
[ -n "$version" ] || {
  echo "package-windows: no VERSION in CMakeLists.txt's project()" >&2
  exit 1
}

bash scripts/install-deps.sh windows >/dev/null
openssl_dir=$(scripts/build-openssl-mingw.sh)
cmake --preset windows -DKIT_OPENSSL_MINGW_ROOT="$openssl_dir" >/dev/null
cmake --build --preset windows

programs=(imagewright oadtool tracedump sumstamp ccfgcut)
exes=()
for program in "${programs[@]}"; do exes+=("build-windows/bin/$program.exe"); done
scripts/check-windows-imports.sh "${exes[@]}"

name="firmware-kit-$version-windows-x86_64"
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
cp "${exes[@]}" "$stage/$name/"
for doc in README.md LICENSE docs/*.md docs/*.png; do
  if [ -f "$doc" ]; then cp "$doc" "$stage/$name/"; fi
done
# Every entry with the time of the last commit and no extra attributes, so
# that one commit gives the same zip twice.
export TZ=UTC
stamp=$(git log -1 --format=%cd --date=format-local:%Y%m%d%H%M.%S 2>/dev/null || date +%Y%m%d%H%M.%S)
find "$stage/$name" -exec touch -h -t "$stamp" {} +
mkdir -p dist
rm -f "dist/$name.zip"
(cd "$stage" && find "$name" -print | LC_ALL=C sort | zip -q -X -D "$OLDPWD/dist/$name.zip" -@)
echo "dist/$name.zip"

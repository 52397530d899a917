#!/usr/bin/env bash
# Builds the kit's release files into dist/ and checks them:
#   dist/firmware-kit_<version>_amd64.deb             the Debian package, built
#       from the "package" preset against the system's shared libraries;
#       lintian must report no error
#   dist/firmware-kit-<version>-linux-x86_64.tar.gz   the portable archive,
#       built from the "portable" preset; its programs may need nothing but
#       the C library's own shared objects
#   dist/firmware-kit-<version>-windows-x86_64.zip    the Windows programs
#       (scripts/package-windows.sh, which cross-builds them)
#   scripts/package.sh          all three
#   scripts/package.sh linux    the Debian package and the Linux archive only
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
  "" | linux) ;;
  *)
    echo "usage: $0 [linux]" >&2
    exit 2
    ;;
esac
bash scripts/install-deps.sh all

# The man pages carry the date of the last commit, so that two builds of one
# commit give the same pages.
SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}
export SOURCE_DATE_EPOCH

for preset in package portable; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done

rm -rf dist
mkdir -p dist
cpack --config build-package/CPackConfig.cmake -G DEB -B "$PWD/build-package/cpack" >/dev/null
cpack --config build-portable/CPackConfig.cmake -G TGZ -B "$PWD/build-portable/cpack" >/dev/null
cp build-package/cpack/*.deb build-portable/cpack/*.tar.gz dist/
deb=$(ls dist/*.deb)
archive=$(ls dist/*.tar.gz)

echo "== lintian $deb"
lintian --fail-on error --info "$deb"

echo "== shared objects of the portable programs"
programs=$(tar -tzf "$archive" | grep -E '^[^/]+/bin/[^/]+$')
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
tar -xzf "$archive" -C "$unpacked"
status=0
for program in $programs; do
  # glibc's own parts are all that may be loaded.
  foreign=$(ldd "$unpacked/$program" | awk '{print $1}' |
    grep -Ev '^(linux-vdso\.so\.1|/lib64/ld-linux-x86-64\.so\.2|lib(c|m|dl|pthread|rt)\.so\.[0-9]+)$' || true)
  if [ -n "$foreign" ]; then
    echo "$program needs $(echo "$foreign" | paste -sd ' ')"
    status=1
  else
    echo "$program: $(ldd "$unpacked/$program" | awk '{print $1}' | paste -sd ' ')"
  fi
done
[ $status -eq 0 ] || exit 1

if [ "${1:-}" != linux ]; then
  echo "== the Windows programs"
  bash scripts/package-windows.sh
fi

ls -l dist/

#!/usr/bin/env bash
# Builds arm-none-eabi-objcopy as a 64-bit Windows program from Debian's own
# binutils source package with the mingw-w64 cross compiler. The Windows
# tests of ccfgcut run it under wine as the toolchain's objcopy: the same
# binutils version as Debian's arm-none-eabi-objcopy, which the Linux tests
# run, so both give the same bytes. Cached in
#   ${KIT_CACHE_DIR:-/var/cache/firmware-kit}/binutils-<source version>-arm-none-eabi-mingw-gcc<compiler version>/
# and reused while it is there; the link
#   ${KIT_CACHE_DIR:-/var/cache/firmware-kit}/objcopy-mingw
# points at the one in use. Prints the path of the .exe.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/mingw-cache.sh
. scripts/mingw-cache.sh
mingw_start build-objcopy-mingw
exe=arm-none-eabi-objcopy.exe
mingw_use_cached 'binutils-*-arm-none-eabi' objcopy-mingw "$exe" "$exe"

work=$(mktemp -d "${TMPDIR:-/tmp}/objcopy-mingw.XXXXXX")
trap 'rm -rf "$work"' EXIT
version=$(scripts/fetch-debian-source.sh binutils "$work")
target="$cache/binutils-$version-arm-none-eabi-mingw-gcc$gcc_version"
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'binutils-*' | head -1)

echo "build-objcopy-mingw: building objcopy of binutils $version with $compiler $gcc_version" >&2
# Debian's source package holds the upstream tarball and its patches; the
# upstream tree is what gets built.
if [ ! -f "$source_dir/configure" ]; then
  tarball=$(find "$source_dir" -maxdepth 1 -name 'binutils-*.tar.*' | head -1)
  tar -xf "$tarball" -C "$work"
  source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'binutils-2*' -newer "$tarball" | head -1)
fi
mkdir -p "$work/build"
(
  cd "$work/build"
  CC=$compiler CXX="$prefix-g++-posix" LDFLAGS="-static -static-libgcc" "$source_dir/configure" \
    --host="$prefix" --target=arm-none-eabi --disable-nls --disable-werror --disable-gdb --disable-gdbserver \
    --disable-sim --disable-readline --disable-libdecnumber --disable-gprof --disable-gprofng --disable-ld \
    --disable-gold --disable-gas --disable-plugins --without-zstd --with-system-zlib=no >&2
  # objcopy alone: the libraries it links, then the one program. No manuals
  # (they need makeinfo), no other programs (some need flex and bison).
  make -s -j"$(nproc)" MAKEINFO=true all-bfd all-libiberty configure-binutils >&2
  make -s -j"$(nproc)" -C binutils MAKEINFO=true objcopy.exe >&2
)
mkdir -p "$work/out"
cp "$work/build/binutils/objcopy.exe" "$work/out/$exe"
"$prefix-strip" "$work/out/$exe"
rm -rf "$target"
mv "$work/out" "$target"
mingw_use "$target" objcopy-mingw "$exe"

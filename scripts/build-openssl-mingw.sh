#!/usr/bin/env bash
# Builds a static libcrypto for 64-bit Windows from Debian's own OpenSSL
# source package with the mingw-w64 cross compiler, for the Windows build of
# the kit. The result is cached in
#   ${KIT_CACHE_DIR:-/var/cache/firmware-kit}/openssl-<source version>-mingw-gcc<compiler version>/
# (include/, lib/libcrypto.a) and reused while it is there, without any
# download; the link
#   ${KIT_CACHE_DIR:-/var/cache/firmware-kit}/openssl-mingw
# points at the one in use, which is where the windows preset looks. Needs
# the packages of `scripts/install-deps.sh windows`. Prints the folder used.
set -euo pipefail
cd "$(dirname "$0")/.."

# shellcheck source=scripts/mingw-cache.sh
. scripts/mingw-cache.sh
mingw_start build-openssl-mingw
mingw_use_cached 'openssl-*' openssl-mingw '' lib/libcrypto.a include/openssl/opensslv.h

work=$(mktemp -d "${TMPDIR:-/tmp}/openssl-mingw.XXXXXX")
trap 'rm -rf "$work"' EXIT
version=$(scripts/fetch-debian-source.sh openssl "$work")
target="$cache/openssl-$version-mingw-gcc$gcc_version"
source_dir=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'openssl-*' | head -1)

echo "build-openssl-mingw: building openssl $version with $compiler $gcc_version" >&2
staging="$work/install"
(
  cd "$source_dir"
  CC=gcc-posix CXX=g++-posix ./Configure mingw64 no-shared no-tests \
    --cross-compile-prefix="$prefix-" --prefix="$staging" --libdir=lib >&2
  make -s -j"$(nproc)" build_libs >&2
  make -s install_dev >&2
)
# install_dev wrote the staging path into the pkg-config files; nothing here
# uses them, and they would name a folder that no longer exists.
rm -rf "$staging/lib/pkgconfig" "$target"
mv "$staging" "$target"
mingw_use "$target" openssl-mingw

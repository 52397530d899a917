#!/usr/bin/env bash
# Builds the Windows programs and tests them under wine:
#   1. the packages of `scripts/install-deps.sh windows`;
#   2. OpenSSL for mingw-w64, a Windows arm-none-eabi-objcopy and SoftHSM2's
#      PKCS#11 module as a Windows DLL, built from Debian's source packages
#      once and then taken from the cache;
#   3. the cross build (`cmake --preset windows`, build-windows/bin/*.exe);
#   4. the platform's Windows parts tested as modules under wine
#      (`ctest --preset windows`);
#   5. the end-to-end tests of the programs, built natively (build/), run
#      against the .exe files under wine with the same expected outputs.
# wine keeps its prefix in build-windows/wineprefix; one wineserver stays up
# for the whole run, so that each program starts in milliseconds.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh windows
openssl_dir=$(scripts/build-openssl-mingw.sh)
objcopy_exe=$(scripts/build-objcopy-mingw.sh)
softhsm_dll=$(scripts/build-softhsm-mingw.sh)

cmake --preset windows -DKIT_OPENSSL_MINGW_ROOT="$openssl_dir" >/dev/null
cmake --build --preset windows

# Statically linked: each program imports none but Windows' own DLLs.
scripts/check-windows-imports.sh build-windows/bin/{imagewright,oadtool,tracedump,sumstamp,ccfgcut}.exe

# wine turns the arguments and environment of a Windows program from the
# locale's character set into UTF-16: with a UTF-8 locale, non-ASCII paths
# and values reach the programs unchanged.
export LC_ALL=C.UTF-8
export WINEPREFIX="$PWD/build-windows/wineprefix" WINEDEBUG=-all
# A new prefix would otherwise offer to download .NET and HTML engines, which
# no program of the kit uses.
export WINEDLLOVERRIDES="mscoree,mshtml="
# wineserver needs the prefix folder, which wineboot fills on the first run.
mkdir -p "$WINEPREFIX"
wineserver -p 2>/dev/null || true  # one may be up already for this prefix
trap 'wineserver -k 2>/dev/null || true' EXIT
wineboot -i >/dev/null 2>&1 || true

ctest --preset windows

cmake --preset default >/dev/null
cmake --build --preset default
# A test that fails is run once more: wine has been seen, once in some two
# thousand program starts, to fail a CreateProcess that works at every other
# try. A failure that repeats still fails the run, and the first failure
# stays in the log.
KIT_WINE_BIN_DIR="$PWD/build-windows/bin" KIT_WINE_OBJCOPY="$objcopy_exe" KIT_WINE_SOFTHSM2_MODULE="$softhsm_dll" \
  ctest --preset default -j2 --timeout 600 --repeat until-pass:2

#!/usr/bin/env bash
# Installs every Debian package the kit needs to build, test, fuzz, benchmark,
# package and run the demo. Run as root (or through sudo) on Debian 12. Quick when
# everything is already installed: apt is only called for missing packages.
#
#   scripts/install-deps.sh           the Linux build, tests, fuzzing, benchmarks
#   scripts/install-deps.sh windows   the above, plus the Windows cross build:
#                                     mingw-w64 (posix threads), zlib for mingw,
#                                     wine to run the tests, and what building
#                                     OpenSSL from Debian's source package needs
set -euo pipefail

packages=(
  build-essential g++ clang clang-format libclang-rt-14-dev cmake ninja-build pkg-config git
  libssl-dev openssl zlib1g-dev nlohmann-json3-dev lld valgrind
  libgtest-dev libgmock-dev
  binutils-arm-none-eabi gcc-arm-none-eabi libnewlib-arm-none-eabi
  srecord python3 time
  mandoc groff-base
  libmbedtls-dev
  lintian debootstrap hyperfine
  libp11-kit-dev p11-kit p11-kit-modules softhsm2
  chromium chromium-driver
)

case "${1:-}" in
  "") ;;
  windows)
    packages+=(
      g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
      wine wine64 dpkg-dev perl make zip patch
    )
    ;;
  *)
    echo "usage: $0 [windows]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"

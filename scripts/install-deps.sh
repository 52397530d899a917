#!/usr/bin/env bash
# Installs every Debian package the kit needs to build, test, fuzz, benchmark,
# package and run the demo, and then the one test tool no Debian package
# serves (install_npm_test_tools below). Run as root (or through sudo) on
# Debian 12. Quick when everything is already installed: apt is only called
# for missing packages, npm only when the pinned version is not there.
#
#   scripts/install-deps.sh           the Linux build, tests, fuzzing, benchmarks
#   scripts/install-deps.sh windows   the above, plus the Windows cross build:
#                                     mingw-w64 (posix threads), zlib for mingw,
#                                     wine to run the tests, and what building
#                                     OpenSSL from Debian's source package needs
set -euo pipefail

packages=(
  build-essential g++ clang clang-format libclang-rt-14-dev cmake ninja-build pkg-config git
  libssl-dev openssl zlib1g-dev nlohmann-json3-dev liblief-dev lld
  libgtest-dev libgmock-dev
  binutils-arm-none-eabi gcc-arm-none-eabi libnewlib-arm-none-eabi
  srecord python3 time
  mandoc groff-base
  libmbedtls-dev
  lintian debootstrap hyperfine
  libp11-kit-dev p11-kit p11-kit-modules softhsm2
  chromium chromium-driver
  python3-jsonschema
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

# The CycloneDX JSON schemas that the SBOM tests validate oadtool sbom's
# documents against, as the CycloneDX project's JavaScript library ships them.
# No Debian package carries them. Installed by npm, pinned, into the
# project's own folder .test-tools/npm (not globally, and not committed); the
# tests look for them there and are skipped, saying why, when they are
# missing. A failed install is a warning: nothing but those tests needs it.
CYCLONEDX_LIBRARY_VERSION=10.3.0
install_npm_test_tools() {
  local root prefix installed
  root=$(cd "$(dirname "$0")/.." && pwd)
  prefix="$root/.test-tools/npm"
  installed="$prefix/node_modules/@cyclonedx/cyclonedx-library/package.json"
  if [ -f "$installed" ] && grep -q "\"version\": \"$CYCLONEDX_LIBRARY_VERSION\"" "$installed"; then
    echo "install-deps: @cyclonedx/cyclonedx-library@$CYCLONEDX_LIBRARY_VERSION present"
    return 0
  fi
  if ! command -v npm >/dev/null; then
    # Debian's npm, unless a Node.js that brings its own is installed.
    ${SUDO:-} apt-get install -y -qq --no-install-recommends npm || true
  fi
  mkdir -p "$prefix"
  echo "install-deps: npm install @cyclonedx/cyclonedx-library@$CYCLONEDX_LIBRARY_VERSION into .test-tools/npm"
  # Only the package itself: its schema files are what the tests read, so
  # no optional dependency and no install script is needed.
  if ! npm install --prefix "$prefix" --no-save --ignore-scripts --omit=optional --omit=peer --no-audit \
    --no-fund --loglevel=error "@cyclonedx/cyclonedx-library@$CYCLONEDX_LIBRARY_VERSION"; then
    echo "install-deps: warning: npm could not install the CycloneDX schemas; the SBOM schema tests will be skipped" >&2
  fi
}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages present"
else
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
install_npm_test_tools

#!/usr/bin/env bash
# Installs the Debian packages the kit needs for one purpose, its profile, and
# the test tools no Debian package serves (npm_test below). Run as root (or
# through sudo) on Debian 12. Quick when everything is already installed: apt
# is only called for missing packages, npm only when a pinned version is not
# there.
#
#   scripts/install-deps.sh demo      building and running the programs, and
#                                     every demo of examples/ (scripts/demo.sh):
#                                     g++, CMake, Ninja, the libraries, openssl,
#                                     python3, the ARM objcopy for ccfgcut's
#                                     demo, SoftHSM2 for the token demo
#   scripts/install-deps.sh test      demo's, plus what the test suite needs
#                                     (scripts/test.sh): GoogleTest, mandoc and
#                                     groff for the man page check, p11-kit's
#                                     proxy module, Chromium and ChromeDriver
#                                     for the HTML report test, srecord for
#                                     the image-form tests against srec_cat,
#                                     and for the SBOM schema tests
#                                     python3-jsonschema and the CycloneDX
#                                     schemas (npm, pinned)
#   scripts/install-deps.sh clang     test's, plus clang++ with its sanitizer
#                                     runtime and lld (scripts/test.sh clang,
#                                     scripts/fuzz.sh)
#   scripts/install-deps.sh all       everything CI runs (.ci/run; `ci` is the
#                                     same): clang's, plus clang-format, the ARM
#                                     GCC that makes the fixtures, hyperfine,
#                                     time and valgrind for the benchmarks,
#                                     lintian and debootstrap for the release
#                                     files and the clean-root checks
#   scripts/install-deps.sh windows   all's, plus the Windows cross build:
#                                     mingw-w64 (posix threads), zlib for mingw,
#                                     wine to run the tests, and what building
#                                     OpenSSL from Debian's source package needs
#   scripts/install-deps.sh           the same as all
#
# Each profile holds the ones before it. A test-only tool that no Debian
# package serves comes from npm, pinned by version, in the test profile: its
# packages go into npm_test below and are installed after the apt step.
# shellcheck disable=SC2034 # the package lists are read by their names (declare -n)
set -euo pipefail

demo=(
  g++ cmake ninja-build pkg-config
  libssl-dev zlib1g-dev nlohmann-json3-dev libp11-kit-dev
  openssl python3 binutils-arm-none-eabi softhsm2
)
test=(
  libgtest-dev libgmock-dev
  mandoc groff-base
  p11-kit p11-kit-modules
  chromium chromium-driver
  srecord
  python3-jsonschema
)
clang=(clang libclang-rt-14-dev lld)
ci=(
  build-essential git clang-format
  gcc-arm-none-eabi libnewlib-arm-none-eabi
  hyperfine time valgrind
  lintian debootstrap
)
windows=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libz-mingw-w64-dev
  wine wine64 dpkg-dev perl make zip patch
)
# Test-only tools from npm, as name@version; npm itself then comes from
# Debian (nodejs, npm) in the same profile, unless one is installed. Here the
# CycloneDX project's JSON schemas, as its JavaScript library ships them,
# which the SBOM tests validate oadtool sbom's documents against
# (python3-jsonschema above).
npm_test=(@cyclonedx/cyclonedx-library@10.3.0)

profile=${1:-all}
case $profile in
  demo) groups=(demo) ;;
  test) groups=(demo test) ;;
  clang) groups=(demo test clang) ;;
  all | ci) groups=(demo test clang ci) ;;
  windows) groups=(demo test clang ci windows) ;;
  *)
    echo "usage: $0 [demo | test | clang | all | ci | windows]" >&2
    exit 2
    ;;
esac
if [ $# -gt 1 ]; then
  echo "usage: $0 [demo | test | clang | all | ci | windows]" >&2
  exit 2
fi

# Whether the profile holds the group `$1`.
holds() { [[ " ${groups[*]} " == *" $1 "* ]]; }

packages=()
for group in "${groups[@]}"; do
  declare -n list=$group
  packages+=("${list[@]}")
  unset -n list
done
npm_packages=()
if holds test && [ ${#npm_test[@]} -gt 0 ]; then
  # Debian's nodejs and npm, unless a Node.js that brings its own npm is
  # installed (Debian's npm package conflicts with it).
  if ! command -v npm >/dev/null; then packages+=(nodejs npm); fi
  npm_packages+=("${npm_test[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all packages of the $profile profile present"
else
  echo "install-deps ($profile): installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The npm tools go into the project's own folder .test-tools/npm (not
# globally, and not committed), where the tests look for them; a test whose
# tool is missing is skipped, saying why. A failed install is a warning:
# nothing but those tests needs them.
npm_prefix="$(cd "$(dirname "$0")/.." && pwd)/.test-tools/npm"
for tool in "${npm_packages[@]}"; do
  name=${tool%@*}
  version=${tool##*@}
  installed="$npm_prefix/node_modules/$name/package.json"
  if [ -f "$installed" ] && grep -q "\"version\": \"$version\"" "$installed"; then
    continue
  fi
  mkdir -p "$npm_prefix"
  echo "install-deps ($profile): installing $tool from npm into .test-tools/npm"
  # Only the package itself: the files the tests read need no optional
  # dependency and no install script.
  if ! npm install --prefix "$npm_prefix" --no-save --ignore-scripts --omit=optional --omit=peer --no-audit \
    --no-fund --loglevel=error "$tool"; then
    echo "install-deps: warning: npm could not install $tool; the tests that need it will be skipped" >&2
  fi
done

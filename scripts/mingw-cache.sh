# shellcheck shell=bash
# Sourced by the scripts that build Windows libraries and tools from
# Debian's source packages (build-*-mingw.sh): the cross compiler, its
# version, and the cache that keeps what was built with it,
#   ${KIT_CACHE_DIR:-/var/cache/firmware-kit}/<name>-<source version>...-mingw-gcc<compiler version>/
# with a link of a fixed name pointing at the folder in use.

# Checks for the cross compiler and sets cache, prefix, compiler and
# gcc_version. $1: the script's name, for its message.
mingw_start() {
  cache=${KIT_CACHE_DIR:-/var/cache/firmware-kit}
  prefix=x86_64-w64-mingw32
  compiler="$prefix-gcc-posix"
  command -v "$compiler" >/dev/null || {
    echo "$1: $compiler not found; run scripts/install-deps.sh windows" >&2
    exit 1
  }
  gcc_version=$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix 2>/dev/null || "$compiler" -dumpfullversion)
  mkdir -p "$cache"
}

# mingw_use DIR LINK [FILE]: points the link $cache/LINK at DIR, prints DIR
# (or DIR/FILE) and ends the script.
mingw_use() {
  ln -sfn "$(basename "$1")" "$cache/$2"
  echo "$1${3:+/$3}"
  exit 0
}

# mingw_use_cached PATTERN LINK PRINTED FILE...: uses, as mingw_use does, the
# newest folder $cache/PATTERN-mingw-gcc<compiler version> (PATTERN a glob:
# "openssl-*") that holds every FILE, since a build cut short leaves none;
# returns when there is no such folder.
mingw_use_cached() {
  local pattern=$1 link=$2 printed=$3 dir file complete
  shift 3
  # shellcheck disable=SC2086 # the pattern is a glob
  for dir in $(ls -d "$cache"/$pattern-mingw-gcc"$gcc_version" 2>/dev/null | sort -V -r); do
    complete=1
    for file in "$@"; do [ -f "$dir/$file" ] || complete=0; done
    [ "$complete" = 1 ] && mingw_use "$dir" "$link" "$printed"
  done
  return 0
}

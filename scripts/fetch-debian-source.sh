#!/usr/bin/env bash
# Fetches and unpacks a Debian 12 source package into a folder, for the
# Windows builds of libraries and tools that Debian packages for Linux only:
#   scripts/fetch-debian-source.sh [--upstream-if-incomplete] PACKAGE DEST_DIR
# prints the version fetched. With --upstream-if-incomplete, a version whose
# .dsc and upstream tarball are served but not its Debian part (seen for
# softhsm2) is taken as its upstream tarball alone, checked against the
# .dsc's SHA-256 and unpacked into DEST_DIR, with a warning that Debian's
# patches are not in it; without it, such a version is skipped. apt-get
# works from a private source list and a private list folder inside DEST_DIR,
# so the machine's apt sources are never changed. The newest version listed
# (the security suite's) is tried first; when its files are not served, the
# next older one (the release's).
set -euo pipefail

upstream_if_incomplete=0
if [ "${1:-}" = --upstream-if-incomplete ]; then
  upstream_if_incomplete=1
  shift
fi
package=$1
dest=$2
mirror=${KIT_DEBIAN_MIRROR:-http://deb.debian.org/debian}
security=${KIT_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}

apt_dir="$dest/.apt"
mkdir -p "$apt_dir/lists/partial" "$dest"
cat >"$apt_dir/sources.list" <<LIST
deb-src $mirror bookworm main
deb-src $security bookworm-security main
LIST
apt_options=(
  -o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o Dir::Etc::sourceparts=- -o "Dir::State::Lists=$apt_dir/lists"
  -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache= -o APT::Sandbox::User=root
)
apt-get "${apt_options[@]}" update -qq >&2

mapfile -t versions < <(apt-cache "${apt_options[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -V -r -u)
if [ ${#versions[@]} -eq 0 ]; then
  echo "fetch-debian-source: no source package $package listed" >&2
  exit 1
fi
for version in "${versions[@]}"; do
  work="$dest/.fetch"
  rm -rf "$work" && mkdir -p "$work"
  if (cd "$work" && apt-get "${apt_options[@]}" source -qq "$package=$version" >&2); then
    find "$work" -mindepth 1 -maxdepth 1 -type d -exec mv {} "$dest/" \;
    rm -rf "$work"
    echo "$version"
    exit 0
  fi
  if [ "$upstream_if_incomplete" = 1 ]; then
    dsc=$(find "$work" -maxdepth 1 -name "${package}_*.dsc" | head -1)
    orig=$(find "$work" -maxdepth 1 -name "${package}_*.orig.tar.*" | head -1)
    if [ -n "$dsc" ] && [ -n "$orig" ]; then
      sum=$(awk -v f="$(basename "$orig")" '/^Checksums-Sha256:/ {s = 1; next} /^[^ ]/ {s = 0} s && $3 == f {print $1}' "$dsc")
      if [ -n "$sum" ] && echo "$sum  $orig" | sha256sum -c --quiet - >&2; then
        echo "fetch-debian-source: the Debian part of $package $version is not served; unpacking its upstream" \
          "tarball without Debian's patches" >&2
        tar -xf "$orig" -C "$dest"
        rm -rf "$work"
        echo "$version"
        exit 0
      fi
    fi
  fi
  echo "fetch-debian-source: $package $version is listed but not served, trying an older one" >&2
done
echo "fetch-debian-source: no version of $package could be fetched" >&2
exit 1

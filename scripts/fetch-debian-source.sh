#!/usr/bin/env bash
# Fetches and unpacks a Debian 12 source package into a folder, for the
# Windows builds of libraries and tools that Debian packages for Linux only:
#   scripts/fetch-debian-source.sh PACKAGE DEST_DIR
# prints the version fetched. apt-get works from a private source list and a
# private list folder inside DEST_DIR, so the machine's apt sources are never
# changed. The newest version listed (the security suite's) is tried first;
# when its files are not served, the next older one (the release's).
set -euo pipefail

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
  echo "fetch-debian-source: $package $version is listed but not served, trying an older one" >&2
done
echo "fetch-debian-source: no version of $package could be fetched" >&2
exit 1

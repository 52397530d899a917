#!/usr/bin/env bash
# Proves that the kit sets up and installs on a clean minimal Debian 12: each
# check runs in a root of its own, made by debootstrap --variant=minbase
# (the base is cached as build-fresh/bookworm-minbase.tar), entered with
# chroot. Run as root on a machine that reaches deb.debian.org.
#
#   scripts/fresh-machine-test.sh [demo] [test] [deb] [portable]   (default: all four)
#
#   demo      installs git, clones the repository at the current commit and
#             runs the README's first command, scripts/demo.sh
#   test      the same with the README's second command, scripts/test.sh
#   deb       apt-get install ./dist/firmware-kit_<version>_amd64.deb; runs
#             each program from PATH, finds its man page with man -w, asks
#             its completion, and runs the demos against /usr/bin
#   portable  unpacks dist/firmware-kit-<version>-linux-x86_64.tar.gz in a
#             root whose libstdc++, libgcc_s and zlib are removed (OpenSSL
#             was never there) and runs the programs, the
#             demos that need no further tools and a signed build
#
# deb and portable take the files in dist/, made first with
# scripts/package.sh linux when they are missing.
# Logs go to build-fresh/<check>.log; downloaded Debian packages are kept in
# build-fresh/apt-cache, so that a rerun installs the same packages without
# fetching them again. Each root is removed when its check ends.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
work=$repo/build-fresh
mirror=http://deb.debian.org/debian
base=$work/bookworm-minbase.tar

if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-machine-test: must run as root (debootstrap, mount, chroot)" >&2
  exit 2
fi
checks=("$@")
[ ${#checks[@]} -gt 0 ] || checks=(demo test deb portable)
for check in "${checks[@]}"; do
  case $check in
  demo | test | deb | portable) ;;
  *)
    echo "fresh-machine-test: unknown check '$check' (demo, test, deb, portable)" >&2
    exit 2
    ;;
  esac
done

bash scripts/install-deps.sh all >/dev/null
mkdir -p "$work/apt-cache/partial"

# The mounts of the root being used; removed on every way out.
root=
cleanup() {
  if [ -n "$root" ] && [ -d "$root" ]; then
    for mount_point in var/cache/apt/archives sys proc dev; do
      if mountpoint -q "$root/$mount_point"; then
        umount -R "$root/$mount_point" 2>/dev/null || umount -R -l "$root/$mount_point"
      fi
    done
    rm -rf --one-file-system "$root"
  fi
  root=
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# A fresh root from the cached base, with /proc, /dev, /sys and the package
# cache mounted, the host's name servers, and the /etc/hosts that every
# installed machine has and debootstrap leaves out (without it "localhost"
# is not 127.0.0.1, and ChromeDriver cannot reach the browser it starts).
new_root() {
  root=$work/root-$1
  cleanup
  root=$work/root-$1
  if [ ! -f "$base" ]; then
    echo "   making the minbase root with debootstrap (once; cached in $base)"
    rm -rf "$work/base"
    debootstrap --variant=minbase bookworm "$work/base" "$mirror" >"$work/debootstrap.log" 2>&1 ||
      { tail -n 20 "$work/debootstrap.log"; exit 1; }
    tar -C "$work/base" -cf "$base.tmp" . && mv "$base.tmp" "$base"
    rm -rf "$work/base"
  fi
  mkdir -p "$root"
  tar -C "$root" -xf "$base"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  printf '127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n' >"$root/etc/hosts"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --make-rslave "$root/dev"
  mount --rbind /sys "$root/sys"
  mount --make-rslave "$root/sys"
  mount --bind "$work/apt-cache" "$root/var/cache/apt/archives"
}

# Runs the script on standard input in the root as root, with a plain
# environment; the arguments become its $1, $2, ...
in_root() {
  cat >"$root/tmp/step.sh"
  chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    TERM=dumb LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive /bin/bash -euo pipefail /tmp/step.sh "$@"
}

# The repository at the current commit, as a bundle that git in the root
# clones into /root/firmware-kit.
clone_into_root() {
  git bundle create "$root/tmp/firmware-kit.bundle" HEAD 2>/dev/null
  in_root <<'STEP'
apt-get update -qq
apt-get install -y -qq --no-install-recommends git >/dev/null
git -c advice.detachedHead=false clone -q /tmp/firmware-kit.bundle /root/firmware-kit
STEP
}

check_demo() {
  clone_into_root
  in_root <<'STEP'
cd /root/firmware-kit
# What the demo's first run costs a newcomer: the packages it installs, the
# room they take and the time it takes, install and build included.
dpkg-query -W -f='${Package} ${Installed-Size}\n' | sort >/tmp/before
start=$(date +%s)
scripts/demo.sh | tee /tmp/demo.out
took=$(($(date +%s) - start))
# Every demo ran: the demo profile holds what each one needs.
if grep '^################ .* skipped' /tmp/demo.out; then exit 1; fi
dpkg-query -W -f='${Package} ${Installed-Size}\n' | sort >/tmp/after
added=$(comm -13 /tmp/before /tmp/after | wc -l)
kib=$(comm -13 /tmp/before /tmp/after | awk '{ sum += $2 } END { print sum + 0 }')
echo "demo's first run: $added packages installed, $((kib / 1024)) MiB installed size, $took s"
STEP
}

check_test() {
  clone_into_root
  in_root <<'STEP'
cd /root/firmware-kit
scripts/test.sh
STEP
}

check_deb() {
  cp "$deb" "$root/tmp/"
  git archive HEAD examples | tar -x -C "$root/root"
  in_root "/tmp/$(basename "$deb")" <<'STEP'
apt-get update -qq
# man and the completion loader first, so that what the package pulls in
# shows alone.
apt-get install -y -qq --no-install-recommends man-db bash-completion >/dev/null
dpkg-query -W -f='${Package}\n' | sort >/tmp/before
apt-get install -y -qq "$1" >/dev/null
dpkg-query -W -f='${Package}\n' | sort >/tmp/after
echo "installed with the package: $(comm -13 /tmp/before /tmp/after | paste -sd ' ')"
for program in $(dpkg -L firmware-kit | sed -n 's|^/usr/bin/||p'); do
  echo "$(command -v $program): $($program --version), man page $(man -w $program)"
done
# The completion as bash-completion loads it at the first Tab.
words=$(bash -c '
  source /usr/share/bash-completion/bash_completion
  _completion_loader sumstamp
  function=$(complete -p sumstamp | sed -E "s/.*-F ([^ ]+).*/\1/")
  COMP_WORDS=(sumstamp "")
  COMP_CWORD=1
  "$function" sumstamp "" sumstamp
  echo "${COMPREPLY[*]}"')
echo "completion of 'sumstamp <Tab>': $words"
[ "$words" = "patch-image generate-user-record verify-image verify-user-record" ]
# The demos need the ARM objcopy, openssl and python3 besides the kit.
apt-get install -y -qq --no-install-recommends binutils-arm-none-eabi openssl python3 >/dev/null
cd /root
for demo in examples/imagewright/demo.sh examples/imagewright/demo-signed.sh \
            examples/tracedump/demo.sh examples/sumstamp/demo.sh examples/ccfgcut/demo.sh \
            examples/oadtool/demo-release.sh; do
  echo "################ $demo /usr/bin"
  bash "$demo" /usr/bin
done
STEP
}

check_portable() {
  local top
  top=$(basename "$archive" .tar.gz)
  tar -xzf "$archive" -C "$root/opt"
  git archive HEAD examples | tar -x -C "$root/root"
  # A signing key made here: the root has no openssl program.
  openssl ecparam -name prime256v1 -genkey -noout -out "$root/tmp/signing-key.pem"
  in_root "/opt/$top/bin" <<'STEP'
bin=$1
# Only the C library stays: the libraries that a dynamic build would load
# are removed (OpenSSL is not in a minbase root at all).
rm -f /usr/lib/x86_64-linux-gnu/libstdc++.so.6* /usr/lib/x86_64-linux-gnu/libgcc_s.so.1 \
      /usr/lib/x86_64-linux-gnu/libz.so.1*
if ls /usr/lib/x86_64-linux-gnu | grep -E '^lib(stdc\+\+|gcc_s|z\.so|ssl|crypto)'; then
  echo "the root still holds the libraries above"
  exit 1
fi
for program in $(ls "$bin"); do
  echo "$bin/$program: $("$bin/$program" --version); loads $(ldd "$bin/$program" | awk '{print $1}' | paste -sd ' ')"
done
cd /root
for demo in examples/imagewright/demo.sh examples/tracedump/demo.sh examples/sumstamp/demo.sh; do
  echo "################ $demo $bin"
  bash "$demo" "$bin"
done
# Signing through the OpenSSL linked into imagewright.
echo "################ a signed image"
mkdir -p /tmp/signed && cd /tmp/signed
"$bin/imagewright" iar /root/examples/imagewright 1 -hex1 app_secure.hex -hex2 stack.hex \
  -k /tmp/signing-key.pem -o /tmp/signed/app --verbose | tail -n 4
ls -l app.bin sign.bin
cd /root
# ccfgcut with a stand-in objcopy, since the root has no ARM binutils.
echo "################ ccfgcut with a stand-in objcopy"
mkdir -p /tmp/tc/bin
printf '#!/bin/sh\necho "objcopy $*"\n: > "$4"\n' >/tmp/tc/bin/objcopy
chmod +x /tmp/tc/bin/objcopy
cp examples/ccfgcut/ccfg_example.elf /tmp/app.out
"$bin/ccfgcut" --tc /tmp/tc --input /tmp/app.out --verbose
ls /tmp/app_noccfg.bin /tmp/app_onlyccfg.bin
STEP
}

# The release files for deb and portable; made when missing.
deb=
archive=
if [[ " ${checks[*]} " == *" deb "* || " ${checks[*]} " == *" portable "* ]]; then
  if ! ls dist/firmware-kit_*_amd64.deb dist/firmware-kit-*-linux-x86_64.tar.gz >/dev/null 2>&1; then
    start=$(date +%s)
    printf '== %-9s' package
    bash scripts/package.sh linux >"$work/package.log" 2>&1 || { echo FAILED; tail -n 30 "$work/package.log"; exit 1; }
    echo "made dist/ in $(($(date +%s) - start)) s (log: build-fresh/package.log)"
  fi
  deb=$(ls dist/firmware-kit_*_amd64.deb | head -n 1)
  archive=$(ls dist/firmware-kit-*-linux-x86_64.tar.gz | head -n 1)
  echo "fresh-machine-test: release files $deb and $archive, made $(date -r "$deb" '+%F %T')"
fi

if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
  echo "fresh-machine-test: note: uncommitted changes are not tested; the roots get commit $(git rev-parse --short HEAD)"
fi
status=0
for check in "${checks[@]}"; do
  start=$(date +%s)
  printf '== %-9s' "$check"
  new_root "$check"
  # A subshell of its own, so that the first failing command ends the check
  # and the next check still runs.
  set +e
  (
    set -e
    "check_$check"
  ) >"$work/$check.log" 2>&1
  code=$?
  set -e
  cleanup
  if [ $code -eq 0 ]; then
    result=passed
  else
    result=FAILED
    status=1
  fi
  echo "$result in $(($(date +%s) - start)) s (log: build-fresh/$check.log)"
  grep -h "^demo's first run" "$work/$check.log" || true
  [ "$result" = passed ] || tail -n 30 "$work/$check.log"
done
exit $status

#!/usr/bin/env bash
# Runs the oadtool test that starts runs on a pseudo-terminal where none can
# be had, as in a root made by debootstrap without /dev/pts: in a mount
# namespace of its own, /dev/ptmx is /dev/null and /dev/pts is empty, so
# openpty fails. The test must pass, its cases on a terminal skipped with the
# reason. Needs root and unshare; without them it is skipped (status 77).
#   without_terminal.sh OADTOOL_TESTS
set -euo pipefail
tests=$1
if [ "$(id -u)" -ne 0 ] || ! unshare --mount true 2>/dev/null; then
  echo "skipped: a mount namespace of its own needs root and unshare"
  exit 77
fi
# shellcheck disable=SC2016 # expanded by the inner shell
out=$(unshare --mount sh -c 'mount --make-rprivate / && mount --bind /dev/null /dev/ptmx &&
  mount -t tmpfs none /dev/pts && exec "$0" --gtest_filter=ExternalSigning.EncryptedKeysAreRefusedWithoutAPrompt' \
  "$tests" 2>&1) || { echo "$out"; exit 1; }
echo "$out"
grep -q "no pseudo-terminal here (openpty failed" <<<"$out"

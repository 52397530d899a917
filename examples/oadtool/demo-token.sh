#!/usr/bin/env bash
# Signing with a key kept in a PKCS#11 token, with SoftHSM2 as the token: a
# token made in a temporary folder, the key generated inside it (oadtool
# keygen), its public key exported as C for the bootloader, the secure example
# application built with --sign-later, signed in the token (oadtool sign) and
# verified against a ring of two keys: a development key file and the token's
# release key.
#
#   examples/oadtool/demo-token.sh BIN_DIR
#
# BIN_DIR holds the built imagewright and oadtool. Everything, the token
# included, lives in a temporary folder that is removed when the demo ends.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BIN_DIR" >&2
  exit 2
fi
BIN_DIR=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/../.." && pwd)
IMAGEWRIGHT="$BIN_DIR/imagewright"
OADTOOL="$BIN_DIR/oadtool"

MODULE=
for candidate in /usr/lib/softhsm/libsofthsm2.so /usr/lib/x86_64-linux-gnu/softhsm/libsofthsm2.so \
                 /usr/lib64/softhsm/libsofthsm2.so /usr/lib64/pkcs11/libsofthsm2.so; do
  if [ -f "$candidate" ]; then MODULE=$candidate; break; fi
done
if [ -z "$MODULE" ] || ! command -v softhsm2-util >/dev/null; then
  echo "SoftHSM2 is not installed (scripts/install-deps.sh installs it)" >&2
  exit 1
fi

WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
cd "$WORK"
export SOFTHSM2_CONF="$WORK/softhsm2.conf"
mkdir tokens
printf 'directories.tokendir = %s/tokens\nobjectstore.backend = file\nlog.level = ERROR\n' "$WORK" >"$SOFTHSM2_CONF"
printf '1234-demo\n' >pin.txt
chmod 600 pin.txt

run() {
  echo "\$ $*"
  "$@"
}

echo "== a token named 'release'"
run softhsm2-util --init-token --free --label release --pin 1234-demo --so-pin so-1234-demo >/dev/null
KEY="pkcs11:token=release;object=oad-signing?module-path=$MODULE&pin-source=file:pin.txt"

echo
echo "== the signing key, generated inside the token (its signer info is printed)"
run "$OADTOOL" keygen -o "$KEY"

echo
echo "== its public key for the bootloader, as C (a public key needs no PIN)"
PUBLIC="pkcs11:token=release;object=oad-signing?module-path=$MODULE"
run "$OADTOOL" pubkey "$PUBLIC" --format c --name release_key -o release_key.c
cat release_key.c
run "$OADTOOL" pubkey "$PUBLIC" -o release.pub.pem

echo
echo "== an image built without any private key, signed later"
cp "$REPO/examples/imagewright/app_secure.hex" "$REPO/examples/imagewright/stack.hex" .
run "$IMAGEWRIGHT" iar . 1 -hex1 app_secure.hex -hex2 stack.hex --sign-later -o app
echo "(not signed yet: verify fails)"
run "$OADTOOL" verify app.bin --key release.pub.pem || true

echo
echo "== signed in the token, then verified against the development and the release key"
run "$OADTOOL" sign app.bin --key "$KEY"
run "$OADTOOL" keygen -o dev.pem
run "$OADTOOL" verify app.bin --key dev.pem --key release.pub.pem --require-signature

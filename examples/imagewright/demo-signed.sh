#!/usr/bin/env bash
# imagewright signing demo: makes a throwaway P-256 key with openssl, builds
# the secure example application (app_secure.hex) as a signed type 1 image
# with the header report, checks the signature with openssl alone and with
# oadtool verify, then signs a combined type 3 build, shows that a changed
# byte fails verification, and shows a refused key. Then reproducible signing
# with SOURCE_DATE_EPOCH, external signing (oadtool prepare and attach, with
# openssl standing in for the HSM) and the public key for the bootloader.
#
#   examples/imagewright/demo-signed.sh BIN_DIR [OUT_DIR]
#
# BIN_DIR holds the built imagewright and oadtool; OUT_DIR (default: out/imagewright-signed
# at the top of the repository) receives the project copy, the outputs and the
# public key. The private key lives in a temporary folder that is removed when
# the demo ends; it is never written to OUT_DIR or to the repository.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BIN_DIR [OUT_DIR]" >&2
  exit 2
fi
BIN_DIR=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/../.." && pwd)
OUT_DIR=${2:-$REPO/out/imagewright-signed}
IMAGEWRIGHT="$BIN_DIR/imagewright"
OADTOOL="$BIN_DIR/oadtool"

KEYS=$(mktemp -d)
trap 'rm -rf "$KEYS"' EXIT
rm -rf "$OUT_DIR"
mkdir -p "$OUT_DIR/project" "$OUT_DIR/run"
cp "$HERE/app_secure.hex" "$HERE/stack.hex" "$HERE/boundary_zelo.opt" "$OUT_DIR/project/"
PROJECT="$OUT_DIR/project"
# imagewright runs from run/, so "sign.bin" lands there, not beside the images.
cd "$OUT_DIR/run"

echo "== A throwaway signing key (SEC 1 PEM, P-256)"
echo "\$ openssl ecparam -name prime256v1 -genkey -noout -out KEY"
openssl ecparam -name prime256v1 -genkey -noout -out "$KEYS/signing-key.pem"
openssl ec -in "$KEYS/signing-key.pem" -pubout -out "$OUT_DIR/signing-key.pub.pem" 2>/dev/null
echo "  public key: $OUT_DIR/signing-key.pub.pem"

# Checks the signature of an image with openssl: assembles the signed message
# (header bytes 12-15 and 18-43, then the segments below len, the security
# segment without its 64 signature bytes) and the DER form of r||s.
verify() {
  local image=$1
  python3 - "$image" "$KEYS/message.bin" "$KEYS/signature.der" <<'PY'
import struct, sys
image = open(sys.argv[1], 'rb').read()
length = struct.unpack_from('<I', image, 24)[0]
message, offset, signature = image[12:16] + image[18:44], 44, None
while offset < length:
    seg_type, seg_len = image[offset], struct.unpack_from('<I', image, offset + 4)[0]
    if seg_type == 3:
        message += image[offset:offset + seg_len - 64]
        signature = signature or image[offset + seg_len - 64:offset + seg_len]
    else:
        message += image[offset:offset + seg_len]
    offset += seg_len
def integer(half):
    half = half.lstrip(b'\0') or b'\0'
    if half[0] & 0x80:
        half = b'\0' + half
    return b'\x02' + bytes([len(half)]) + half
body = integer(signature[:32]) + integer(signature[32:])
open(sys.argv[2], 'wb').write(message)
open(sys.argv[3], 'wb').write(b'\x30' + bytes([len(body)]) + body)
PY
  printf '  %s: ' "$(basename "$image")"
  openssl dgst -sha256 -verify "$OUT_DIR/signing-key.pub.pem" -signature "$KEYS/signature.der" "$KEYS/message.bin"
}

echo
echo "== Type 1: signed application with the header report"
echo "\$ cd run && imagewright iar ../project 1 -hex1 app_secure.hex -hex2 stack.hex -k KEY -o app_signed --verbose"
"$IMAGEWRIGHT" iar "$PROJECT" 1 -hex1 app_secure.hex -hex2 stack.hex -k "$KEYS/signing-key.pem" \
  -o app_signed --verbose
echo
echo "  sign.bin (in the working directory run/):"
od -A x -t x1 sign.bin | sed 's/^/    /'
echo "  signature check with openssl:"
verify "$PROJECT/app_signed.bin"
echo
echo "\$ oadtool verify ../project/app_signed.bin --key signing-key.pub.pem --require-signature"
"$OADTOOL" verify "$PROJECT/app_signed.bin" --key "$OUT_DIR/signing-key.pub.pem" --require-signature | sed 's/^/  /'

echo
echo "== Type 3: combined build; the application image and the merged image are both signed"
echo "\$ cd run && imagewright zelo ../project 3 -hex1 app_secure.hex -hex2 \$PWD/../project/stack.hex -bdf ../project/boundary_zelo.opt -k KEY -o combined"
"$IMAGEWRIGHT" zelo "$PROJECT" 3 -hex1 app_secure.hex -hex2 "$PROJECT/stack.hex" \
  -bdf "$PROJECT/boundary_zelo.opt" -k "$KEYS/signing-key.pem" -o combined
echo "  signature checks with openssl:"
verify "$PROJECT/combined.bin"
verify "$PROJECT/combined_merged.bin"
echo "  and with oadtool (the raw X||Y public key a bootloader keeps):"
openssl ec -pubin -in "$OUT_DIR/signing-key.pub.pem" -outform DER 2>/dev/null | tail -c 64 >"$OUT_DIR/signing-key.raw"
for image in combined.bin combined_merged.bin; do
  printf '  %s: ' "$image"
  "$OADTOOL" verify "$PROJECT/$image" --key "$OUT_DIR/signing-key.raw" --require-signature | tail -n 1
done

if cmp -s sign.bin <(dd if="$PROJECT/combined_merged.bin" bs=1 skip=$((0x44 + 21)) count=64 2>/dev/null); then
  echo "  sign.bin now holds the merged image's signature"
fi

echo
echo "== One changed byte in the image body fails the CRC and the signature (exit status 1)"
cp "$PROJECT/app_signed.bin" tampered.bin
printf '\x5a' | dd of=tampered.bin bs=1 seek=$((0x200)) conv=notrunc 2>/dev/null
echo "\$ oadtool verify tampered.bin --key signing-key.pub.pem"
status=0
"$OADTOOL" verify tampered.bin --key "$OUT_DIR/signing-key.pub.pem" >verify.out 2>verify.err || status=$?
grep -E 'FAILED' verify.out | sed 's/^/  /'
sed 's/^/  stderr: /' verify.err
echo "  exit status $status"
[ "$status" -eq 1 ] || { echo "unexpected exit status" >&2; exit 1; }

echo
echo "== A key on another curve is refused before anything is signed"
openssl ecparam -name secp384r1 -genkey -noout -out "$KEYS/p384.pem"
echo "\$ imagewright iar ../project 7 -hex1 app_secure.hex -k P384_KEY -o refused"
if "$IMAGEWRIGHT" iar "$PROJECT" 7 -hex1 app_secure.hex -k "$KEYS/p384.pem" -o refused 2>"$KEYS/err.txt"; then
  echo "unexpected success" >&2
  exit 1
fi
sed "s|$KEYS/|KEYDIR/|" "$KEYS/err.txt" | sed 's/^/  /'

echo
echo "== Reproducible signing: the same SOURCE_DATE_EPOCH gives the same bytes"
echo "\$ SOURCE_DATE_EPOCH=1700000000 imagewright iar ../project 1 -hex1 app_secure.hex -hex2 stack.hex -k KEY -o repro_a"
for name in repro_a repro_b; do
  SOURCE_DATE_EPOCH=1700000000 "$IMAGEWRIGHT" iar "$PROJECT" 1 -hex1 app_secure.hex -hex2 stack.hex \
    -k "$KEYS/signing-key.pem" -o "$name"
  cp sign.bin "$name.sign.bin"
done
if cmp -s "$PROJECT/repro_a.bin" "$PROJECT/repro_b.bin" && cmp -s repro_a.sign.bin repro_b.sign.bin; then
  echo "  two runs: identical images and sign.bin ($(sha256sum <"$PROJECT/repro_a.bin" | cut -c1-16)...)"
else
  echo "two runs with SOURCE_DATE_EPOCH differ" >&2
  exit 1
fi
echo "\$ SOURCE_DATE_EPOCH=1e9 imagewright ..."
if SOURCE_DATE_EPOCH=1e9 "$IMAGEWRIGHT" iar "$PROJECT" 1 -hex1 app_secure.hex -hex2 stack.hex \
  -k "$KEYS/signing-key.pem" -o refused 2>err.txt; then
  echo "unexpected success" >&2
  exit 1
fi
sed 's/^/  /' err.txt

echo
echo "== External signing: the private key stays with the signer (openssl stands in for the HSM)"
echo "  The build machine has the HSM's public key ($OUT_DIR/signing-key.pub.pem) and a key of its own."
echo "\$ oadtool keygen -o BUILD_KEY"
"$OADTOOL" keygen -o "$KEYS/build-key.pem" | sed 's/^/  signer info of the build key: /'
echo "\$ imagewright iar ../project 1 -hex1 app_secure.hex -hex2 stack.hex -k BUILD_KEY -o app_hsm"
"$IMAGEWRIGHT" iar "$PROJECT" 1 -hex1 app_secure.hex -hex2 stack.hex -k "$KEYS/build-key.pem" -o app_hsm
echo "\$ oadtool prepare ../project/app_hsm.bin --key signing-key.pub.pem --digest-out app_hsm.sha256 --message-out app_hsm.msg"
"$OADTOOL" prepare "$PROJECT/app_hsm.bin" --key "$OUT_DIR/signing-key.pub.pem" \
  --digest-out app_hsm.sha256 --message-out app_hsm.msg
printf '  to sign: app_hsm.msg (%d bytes), app_hsm.sha256 (%d bytes)\n' "$(stat -c %s app_hsm.msg)" \
  "$(stat -c %s app_hsm.sha256)"
echo "\$ openssl pkeyutl -sign -inkey HSM_KEY -in app_hsm.sha256 -out app_hsm.sig      # on the signing side"
openssl pkeyutl -sign -inkey "$KEYS/signing-key.pem" -in app_hsm.sha256 -out app_hsm.sig
echo "\$ oadtool attach ../project/app_hsm.bin --signature app_hsm.sig --key signing-key.pub.pem"
"$OADTOOL" attach "$PROJECT/app_hsm.bin" --signature app_hsm.sig --key "$OUT_DIR/signing-key.pub.pem"
echo "\$ oadtool verify ../project/app_hsm.bin --key signing-key.pub.pem --require-signature"
"$OADTOOL" verify "$PROJECT/app_hsm.bin" --key "$OUT_DIR/signing-key.pub.pem" --require-signature | sed 's/^/  /'

echo
echo "  The message signed instead of the digest: openssl dgst -sha256 -sign, then attach"
"$IMAGEWRIGHT" iar "$PROJECT" 1 -hex1 app_secure.hex -hex2 stack.hex -k "$KEYS/build-key.pem" -o app_hsm2
"$OADTOOL" prepare "$PROJECT/app_hsm2.bin" --key "$OUT_DIR/signing-key.pub.pem" --message-out app_hsm2.msg
openssl dgst -sha256 -sign "$KEYS/signing-key.pem" -out app_hsm2.sig app_hsm2.msg
"$OADTOOL" attach "$PROJECT/app_hsm2.bin" --signature app_hsm2.sig --key "$OUT_DIR/signing-key.pub.pem"
printf '  app_hsm2.bin: '
"$OADTOOL" verify "$PROJECT/app_hsm2.bin" --key "$OUT_DIR/signing-key.pub.pem" --require-signature | tail -n 1

echo
echo "  With SOURCE_DATE_EPOCH, prepare + attach of the signature in sign.bin gives the image imagewright signs:"
"$IMAGEWRIGHT" iar "$PROJECT" 1 -hex1 app_secure.hex -hex2 stack.hex -k "$KEYS/build-key.pem" -o app_hsm3
SOURCE_DATE_EPOCH=1700000000 "$OADTOOL" prepare "$PROJECT/app_hsm3.bin" --key "$OUT_DIR/signing-key.pub.pem" \
  --digest-out app_hsm3.sha256
"$OADTOOL" attach "$PROJECT/app_hsm3.bin" --signature repro_a.sign.bin --key "$OUT_DIR/signing-key.pub.pem"
if cmp -s "$PROJECT/app_hsm3.bin" "$PROJECT/repro_a.bin"; then
  echo "  app_hsm3.bin and repro_a.bin are identical"
else
  echo "prepare + attach differs from imagewright's signing" >&2
  exit 1
fi

echo
echo "  A signature over other bytes is refused and the image left as it was (exit status 1):"
cp "$PROJECT/app_hsm.bin" before.bin
status=0
"$OADTOOL" attach "$PROJECT/app_hsm.bin" --signature app_hsm2.sig --key "$OUT_DIR/signing-key.pub.pem" \
  2>err.txt || status=$?
sed 's/^/  /' err.txt
[ "$status" -eq 1 ] && cmp -s before.bin "$PROJECT/app_hsm.bin" || { echo "attach did not refuse" >&2; exit 1; }

echo
echo "== The public key for the bootloader"
echo "\$ oadtool pubkey signing-key.pub.pem --format c"
"$OADTOOL" pubkey "$OUT_DIR/signing-key.pub.pem" --format c | sed 's/^/  /'
echo "\$ oadtool pubkey signing-key.pub.pem --format raw -o signing-key.raw"
"$OADTOOL" pubkey "$OUT_DIR/signing-key.pub.pem" --format raw -o "$OUT_DIR/signing-key.raw"
echo "  $(stat -c %s "$OUT_DIR/signing-key.raw") bytes"

echo
echo "Outputs are in $OUT_DIR"

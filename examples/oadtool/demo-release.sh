#!/usr/bin/env bash
# Release evidence demo: builds the release example (examples/oadtool/firmware:
# an application linked with newlib's C library and an archive of its own,
# with a GNU ld map file) as a signed OAD image, writes its CycloneDX SBOM and
# a signed build attestation, and verifies the image with both and against
# the older image devices run now (--replaces). Then shows what fails: an
# image one byte changed, and an image that is no newer than the field's.
#
#   examples/oadtool/demo-release.sh BIN_DIR [OUT_DIR]
#
# BIN_DIR holds the built imagewright and oadtool; OUT_DIR (default:
# out/release at the top of the repository) receives the builds, the images
# and the evidence. The signing key lives in a temporary folder that is
# removed when the demo ends. The example's build outputs (its ELF, map and
# HEX files, and the older version's HEX) are committed beside its sources,
# so the demo needs no ARM compiler: examples/oadtool/firmware/build.sh makes
# the same files again with arm-none-eabi-gcc.
set -euo pipefail

if [ $# -lt 1 ]; then
  echo "usage: $0 BIN_DIR [OUT_DIR]" >&2
  exit 2
fi
BIN_DIR=$(cd "$1" && pwd)
HERE=$(cd "$(dirname "$0")" && pwd)
REPO=$(cd "$HERE/../.." && pwd)
OUT_DIR=${2:-$REPO/out/release}
IMAGEWRIGHT="$BIN_DIR/imagewright"
OADTOOL="$BIN_DIR/oadtool"

KEYS=$(mktemp -d)
trap 'rm -rf "$KEYS"' EXIT
rm -rf "$OUT_DIR"
mkdir -p "$OUT_DIR"
cd "$OUT_DIR"
# Reproducible: the images, the SBOM and the attestation are the same bytes
# on every run with the same key.
export SOURCE_DATE_EPOCH=1700000000

# Shows a command as it would be typed here, then runs it.
show() {
  echo "\$ $*" | sed "s|$KEYS/|KEYDIR/|g; s|$OUT_DIR/||g; s|$BIN_DIR/||g; s|$HERE/|examples/oadtool/|g"
}
run() {
  show "$@"
  "$@"
}

echo "== The release key (a key file here; a PKCS#11 URI or a signer program work the same)"
show "$OADTOOL" keygen -o "$KEYS/release.pem"
"$OADTOOL" keygen -o "$KEYS/release.pem" | sed 's/^/  signer info: /'
"$OADTOOL" pubkey "$KEYS/release.pem" -o release.pub.pem

echo
echo "== The version devices run now (softVer \"0101\"), built and signed earlier"
mkdir field
cp "$HERE/firmware/field.hex" field/firmware.hex
run "$IMAGEWRIGHT" iar field 1 -hex1 firmware.hex -hex2 firmware.hex -k "$KEYS/release.pem" -o field

echo
echo "== The release (softVer \"0102\"): linked with a map file, then signed"
echo "\$ examples/oadtool/firmware/build.sh build      # arm-none-eabi-gcc ... -Wl,-Map=firmware.map"
echo "  (its outputs are committed beside the example's sources; the demo takes them from there)"
mkdir build
cp "$HERE/firmware/firmware.elf" "$HERE/firmware/firmware.map" "$HERE/firmware/firmware.hex" \
  "$HERE/firmware/components.json" build/
run "$IMAGEWRIGHT" iar build 1 -hex1 firmware.hex -hex2 firmware.hex --sign-later -o sensor-node
run "$OADTOOL" sign build/sensor-node.bin --key "$KEYS/release.pem"

echo
echo "== Its SBOM: what the link put into the image, grouped by the components file"
run "$OADTOOL" sbom build/sensor-node.bin --map build/firmware.map --elf build/firmware.elf \
  --components build/components.json --version 1.2.0 -o sensor-node.cdx.json
python3 - sensor-node.cdx.json <<'PY'
import json, sys
bom = json.load(open(sys.argv[1]))
firmware = bom["metadata"]["component"]
print("  %s %s (%s), sha256 %s..." % (firmware["name"], firmware["version"], firmware["type"],
                                      firmware["hashes"][0]["content"][:16]))
for component in bom["components"]:
    members = [p["value"] for p in component.get("properties", []) if p["name"] == "oad:member"]
    scope = " [%s]" % component["scope"] if "scope" in component else ""
    print("    %-11s %-25s %-8s%s %s" % (component["type"], component["name"], component.get("version", ""), scope,
                                      " ".join(members)))
PY

echo
echo "== Its build provenance: a DSSE envelope of an in-toto SLSA statement, signed with the release key"
run "$OADTOOL" attest build/sensor-node.bin --key "$KEYS/release.pem" --sbom sensor-node.cdx.json \
  --material build/firmware.hex --material build/firmware.map --material build/components.json \
  -o sensor-node.intoto.json
python3 - sensor-node.intoto.json <<'PY'
import base64, json, sys
envelope = json.load(open(sys.argv[1]))
statement = json.loads(base64.b64decode(envelope["payload"]))
print("  keyid %s, predicateType %s" % (envelope["signatures"][0]["keyid"], statement["predicateType"]))
for subject in statement["subject"]:
    print("    subject %-22s sha256 %s..." % (subject["name"], subject["digest"]["sha256"][:16]))
for material in statement["predicate"]["buildDefinition"]["resolvedDependencies"]:
    print("    material %-21s sha256 %s..." % (material["name"], material["digest"]["sha256"][:16]))
PY

echo
echo "== The release gate: the signature, both pieces of evidence, and the field image it replaces"
gate=(verify build/sensor-node.bin --key release.pub.pem --require-signature
  --attestation sensor-node.intoto.json --sbom sensor-node.cdx.json --replaces field/field.bin)
show "$OADTOOL" "${gate[@]}"
"$OADTOOL" "${gate[@]}" | sed 's/^/  /'

echo
echo "== One changed byte: the image fails its evidence (exit status 1)"
cp build/sensor-node.bin changed.bin
printf '\x5a' | dd of=changed.bin bs=1 seek=$((0x200)) conv=notrunc 2>/dev/null
status=0
show "$OADTOOL" verify changed.bin --key release.pub.pem --attestation sensor-node.intoto.json \
  --sbom sensor-node.cdx.json
"$OADTOOL" verify changed.bin --key release.pub.pem --attestation sensor-node.intoto.json \
  --sbom sensor-node.cdx.json >verify.out 2>verify.err || status=$?
grep -E '^(attestation|sbom): ' verify.out | cut -c1-110 | sed 's/$/.../; s/^/  /'
echo "  exit status $status"
[ "$status" -eq 1 ] || { echo "unexpected exit status" >&2; exit 1; }

echo
echo "== The field image may not go back: the old image does not replace the new one"
status=0
show "$OADTOOL" verify field/field.bin --key release.pub.pem --replaces build/sensor-node.bin
"$OADTOOL" verify field/field.bin --key release.pub.pem --replaces build/sensor-node.bin >verify.out 2>verify.err ||
  status=$?
grep '^replaces: ' verify.out | sed 's/^/  /'
echo "  exit status $status"
[ "$status" -eq 1 ] || { echo "unexpected exit status" >&2; exit 1; }

echo
echo "Outputs are in $OUT_DIR"

#!/bin/sh
# Demo of sumstamp: stamps the CRCs into the bundled example ELF and builds a
# user record from the bundled text file.
#   examples/sumstamp/demo.sh BIN_DIR
set -eu
if [ $# -ne 1 ]; then
  echo "usage: $0 BIN_DIR" >&2
  exit 2
fi
bin=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "== sumstamp patch-image --elf firmware.elf -o firmware_crc.elf"
"$bin/sumstamp" patch-image --elf "$here/firmware.elf" -o firmware_crc.elf 2>&1
echo
echo "== bytes that changed (file offset, old byte, new byte; octal)"
cmp -l "$here/firmware.elf" firmware_crc.elf || true
echo
echo "== sumstamp generate-user-record --user-record-file user_record.txt"
"$bin/sumstamp" generate-user-record --user-record-file "$here/user_record.txt" -o user_record.bin 2>&1
hexdump -C user_record.bin

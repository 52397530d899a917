#!/bin/sh
# Demo of sumstamp: stamps the CRCs into the bundled example ELF and builds a
# user record from the bundled text file, then verifies both (and shows that
# the unstamped ELF fails verification).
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
echo
echo "== sumstamp verify-image --elf firmware_crc.elf"
"$bin/sumstamp" verify-image --elf firmware_crc.elf --quiet
echo
echo "== sumstamp verify-image --elf firmware.elf (not stamped: exit status 1)"
cp "$here/firmware.elf" firmware.elf
status=0
"$bin/sumstamp" verify-image --elf firmware.elf --quiet 2>&1 || status=$?
echo "exit status $status"
[ "$status" -eq 1 ] || { echo "unexpected exit status" >&2; exit 1; }
echo
echo "== sumstamp verify-user-record user_record.bin"
"$bin/sumstamp" verify-user-record user_record.bin

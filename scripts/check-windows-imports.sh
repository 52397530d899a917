#!/usr/bin/env bash
# Checks that each Windows program given imports none but the DLLs every
# Windows brings, as a statically linked program of the kit must:
#   scripts/check-windows-imports.sh build-windows/bin/imagewright.exe ...
set -euo pipefail

status=0
for exe in "$@"; do
  foreign=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' |
    grep -viE '^(kernel32|msvcrt|advapi32|crypt32|user32|ws2_32|bcrypt)\.dll$' || true)
  if [ -n "$foreign" ]; then
    echo "check-windows-imports: $exe imports $(echo "$foreign" | paste -sd ' '), which Windows does not bring" >&2
    status=1
  fi
done
exit $status

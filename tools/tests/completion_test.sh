#!/usr/bin/env bash
# Sources the generated bash completion scripts of the kit's programs and
# checks what they offer for a few command lines, as bash would ask when Tab
# is pressed at the end of the line. Unset variables are errors, as under
# "set -u" in a user's shell; a failing command inside a completion is not.
#   tools/tests/completion_test.sh COMPLETION_DIR
set -uo pipefail
completions=$(cd "$1" && pwd) || exit 1
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir -p project toolchain/bin && touch app.hex dump.bin firmware.elf || exit 1

for script in "$completions"/*; do
  # shellcheck source=/dev/null
  source "$script"
done

failures=0
# check "EXPECTED WORDS" COMMAND WORD...: completes the last word.
check() {
  local expected=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$(($# - 1))
  COMP_LINE="$*"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  "_$1_complete" "$1" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  local got want
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | paste -sd ' ')
  want=$(tr ' ' '\n' <<<"$expected" | sed '/^$/d' | sort | paste -sd ' ')
  if [[ $got == "$want" ]]; then
    echo "ok    [$*] -> $got"
  else
    echo "FAIL  [$*] -> '$got', expected '$want'"
    failures=$((failures + 1))
  fi
}

# Subcommands, then the options of the command chosen, long forms written out.
check "patch-image generate-user-record verify-image verify-user-record" sumstamp ""
check "-h --help --version" sumstamp -
check "--help --quiet --verbose --elf --output --symbol-prefix" sumstamp patch-image --
check "parse" tracedump p
check "--num_sched_rec" tracedump parse --num_s
# An exclusive set: once --quiet is given, neither it nor --verbose is offered.
check "--help --output --user-record-file" sumstamp generate-user-record --quiet --
# Values: file names for paths (also after an abbreviated option, after "="
# split off by bash or kept in the word), directories only for directories,
# nothing for a number, the suggested values of a positional.
check "firmware.elf" sumstamp patch-image --elf f
check "firmware.elf" sumstamp patch-image --el f
check "dump.bin" tracedump parse --mem_dump = d
check "--mem_dump=dump.bin" tracedump parse --mem_dump=d
check "project toolchain" ccfgcut --tc ""
check "" tracedump parse --num_sched_rec ""
check "iar zelo" imagewright ""
check "project toolchain" imagewright -o app iar ""
check "0 1 2 3 7" imagewright iar project ""
check "info verify prepare attach sign keygen pubkey sbom attest" oadtool ""
check "--help --key --require-signature --image-id --attestation --sbom --replaces --version-order --json" oadtool verify app.hex --
check "app.hex" oadtool verify --key a
check "--message-out" oadtool prepare app.hex --m
check "dump.bin" oadtool prepare app.hex --key app.hex --digest-out d
check "firmware.elf" oadtool attach --signature f
check "app.hex" oadtool keygen -o a
check "pem raw c signinfo" oadtool pubkey app.hex --format ""
check "--format=signinfo" oadtool pubkey --format=s
check "bytes le32" oadtool verify app.hex --replaces app.hex --version-order ""
# An optional value: a file name, or the next option.
check "app.hex" imagewright iar project 1 -hex2 a
check "--keyFile" imagewright iar project 1 -k --keyF

if ((failures > 0)); then
  echo "$failures completion checks failed"
  exit 1
fi
echo "all completion checks passed"

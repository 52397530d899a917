#!/bin/sh
# Runs tracedump on the bundled example dump and shows the JSON it writes.
# Usage: examples/tracedump/demo.sh BIN_DIR   (the build's bin directory)
set -eu
if [ $# -ne 1 ]; then
    echo "usage: $0 BIN_DIR" >&2
    exit 2
fi
bin_dir=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "\$ tracedump parse --mem_dump example_dump.bin --out_json example_dump.json"
"$bin_dir/tracedump" parse --mem_dump "$here/example_dump.bin" --out_json "$work/example_dump.json" 2>&1
echo
echo "example_dump.json:"
cat "$work/example_dump.json"
echo

#!/usr/bin/env bash
# Runs every benchmark of the kit side by side with the tools a firmware team
# would otherwise use, and prints the ratios. Inputs are generated in a
# scratch directory; nothing in the repo changes.
#   bench/run.sh [BIN_DIR]      (default: build/bin of the default preset)
set -euo pipefail
cd "$(dirname "$0")/.."
bin="${1:-$PWD/build/bin}"
if [ ! -x "$bin/imagewright" ]; then
  cmake --preset default >/dev/null && cmake --build --preset default >/dev/null
fi
# Benchmark helpers are not part of the default build.
if [ ! -x "$bin/sumstamp_phases" ] && [ "$bin" = "$PWD/build/bin" ]; then
  cmake --build --preset default --target sumstamp_phases >/dev/null
fi
if [ ! -x "$bin/memmap_convert" ] && [ "$bin" = "$PWD/build/bin" ]; then
  cmake --build --preset default --target memmap_convert >/dev/null
fi
echo "machine: $(uname -m), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ *//')"
for part in imagewright memmap oadtool oadtool_sbom tracedump tracedump_summarize tracedump_summarize_depth sumstamp; do
  if [ -f "bench/$part.sh" ]; then
    echo
    echo "################ $part"
    bash "bench/$part.sh" "$bin"
  fi
done

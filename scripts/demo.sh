#!/usr/bin/env bash
# Installs the dependencies, builds the kit and runs every program on the
# bundled examples under examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default
bin="$PWD/build/bin"
for demo in examples/imagewright/demo.sh examples/imagewright/demo-signed.sh \
            examples/tracedump/demo.sh examples/sumstamp/demo.sh examples/ccfgcut/demo.sh \
            examples/oadtool/demo-token.sh examples/oadtool/demo-release.sh; do
  if [ "$demo" = examples/oadtool/demo-token.sh ] && ! command -v softhsm2-util >/dev/null; then
    continue  # the token demo needs SoftHSM2
  fi
  if [ "$demo" = examples/oadtool/demo-release.sh ] && ! command -v arm-none-eabi-gcc >/dev/null; then
    continue  # the release demo links the example firmware
  fi
  if [ -f "$demo" ]; then
    echo
    echo "################ $demo"
    bash "$demo" "$bin"
  fi
done

# tracedump for a person: the example dump as tables, and its HTML report
# (kept, to open in a browser).
echo
echo "################ tracedump show"
mkdir -p build/demo
echo "\$ tracedump show --mem_dump example_dump.bin --out_html build/demo/tracedump-report.html"
"$bin/tracedump" show --mem_dump examples/tracedump/example_dump.bin --out_html build/demo/tracedump-report.html
echo
echo "HTML report: $PWD/build/demo/tracedump-report.html"

#!/usr/bin/env bash
# Installs what building and running the programs needs (the demo profile of
# scripts/install-deps.sh), builds the programs alone into build/bin (the demo
# preset: the same build as default, without the tests) and runs every
# program on the bundled examples under examples/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh demo
cmake --preset demo >/dev/null
cmake --build --preset demo
bin="$PWD/build/bin"
for demo in examples/imagewright/demo.sh examples/imagewright/demo-signed.sh \
            examples/tracedump/demo.sh examples/sumstamp/demo.sh examples/ccfgcut/demo.sh \
            examples/oadtool/demo-token.sh examples/oadtool/demo-release.sh; do
  if [ "$demo" = examples/oadtool/demo-token.sh ] && ! command -v softhsm2-util >/dev/null; then
    echo
    echo "################ $demo skipped: it needs SoftHSM2 (scripts/install-deps.sh demo installs it)"
    continue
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

#!/usr/bin/env bash
# Writes docs/report.png: the report of the example package with its example run, tile 63's
# memory map zoomed in, as headless Chromium draws it at 1200 x 1400. Run after a build.
set -euo pipefail
cd "$(dirname "$0")/.."
example=examples/example.kivpkg run=examples/example.profile
[[ -f $example ]] || build/write_example "$example"
[[ -f $run ]] || build/write_example_profile "$example" "$run"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
build/kivpkg report --samples "$run" --clock-mhz 1330 "$example" -o "$scratch/report.html"
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$scratch/profile" \
  --window-size=1200,1400 --virtual-time-budget=3000 --screenshot="$scratch/report.png" \
  "file://$scratch/report.html#tile=63&zoom" 2>/dev/null
mv "$scratch/report.png" docs/report.png

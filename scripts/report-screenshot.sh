#!/usr/bin/env bash
# Writes docs/report.png: the report of the example package with its example run, as headless
# Chromium draws it 1200 pixels wide, in two views one above the other: the top of the page with
# tile 63's memory map zoomed in (1200 x 1760), then the page opened at its "Profile run"
# section (1200 x 1100). Run after a build.
set -euo pipefail
cd "$(dirname "$0")/.."
example=examples/example.kivpkg run=examples/example.profile
[[ -f $example ]] || build/write_example "$example"
[[ -f $run ]] || build/write_example_profile "$example" "$run"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
build/kivpkg report --samples "$run" --clock-mhz 1330 "$example" -o "$scratch/report.html"
# One window cannot hold both views: the page between them is as tall as the two together.
cat > "$scratch/views.html" <<'HTML'
<!doctype html>
<style>
  body { margin: 0; background: #17212b; }
  iframe { display: block; width: 1200px; border: 0; }
</style>
<iframe src="report.html#tile=63&zoom" height="1760" scrolling="no"></iframe>
<iframe src="report.html#profile-run" height="1100" scrolling="no" style="margin-top: 6px"></iframe>
HTML
chromium --headless --no-sandbox --disable-gpu --hide-scrollbars --user-data-dir="$scratch/profile" \
  --window-size=1200,2866 --virtual-time-budget=3000 --screenshot="$scratch/report.png" \
  "file://$scratch/views.html" 2>/dev/null
mv "$scratch/report.png" docs/report.png

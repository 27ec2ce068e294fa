#!/usr/bin/env bash
# Times `kivpkg report` and `kivpkg trace` on the records workload (best of 5 runs, wall clock,
# page cache warm), prints the sizes of what they write, and loads the report in headless
# Chromium 3 times: the page records on <html> how many milliseconds after the start of
# navigation it was drawn (data-drawn-ms) and what each part took (data-timings).
# Usage: bench/report_timing.sh [KIVPKG]   (default: the kivpkg of build/)
set -euo pipefail
cd "$(dirname "$0")/.."
kivpkg=${1:-$(find build -maxdepth 3 -name kivpkg -type f -perm -u+x | head -n1)}
workload=bench/workloads/records.kivpkg
[[ -x "$kivpkg" ]] || { echo "no kivpkg built; build the target kivpkg first" >&2; exit 1; }
[[ -f "$workload" ]] || { echo "no $workload; bench/run.sh writes the workloads" >&2; exit 1; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

best_of_5() {  # prints the best wall time in ms of the command
  local best=999999 start end ms
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    "$@" 2>/dev/null
    end=$(date +%s%N)
    ms=$(((end - start) / 1000000))
    ((ms < best)) && best=$ms
  done
  echo "$best"
}

cat "$workload" >/dev/null  # warm the page cache
echo "kivpkg report: $(best_of_5 "$kivpkg" report "$workload" -o "$out/report.html") ms," \
     "$(stat -c %s "$out/report.html") bytes"
echo "kivpkg trace:  $(best_of_5 "$kivpkg" trace "$workload" -o "$out/trace.json") ms," \
     "$(stat -c %s "$out/trace.json") bytes"

browser=$(command -v chromium || command -v chromium-browser || true)
[[ -n "$browser" ]] || { echo "no chromium: page load not measured"; exit 0; }
for run in 1 2 3; do
  "$browser" --headless --no-sandbox --disable-gpu --disable-quic --no-first-run \
    --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$out/profile$run" --dump-dom "file://$out/report.html" 2>/dev/null \
    >"$out/dom$run.html" || true
  tag=$(grep -o '<html[^>]*>' "$out/dom$run.html" | head -n1)
  drawn=$(sed -n 's/.*data-drawn-ms="\([0-9]*\)".*/\1/p' <<<"$tag")
  parts=$(sed -n 's/.*data-timings="\([^"]*\)".*/\1/p' <<<"$tag")
  echo "page load $run: drawn ${drawn:-?} ms after navigation start ($parts)"
done

#!/usr/bin/env bash
# Times `kivpkg report` and `kivpkg trace` on the records workload (best of 5 runs, wall clock
# and CPU, page cache warm), prints the sizes of what they write, and loads the report in headless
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

# Prints the best wall time and the best CPU time (user + system) of 5 runs of the command, in
# ms: on a machine shared with other work the CPU time is the steadier figure.
best_of_5() {
  local times
  times=$(for _ in 1 2 3 4 5; do
    /usr/bin/time -f '%e %U %S' "$@" 2>&1 >/dev/null | tail -n1
  done)
  awk '{ real = $1 * 1000; cpu = ($2 + $3) * 1000
         if (NR == 1 || real < best_real) best_real = real
         if (NR == 1 || cpu < best_cpu) best_cpu = cpu }
       END { printf "%d ms wall, %d ms CPU", best_real, best_cpu }' <<<"$times"
}

cat "$workload" >/dev/null  # warm the page cache
echo "kivpkg report: $(best_of_5 "$kivpkg" report "$workload" -o "$out/report.html")," \
     "$(stat -c %s "$out/report.html") bytes"
echo "kivpkg trace:  $(best_of_5 "$kivpkg" trace "$workload" -o "$out/trace.json")," \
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

# What the page itself costs in CPU: a browser run on it less a run on an empty page.
echo '<!doctype html><title>empty</title>' >"$out/empty.html"
browser_cpu() {
  /usr/bin/time -f '%U %S' "$browser" --headless --no-sandbox --disable-gpu --disable-quic \
    --no-first-run --disable-background-networking --disable-component-update --disable-sync \
    --user-data-dir="$out/cpu-profile-$2" --window-size=1280,1000 \
    --screenshot="$out/$2.png" "file://$out/$1" 2>&1 >/dev/null | tail -n1 \
    | awk '{ printf "%d", ($1 + $2) * 1000 }'
}
empty=$(browser_cpu empty.html empty)
page=$(browser_cpu report.html report)
echo "page CPU: $((page - empty)) ms (browser with the report $page ms, with an empty page $empty ms)"

#!/usr/bin/env bash
# bench/size.sh [RUNS]: kivpkg size against kivpkg validate on the records workload, whole fresh
# processes, output to /dev/null: median wall and CPU time (user + system) of RUNS runs after a
# warm-up, and the largest peak RSS, for `validate`, `size` (the default table), `size --json`
# and `size --baseline` (the workload against itself: two reads, two attributions and the diff).
# Builds Release (-O2) into build-bench/ (BUILD=dir for another build made with
# -DKIV_PACKAGE_BUILD_BENCH=ON); the workload comes from make_workloads, as for bench/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD:-build-bench}
if [[ -z "${BUILD:-}" ]]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DKIV_PACKAGE_BUILD_BENCH=ON -DKIV_PACKAGE_BUILD_TESTS=OFF >/dev/null
fi
cmake --build "$build" -j2 --target kivpkg make_workloads >/dev/null
[[ -f bench/workloads/records.kivpkg ]] || "$build/bench/make_workloads" records

/usr/bin/python3 - "$build/kivpkg" "${1:-5}" <<'PY'
import subprocess, sys
sys.path.insert(0, "bench")
from process_timing import measure
kivpkg, runs = sys.argv[1], int(sys.argv[2])
path = "bench/workloads/records.kivpkg"

print("load average", " ".join(open("/proc/loadavg").read().split()[:3]))
print(f"{'command':28} {'wall':>9} {'CPU':>9} {'peak RSS':>11}   x validate (wall, CPU, RSS)")
base = measure([kivpkg, "validate", "-j", "1", path], runs)
for label, args in (("validate", None), ("size", [path]), ("size --json", ["--json", path]),
                    ("size --baseline (itself)", [path, "--baseline", path])):
    wall, cpu, rss = base if args is None else measure([kivpkg, "size", *args], runs)
    print(f"{label:28} {wall * 1e3:6.0f} ms {cpu * 1e3:6.0f} ms {rss:7.1f} MiB   "
          f"{wall / base[0]:5.2f}x {cpu / base[1]:5.2f}x {rss / base[2]:5.2f}x")
PY

#!/usr/bin/env bash
# bench/size.sh [RUNS]: kivpkg size against kivpkg validate on the records workload, whole fresh
# processes, output to /dev/null: median wall and CPU time (user + system) of RUNS runs after a
# warm-up, the commands taking turns, and the largest peak RSS, for `validate`, `size` (the
# default table), `size --json` and `size --baseline` (the workload against itself: two reads,
# two attributions and the diff).
# Builds Release (-O2) into build-bench/ (BUILD=dir for another build made with
# -DKIV_PACKAGE_BUILD_BENCH=ON); the workload comes from make_workloads, as for bench/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_build.sh
bench_build kivpkg make_workloads
[[ -f bench/workloads/records.kivpkg ]] || "$build/bench/make_workloads" records

/usr/bin/python3 - "$build/kivpkg" "${1:-5}" <<'PY'
import statistics, sys
sys.path.insert(0, "bench")
from process_timing import once
kivpkg, runs = sys.argv[1], int(sys.argv[2])
path = "bench/workloads/records.kivpkg"
commands = {
    "validate": [kivpkg, "validate", "-j", "1", path],
    "size": [kivpkg, "size", path],
    "size --json": [kivpkg, "size", "--json", path],
    "size --baseline (itself)": [kivpkg, "size", path, "--baseline", path],
}

# Runs alternate between the commands, so a change in the machine's load falls on all of them.
print("load average", " ".join(open("/proc/loadavg").read().split()[:3]))
for args in commands.values(): once(args)
samples = {label: [] for label in commands}
for _ in range(runs):
    for label, args in commands.items(): samples[label].append(once(args))
print(f"{'command':28} {'wall':>9} {'CPU':>9} {'peak RSS':>11}   x validate (wall, CPU, RSS)")
figures = {label: (statistics.median(s[0] for s in runs_), statistics.median(s[1] for s in runs_),
                   max(s[2] for s in runs_)) for label, runs_ in samples.items()}
base = figures["validate"]
for label, (wall, cpu, rss) in figures.items():
    print(f"{label:28} {wall * 1e3:6.0f} ms {cpu * 1e3:6.0f} ms {rss:7.1f} MiB   "
          f"{wall / base[0]:5.2f}x {cpu / base[1]:5.2f}x {rss / base[2]:5.2f}x")
print("load average", " ".join(open("/proc/loadavg").read().split()[:3]))
PY

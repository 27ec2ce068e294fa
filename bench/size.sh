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
import os, statistics, subprocess, sys, time
kivpkg, runs = sys.argv[1], int(sys.argv[2])
path = "bench/workloads/records.kivpkg"

def once(args):
    """Wall seconds, CPU seconds (user + system) and peak RSS (MiB) of one process."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as sink:
        child = subprocess.Popen(args, stdout=sink)
        _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{args} failed with {status}")
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024

def measure(args):
    once(args)  # warm-up: page cache
    samples = [once(args) for _ in range(runs)]
    return (statistics.median(s[0] for s in samples), statistics.median(s[1] for s in samples),
            max(s[2] for s in samples))

print("load average", " ".join(open("/proc/loadavg").read().split()[:3]))
print(f"{'command':28} {'wall':>9} {'CPU':>9} {'peak RSS':>11}   x validate (wall, CPU, RSS)")
base = measure([kivpkg, "validate", "-j", "1", path])
for label, args in (("validate", None), ("size", [path]), ("size --json", ["--json", path]),
                    ("size --baseline (itself)", [path, "--baseline", path])):
    wall, cpu, rss = base if args is None else measure([kivpkg, "size", *args])
    print(f"{label:28} {wall * 1e3:6.0f} ms {cpu * 1e3:6.0f} ms {rss:7.1f} MiB   "
          f"{wall / base[0]:5.2f}x {cpu / base[1]:5.2f}x {rss / base[2]:5.2f}x")
PY

#!/usr/bin/env bash
# bench/lint.sh [RUNS]: kivpkg lint against kivpkg validate on both workloads, whole processes:
# median wall time and peak resident memory of each command, output to /dev/null, and the
# number of findings. `images` has few findings (23,552), `records` over a million (1,020,000:
# its bindings are dealt to the tiles so that slices of different bindings share tile bytes).
# Then lint_bench (Google Benchmark): the same in one process, each finding built but not printed.
# Builds Release (-O2) into build-bench/ (BUILD=dir for another build made with
# -DKIV_PACKAGE_BUILD_BENCH=ON); the workloads come from make_workloads, as for bench/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_build.sh
bench_build kivpkg lint_bench make_workloads
[[ -f bench/workloads/records.kivpkg && -f bench/workloads/images.kivpkg ]] || "$build/bench/make_workloads"

/usr/bin/python3 - "$build/kivpkg" "${1:-5}" <<'PY'
import subprocess, sys
sys.path.insert(0, "bench")
from process_timing import measure
kivpkg, runs = sys.argv[1], int(sys.argv[2])

print("load average", " ".join(open("/proc/loadavg").read().split()[:3]))
print(f"{'workload':9} {'command':28} {'wall':>9} {'CPU':>9} {'peak RSS':>11}   x validate (wall, CPU, RSS)")
for workload in ("images", "records"):
    path = f"bench/workloads/{workload}.kivpkg"
    findings = subprocess.run([kivpkg, "lint", "-j", "1", "--max-findings", "1", path],
                              stdout=subprocess.PIPE, text=True).stdout.splitlines()[-1]
    print(f"{workload}: {findings}")
    base = measure([kivpkg, "validate", "-j", "1", path], runs, ok=(0, 1))
    for label, extra in (("validate", None), ("lint", []), ("lint --max-findings 0", ["--max-findings", "0"]),
                         ("lint --json", ["--json"])):
        wall, cpu, rss = base if extra is None else measure([kivpkg, "lint", "-j", "1", *extra, path], runs, ok=(0, 1))
        print(f"{workload:9} {label:28} {wall * 1e3:6.0f} ms {cpu * 1e3:6.0f} ms {rss:7.1f} MiB   "
              f"{wall / base[0]:5.2f}x {cpu / base[1]:5.2f}x {rss / base[2]:5.2f}x")
PY
echo
"$build/bench/lint_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

#!/usr/bin/env bash
# bench/fresh_process.sh [RUNS]: whole processes, as people run the tools (default 7 runs).
#   images:  inspect_host against `baseline_once file`, which only reads the file into a
#            huge-page buffer.
#   records: inspect_host against `baseline_once traversal`, which reads it so and runs Cap'n
#            Proto's traversal of the message.
# BASELINE=path/to/inspect_host adds another build of the tool to the records runs (for instance
# one from before a change), once as it is and once with glibc's malloc asked for transparent huge
# pages (GLIBC_TUNABLES=glibc.malloc.hugetlb=1; this tunable does nothing for a tool that brings
# its own allocator).
# Each program runs once as a warm-up (page cache), then RUNS times, the programs of a workload
# alternating, each run a fresh process. Prints medians of wall time, CPU time (user + system,
# steadier than wall time on a busy machine) and peak resident memory (getrusage of the child),
# and the ratios. Builds like bench/run.sh (Release, -O2) in build-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-7}
source bench/bench_build.sh
bench_build make_workloads inspect_host baseline_once

[[ -f bench/workloads/images.kivpkg && -f bench/workloads/records.kivpkg ]] ||
  "$build/bench/make_workloads"

/usr/bin/python3 - "$build" "$runs" "${BASELINE:-}" <<'PY'
import os, statistics, subprocess, sys, time

build, runs, other = sys.argv[1], int(sys.argv[2]), sys.argv[3]
tool, baseline = f"{build}/inspect_host", f"{build}/bench/baseline_once"
huge_malloc = dict(os.environ, GLIBC_TUNABLES="glibc.malloc.hugetlb=1")
others = {"baseline inspect_host": ([other], None),
          "baseline, huge-page glibc malloc": ([other], huge_malloc)} if other else {}

def run(argv, env=None):
    """One fresh process: wall seconds, CPU seconds, peak resident MiB."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if status != 0:
        sys.exit(f"{' '.join(argv)} failed with status {status}")
    return wall, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024

def load(): return " ".join(open("/proc/loadavg").read().split()[:3])

print(f"fresh processes, {runs} alternating runs each after a warm-up; load average {load()}")
for workload, programs, targets in (
        ("images", {"inspect_host": ([tool], None), "file": ([baseline, "file"], None)},
         (1.2, 1.1)),
        ("records", {"inspect_host": ([tool], None), "traversal": ([baseline, "traversal"], None),
                     **others},
         (4, 2.5))):
    path = f"bench/workloads/{workload}.kivpkg"
    mib = os.path.getsize(path) / 2**20
    for argv, env in programs.values(): run(argv + [path], env)
    results = {name: [] for name in programs}
    for _ in range(runs):
        for name, (argv, env) in programs.items(): results[name].append(run(argv + [path], env))
    med = {name: [statistics.median(r[k] for r in rs) for k in range(3)]
           for name, rs in results.items()}
    base_name = list(programs)[1]
    base = med[base_name]
    print(f"{workload}: file {mib:.1f} MiB; targets: time at most {targets[0]}x {base_name}, "
          f"peak at most {targets[1]}x the file")
    for name, (wall, cpu, peak) in med.items():
        print(f"  {name:32} wall {wall * 1000:6.0f} ms ({wall / base[0]:5.2f}x)  "
              f"cpu {cpu * 1000:6.0f} ms ({cpu / base[1]:5.2f}x)  "
              f"peak {peak:7.1f} MiB ({peak / mib:.3f}x file)")
    print(f"  wall times of the runs (ms): " + "; ".join(
        f"{name} " + " ".join(f"{r[0] * 1000:.0f}" for r in rs) for name, rs in results.items()))
print(f"load average at the end {load()}")
PY

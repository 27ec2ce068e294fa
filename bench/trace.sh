#!/usr/bin/env bash
# bench/trace.sh [RUNS]: kivpkg trace in both formats on the records workload, planned (its plans
# at 1330 MHz) and measured (a run of its 294,400 steps, the buffer written here as
# bench/workloads/records.profile), against kivpkg profile on the same run: the bytes of each
# trace, and the median wall and CPU time (user + system) of RUNS runs after a warm-up and the
# largest peak RSS of each command, whole fresh processes writing to a file.
# Builds Release (-O2) into build-bench/ (BUILD=dir for another build made with
# -DKIV_PACKAGE_BUILD_BENCH=ON); the workload comes from make_workloads, as for bench/run.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_build.sh
bench_build kivpkg make_workloads
[[ -f bench/workloads/records.kivpkg ]] || "$build/bench/make_workloads" records
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

/usr/bin/python3 - "$build/kivpkg" "${1:-5}" "$out" <<'PY'
import os, struct, sys
sys.path.insert(0, "bench")
from process_timing import measure
kivpkg, runs, out = sys.argv[1], int(sys.argv[2]), sys.argv[3]
package, buffer = "bench/workloads/records.kivpkg", "bench/workloads/records.profile"
TILES, STEPS = 1472, 200  # the records workload's plans (bench/workloads.hpp)

# A finished run of every plan: each tile starts a little after the one before, and each step
# lasts 300 to 1,399 cycles (a fixed pattern), every counter set.
if not os.path.exists(buffer):
    counters = []
    for t in range(TILES):
        cycle = 1_000_000 + 37 * t
        for s in range(STEPS + 1):
            counters.append(cycle)
            cycle += 300 + (t * 7919 + s * 104729) % 1100
    with open(buffer + ".part", "wb") as f:
        f.write(struct.pack(f"<{len(counters)}Q", *counters))
    os.replace(buffer + ".part", buffer)

print("load average", " ".join(open("/proc/loadavg").read().split()[:3]))
profile = measure([kivpkg, "profile", "--clock-mhz", "1330", package, buffer], runs)
print(f"{'command':34} {'wall':>9} {'CPU':>9} {'peak RSS':>11} {'bytes':>13}   x profile's RSS")
print(f"{'profile (the run)':34} {profile[0] * 1e3:6.0f} ms {profile[1] * 1e3:6.0f} ms {profile[2]:7.1f} MiB")
for label, extra in (("planned", []), ("measured", ["--samples", buffer])):
    sizes, times = {}, {}
    for name in ("trace.json", "trace.pftrace"):
        path = os.path.join(out, name)
        wall, cpu, rss = measure([kivpkg, "trace", "--clock-mhz", "1330", *extra, package, "-o", path], runs)
        sizes[name], times[name] = os.path.getsize(path), (wall, cpu)
        os.remove(path)
        print(f"{label + ' ' + name:34} {wall * 1e3:6.0f} ms {cpu * 1e3:6.0f} ms {rss:7.1f} MiB "
              f"{sizes[name]:13,}   {rss / profile[2]:5.2f}x")
    print(f"{label}: protobuf / JSON: {sizes['trace.pftrace'] / sizes['trace.json']:.3f} of the bytes, "
          f"{times['trace.pftrace'][0] / times['trace.json'][0]:.2f}x the wall time, "
          f"{times['trace.pftrace'][1] / times['trace.json'][1]:.2f}x the CPU time")
PY

#!/usr/bin/env bash
# bench/kivpkg.sh: kivpkg's figures on the records workload.
#  - kivpkg_bench (Google Benchmark): the dump phase alone, JSON and text, in MB of output per
#    second into a sink that only counts; and digest_bench, the dumps' SHA-256 and base64
#    against libcrypto's.
#  - dump --json: MB of JSON per second of the whole command (read included), standard output
#    going to /dev/null; median of a few runs.
#  - validate -j 2 over 20 copies of the workload against 20 sequential inspect_host runs, of
#    this build or of the one BASELINE=path/to/inspect_host names (for instance one from before
#    a change).
# Builds Release (-O2) into build-bench/; the workloads come from bench/run.sh (make_workloads).
set -euo pipefail
cd "$(dirname "$0")/.."
source bench/bench_build.sh
bench_build kivpkg kivpkg_bench digest_bench inspect_host make_workloads
[[ -f bench/workloads/records.kivpkg && -f bench/workloads/images.kivpkg ]] || "$build/bench/make_workloads"

"$build/bench/kivpkg_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
"$build/bench/digest_bench" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
echo

copies=$(mktemp -d)
trap 'rm -rf "$copies"' EXIT
# Links, not copies: both sides read the same 20 files, all from the page cache after the warm-up.
for i in $(seq -w 1 20); do ln -s "$PWD/bench/workloads/records.kivpkg" "$copies/records_$i.kivpkg"; done

/usr/bin/python3 - "$build" "$copies" "${RUNS:-5}" "${BASELINE:-}" <<'PY'
import os, resource, statistics, subprocess, sys, time
build, copies, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
kivpkg, inspect = f"{build}/kivpkg", sys.argv[4] or f"{build}/inspect_host"
records = "bench/workloads/records.kivpkg"
packages = sorted(os.path.join(copies, f) for f in os.listdir(copies))

def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime

def timed(action):
    """Median and best wall time, and median CPU time (user + system of the children)."""
    action()  # warm-up: page cache, and the first touch of freed memory
    times, cpus = [], []
    for _ in range(runs):
        start, cpu = time.perf_counter(), children_cpu()
        action()
        times.append(time.perf_counter() - start)
        cpus.append(children_cpu() - cpu)
    return statistics.median(times), min(times), statistics.median(cpus)

def run(args, out=subprocess.DEVNULL):
    subprocess.run(args, stdout=out, check=True)

def load(): return " ".join(open("/proc/loadavg").read().split()[:3])

print(f"load average {load()}")
json_bytes = len(subprocess.run([kivpkg, "dump", "--json", records], stdout=subprocess.PIPE,
                                check=True).stdout)
dump, dump_min, dump_cpu = timed(lambda: run([kivpkg, "dump", "--json", records]))
print(f"dump --json records: {json_bytes / 1e6:.1f} MB of JSON in {dump * 1e3:.0f} ms (median; "
      f"best {dump_min * 1e3:.0f} ms) -> {json_bytes / 1e6 / dump:.0f} MB/s "
      f"(best {json_bytes / 1e6 / dump_min:.0f} MB/s); CPU {dump_cpu * 1e3:.0f} ms -> "
      f"{json_bytes / 1e6 / dump_cpu:.0f} MB per CPU-second")

def validate():
    out = subprocess.run([kivpkg, "validate", "-j", "2", copies], stdout=subprocess.PIPE, check=True).stdout
    assert out.endswith(b"20 passed, 0 failed\n"), out
def inspect_all():
    for p in packages:
        run([inspect, p])
v, v_min, v_cpu = timed(validate)
i, i_min, i_cpu = timed(inspect_all)
print(f"validate -j 2, 20 copies: {v * 1e3:.0f} ms (best {v_min * 1e3:.0f} ms, CPU {v_cpu * 1e3:.0f} ms); "
      f"20 x {inspect}: {i * 1e3:.0f} ms (best {i_min * 1e3:.0f} ms, CPU {i_cpu * 1e3:.0f} ms) "
      f"-> {v / i:.2f}x (best against best {v_min / i_min:.2f}x, CPU {v_cpu / i_cpu:.2f}x)")
print(f"load average at the end {load()}")
PY

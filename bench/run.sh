#!/usr/bin/env bash
# bench/run.sh: builds the benchmarks (Release, -O2), writes the workloads if they are missing,
# runs every benchmark once and the peak-memory reads, and prints the ratios of bench/README.md.
# Needs about 2 GiB of disk for the workloads and 2 GiB of memory; run it on a quiet machine.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DKIV_PACKAGE_BUILD_BENCH=ON -DKIV_PACKAGE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target make_workloads read_bench read_once ops_bench profile_bench triage_bench

[[ -f bench/workloads/images.kivpkg && -f bench/workloads/records.kivpkg ]] ||
  "$build/bench/make_workloads"

out="$build/bench/results.json"
"$build/bench/read_bench" --benchmark_out="$out" --benchmark_out_format=json "$@"
echo
ops_out="$build/bench/ops_results.json"
"$build/bench/ops_bench" --benchmark_out="$ops_out" --benchmark_out_format=json
echo
echo "peak memory, one read per process:"
for w in images records; do
  printf '%-8s ' "$w"
  "$build/bench/read_once" "bench/workloads/$w.kivpkg"
done
echo
python3 - "$out" <<'PY'
import json, sys
runs = {b["name"].split("/min_time")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def ms(name): return runs[name]["real_time"]
for w in ("images", "records"):
    read = ms(f"read/{w}")
    print(f"{w}: read {read:.1f} ms; floor (huge pages) {ms(f'floor_hugepages/{w}'):.1f} ms -> "
          f"{read / ms(f'floor_hugepages/{w}'):.2f}x; malloc floor {ms(f'floor_malloc/{w}'):.1f} ms -> "
          f"{read / ms(f'floor_malloc/{w}'):.2f}x; capnp traversal {ms(f'capnp_traversal/{w}'):.1f} ms -> "
          f"{read / ms(f'capnp_traversal/{w}'):.2f}x; "
          f"{runs[f'read/{w}']['bytes_per_second'] / 2**30:.2f} GiB/s, "
          f"{runs[f'read/{w}']['records_per_second'] / 1e6:.2f} M records/s")
PY
python3 - "$ops_out" <<'PY'
import json, sys
runs = {b["name"].split("/min_time")[0]: b for b in json.load(open(sys.argv[1]))["benchmarks"]}
def ms(name): return runs[name]["real_time"]
print(f"images: assemble_into {ms('assemble_into/images'):.1f} ms, memcpy {ms('memcpy/images'):.1f} ms "
      f"-> {ms('assemble_into/images') / ms('memcpy/images'):.2f}x; "
      f"assemble (a vector per tile) {ms('assemble/images'):.1f} ms")
for layout in ("program", "random"):
    run = runs[f"locate/{layout}"]
    print(f"locate/{layout}: {run['items_per_second'] / 1e6:.2f} M look-ups/s, "
          f"{run['found_per_look_up']:.2f} hits per look-up")
PY

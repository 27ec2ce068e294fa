#!/usr/bin/env bash
# Builds what the example needs (the tools, the example writers and the Python module, not the
# test suites), writes the example package, its example profile runs and the tile memory
# the first run left if they are missing (or older than the programs that write them) and runs
# inspect_host on the package. Standard output carries only inspect_host's listing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build -j"$(nproc)" --target kivpkg inspect_host write_example write_example_profile \
  write_example_memory _kiv_package >/dev/null
example=examples/example.kivpkg
if [[ ! -f $example || build/write_example -nt $example ]]; then
  build/write_example "$example"
fi
# The same package as a compiler that got it wrong: two segments of tile 0 overlap.
broken=examples/broken.kivpkg
if [[ ! -f $broken || build/write_example -nt $broken ]]; then
  build/write_example --broken "$broken"
fi
# The next compilation of the example, where one weight and one tile's code grew, for kivpkg size
# --baseline.
grown=examples/example-grown.kivpkg
if [[ ! -f $grown || build/write_example -nt $grown ]]; then
  build/write_example --grown "$grown"
fi
# A plausible run of the example's profile plans, for kivpkg profile and trace --samples.
run=examples/example.profile
if [[ ! -f $run || build/write_example_profile -nt $run || $example -nt $run ]]; then
  build/write_example_profile "$example" "$run"
fi
# Two more runs of the same compilation, and three of one whose "conv1" is a fifth slower, for
# kivpkg profile --baseline: three runs a side tell a change from the runs' own spread.
write_run() {  # PATH RUN [OPERATION PERCENT]
  if [[ ! -f $1 || build/write_example_profile -nt $1 || $example -nt $1 ]]; then
    build/write_example_profile "$example" "$@"
  fi
}
write_run examples/example-1b.profile 1
write_run examples/example-1c.profile 2
write_run examples/example-2.profile 3 conv1 20
write_run examples/example-2b.profile 4 conv1 20
write_run examples/example-2c.profile 5 conv1 20
# The tile memory that run left behind, for kivpkg triage: three tiles faulted, the last one hangs.
memory=examples/example.memory
if [[ ! -d $memory || build/write_example_memory -nt $memory || $example -nt $memory ]]; then
  build/write_example_memory "$example" "$memory"
fi
exec build/inspect_host "$example"

#!/usr/bin/env bash
# Builds everything, writes the example package if it is missing (or older than the program that
# writes it) and runs inspect_host on it. Standard output carries only inspect_host's listing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >&2
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE=/usr/bin/python3 >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
example=examples/example.kivpkg
if [[ ! -f $example || build/write_example -nt $example ]]; then
  build/write_example "$example"
fi
exec build/inspect_host "$example"

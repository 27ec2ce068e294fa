#!/usr/bin/env bash
# Builds everything and runs inspect_host on the bundled example package.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" >/dev/null
if [[ -x build/inspect_host ]]; then
  if [[ ! -f examples/example.kivpkg ]]; then
    build/write_example examples/example.kivpkg
  fi
  exec build/inspect_host examples/example.kivpkg
fi
echo "kiv_package library built in build/ (the inspect_host command is not there yet)"

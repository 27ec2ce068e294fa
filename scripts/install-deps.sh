#!/usr/bin/env bash
# Installs what building and testing need, only where it is missing (Debian, run as root).
set -euo pipefail
packages=(capnproto libcapnp-dev cmake g++ make pkg-config libgtest-dev libbenchmark-dev
          pybind11-dev python3-dev python3-pytest python3-numpy mypy
          python3-venv python3-pip python3-setuptools python3-wheel  # pip install . and the wheel
          libcli11-dev libfmt-dev rapidjson-dev libssl-dev
          libmimalloc-dev  # the tools' heap, on transparent huge pages
          jq  # the README's repair of a broken package is tested as shown
          protobuf-compiler  # protoc: only the trace tests use it, to decode protobuf traces
          chromium)  # chromium: the report page is tested in a headless browser
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# node and npm: traces are loaded in a trace viewer's own importer (tests/speedscope). A node
# that brings its own npm (as NodeSource's package does) serves as well as Debian's two.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  missing+=(nodejs npm)
fi
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi

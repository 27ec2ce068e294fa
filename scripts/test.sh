#!/usr/bin/env bash
# Builds the library, tools and tests, and runs every test; then builds the same tests with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs them again.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs="$(nproc)"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# Hostile input is this library's daily bread: every test also runs where an out-of-bounds read,
# a leak or undefined behaviour ends the run instead of passing unnoticed.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

#!/usr/bin/env bash
# fuzz/run.sh SECONDS [libFuzzer options...]: builds the fuzz target with clang and the
# sanitizers, writes the seed packages, and fuzzes Application::read for SECONDS seconds.
# New inputs go to fuzz/corpus-work/, findings to fuzz/findings/ (both ignored by git).
set -euo pipefail
seconds="${1:?usage: fuzz/run.sh SECONDS [libFuzzer options...]}"
shift
cd "$(dirname "$0")/.."

# clang 16: the first Debian clang that can compile libstdc++ 12's <expected> (see
# fuzz/CMakeLists.txt); its libFuzzer runtime comes with libclang-rt-16-dev.
if ! command -v clang++-16 >/dev/null || ! dpkg-query -W libclang-rt-16-dev >/dev/null 2>&1; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang-16 libclang-rt-16-dev >/dev/null
fi

build=build-fuzz
CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKIV_PACKAGE_BUILD_FUZZ=ON -DKIV_PACKAGE_SANITIZE=ON -DKIV_PACKAGE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target read_fuzzer make_corpus

seeds="$build/fuzz-seeds"
"$build/fuzz/make_corpus" "$seeds"
mkdir -p fuzz/corpus-work fuzz/findings

# One job: the machine has two cores and others build on it. A read holds the whole message and
# a copy of its segment bytes, so 2 GiB of RSS is far beyond any input of -max_len bytes.
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/fuzz/read_fuzzer" fuzz/corpus-work "$seeds" \
  -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=fuzz/findings/ -print_final_stats=1 "$@"

#!/usr/bin/env bash
# fuzz/run.sh SECONDS [read|address|profile|json|triage] [libFuzzer options...]: builds the fuzz
# targets with clang and the sanitizers, writes the seeds, and fuzzes for SECONDS seconds:
#   read     Application::read and every operation on what reads (the default);
#   address  the address parser of `kivpkg symbolize`;
#   profile  profile_report on plans and a buffer from the input, against a plain reference;
#   json     the JSON reader of `kivpkg build`, on texts and on the dumps of packages that read;
#   triage   triage on a small package, dumps of any size and a profile from the input.
# New inputs go to fuzz/corpus-work/TARGET/, findings to fuzz/findings/ (both ignored by git).
# Inputs that once found a fault are kept in fuzz/regressions/TARGET/ and run first, every time.
set -euo pipefail
usage="usage: fuzz/run.sh SECONDS [read|address|profile|json|triage] [libFuzzer options...]"
seconds="${1:?$usage}"
shift
target=read
if [[ $# -gt 0 && $1 != -* ]]; then
  target="$1"
  shift
fi
[[ $target == read || $target == address || $target == profile || $target == json || $target == triage ]] ||
  { echo "$usage" >&2; exit 2; }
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
cmake --build "$build" -j2 --target "${target}_fuzzer" make_corpus

seeds="$build/fuzz-seeds/$target"
if [[ $target == read ]]; then
  "$build/fuzz/make_corpus" "$seeds"
elif [[ $target == profile ]]; then
  # Two plans of three and two steps: a raw buffer, and built ones that finish, stop or break.
  mkdir -p "$seeds"
  for seed in '\x02\x13\x01\x05\x09\x22\x42\x86\x00' '\x02\x13\x01\x05\x09\x22\x42\x86\x01\x01\x10\x10\x10\x10\x10\x10\x10' \
    '\x02\x13\x01\x05\x09\x22\x42\x86\x01\x01\x10\x10\xff\xff\x10\xff\xff' '\x01\x13\x01\x05\x09\x03\x01\x10\xfe\x10\x10'; do
    printf "$seed" >"$seeds/$(printf "$seed" | sha1sum | cut -c1-16)"
  done
elif [[ $target == json ]]; then
  # The packages behind an odd first byte, a few JSON texts behind an even one.
  "$build/fuzz/make_corpus" "$seeds.packages"
  mkdir -p "$seeds"
  for package in "$seeds.packages"/*; do
    { printf '\001'; cat "$package"; } >"$seeds/package-$(basename "$package")"
  done
  for text in '{}' '{"tiles":[{"physical_tile":1,"segments":[{"address":311296,"memory_size":4,"data_size":3,"data_sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","data_base64":"YWJj","flags":5}]}]}' \
    '{"host_exchange":{"calls":[{"name":"run","inputs":[{"page":0,"size":18446744073709551615}],"input_batch_ends":[1]}]}}' \
    '{"profile_tiles":[{"steps":[{"kind":"Idle","metadata":[{"name":"a","value":"\u00e9"}],"exchange_activities":[{"kind":"Send"}]}]}]}' \
    '{"inputs":[{"name":"x","dtype":"f16","shape":[1,2],"slices":[{"tile":0,"tile_address":311296}]}],"debug_regions":[{"physical_tile":4294967295}]}'; do
    { printf '\000'; printf '%s' "$text"; } >"$seeds/text-$(printf '%s' "$text" | sha1sum | cut -c1-16)"
  done
elif [[ $target == triage ]]; then
  # Three tiles with their diagnostic words at 0x4c100, a symbol, a region and an output; with
  # and without a profile; dumps missing, at the load base, above it and short.
  mkdir -p "$seeds"
  for seed in '\x03\x00\x01\x00\x00\x00\x02\x04\xaa\xbb\xcc\xdd\x00\x01\x00\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x02\x00\x01\x40\x00\x01\xff\x00\x00\x00\x01\x01\x01\x80\x01\x08\x00\x00\x00\x01\x10\x01\x02\x00\x00\x00\x00\x00' \
    '\x03\x00\x01\x00\x00\x00\x02\x04\xaa\xbb\xcc\xdd\x00\x01\x00\x00\x00\x02\x00\x00\x00\x01\x00\x00\x00\x02\x00\x01\x40\x00\x01\xff\x00\x00\x00\x01\x01\x01\x80\x01\x08\x00\x0f\x02\x05\x05\xff\x03\x01\x01\x01\x03\x01\x08\x01\x02\x00\x01\x00\x02\x00\x00\x02\x00\x01\x00\x00\x00\x01\x03\x00\x01\x02\x03\x04\x05\x06\x07\x08'; do
    printf "$seed" >"$seeds/$(printf "$seed" | sha1sum | cut -c1-16)"
  done
else
  mkdir -p "$seeds"
  for line in 0x4c010 4c010 311312 0X4C010 0xffffffff 4294967295 0x100000000 4294967296 -1 \
    ' 12' 0x 0; do
    printf '%s' "$line" >"$seeds/$(printf '%s' "$line" | sha1sum | cut -c1-16)"
  done
fi
regressions="fuzz/regressions/$target"
mkdir -p "fuzz/corpus-work/$target" fuzz/findings "$regressions"

# One job: the machine has two cores and others build on it. A read holds the whole message and
# a copy of its segment bytes, so 2 GiB of RSS is far beyond any input of -max_len bytes.
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/fuzz/${target}_fuzzer" "fuzz/corpus-work/$target" "$seeds" "$regressions" \
  -max_total_time="$seconds" -max_len=16384 -timeout=10 -rss_limit_mb=2048 \
  -artifact_prefix=fuzz/findings/ -print_final_stats=1 "$@"

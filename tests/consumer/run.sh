#!/usr/bin/env bash
# tests/consumer/run.sh BUILD_DIR PACKAGE EXPECTED: installs BUILD_DIR into a scratch prefix, builds
# this folder's program against it twice, once through find_package and once through pkg-config,
# and checks that both print EXPECTED for PACKAGE. For a shared build it also checks that the
# library exports nothing the installed headers do not declare.
set -euo pipefail
shopt -s nullglob
usage="usage: tests/consumer/run.sh BUILD_DIR PACKAGE EXPECTED"
build="$(realpath "${1:?$usage}")"
package="$(realpath "${2:?$usage}")"
expected="${3:?$usage}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"

fail() { echo "consumer test ($build): $*" >&2; exit 1; }
check_output() {  # LABEL PROGRAM
  local got
  got="$("$2" "$package")" || fail "$1: $2 failed"
  [[ $got == "$expected" ]] || fail "$1: printed '$got', expected '$expected'"
}

cmake --install "$build" --prefix "$prefix" >/dev/null

cmake -S "$here" -B "$work/cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  >/dev/null
cmake --build "$work/cmake" >/dev/null
check_output find_package "$work/cmake/tile_count"

# A result that must be looked at cannot be ignored unseen: ignoring one does not compile with
# warnings as errors.
cat >"$work/ignored.cpp" <<'CPP'
#include <kiv_package/kiv_package.hpp>
void f(const kiv_package::Application& app) { kiv_package::write_package(app, "out.kivpkg"); }
CPP
# Without -Werror it compiles, with the warning it is meant to give: kept out of sight unless
# it fails.
c++ -std=c++23 -c "$work/ignored.cpp" -o "$work/ignored.o" -I"$prefix/include" 2>"$work/plain.err" ||
  fail "the installed headers do not compile on their own: $(cat "$work/plain.err")"
if c++ -std=c++23 -Werror=unused-result -c "$work/ignored.cpp" -o "$work/ignored.o" \
    -I"$prefix/include" 2>"$work/ignored.err"; then
  fail "an ignored write_package result compiles"
fi
grep -q "unused-result" "$work/ignored.err" || fail "ignored.cpp failed for another reason: $(cat "$work/ignored.err")"

pc="$(find "$prefix" -name kiv_package.pc)"
[[ -n $pc ]] || fail "no kiv_package.pc installed"
PKG_CONFIG_PATH="$(dirname "$pc")"
export PKG_CONFIG_PATH
libdir="$(pkg-config --variable=libdir kiv_package)"
# shellcheck disable=SC2046  # pkg-config prints several words on purpose
c++ -std=c++23 "$here/main.cpp" -o "$work/tile_count" $(pkg-config --cflags --libs kiv_package) \
  -Wl,-rpath,"$libdir"
check_output pkg-config "$work/tile_count"

# Installed programs must find the library from the prefix, wherever it is (the loader exits
# with 127 when it cannot).
for tool in "$prefix"/bin/*; do
  status=0
  "$tool" --help </dev/null >/dev/null 2>&1 || status=$?
  ((status != 127)) || fail "$(basename "$tool") does not start from the prefix"
done

# Every exported name of ours must be declared in an installed header: no internals, no
# generated schema code. libstdc++'s template instances are exported by its own pragma.
exported_names() {  # the last part of each exported kiv_package name
  nm -DC --defined-only "$1" | cut -c20- |
    grep '^\(typeinfo for \|vtable for \)\?kiv_package::' |
    sed -E 's/^(typeinfo for |vtable for )//; s/\(.*//; s/\[abi:[^]]*\]//g; s/.*:://; s/^~//' |
    sort -u
}
so="$libdir/libkiv_package.so"
if [[ -f $so ]]; then
  if nm -DC --defined-only "$so" | grep -q 'kiv_package::application_capnp::'; then
    fail "$so exports the generated schema code"
  fi
  for name in $(exported_names "$so"); do
    grep -rqw -- "$name" "$prefix/include/kiv_package" ||
      fail "$so exports $name, which no installed header declares"
  done
  echo "consumer test: $(basename "$(realpath "$so")") exports only declared names"
fi
echo "consumer test: find_package and pkg-config builds print '$expected'"

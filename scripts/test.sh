#!/usr/bin/env bash
# Builds the library, tools, tests and the Python module, installs the trace viewer the trace
# tests use (npm), and runs every test (the Python suite with pytest); builds and runs a small
# program against the installed library, static and shared; then builds the same C++ tests with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs them again.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each stage's time on standard error as it ends, and the whole run's at exit, so a slow CI run
# shows where the time went.
stage_name="" stage_start=$SECONDS
stage() {
  if [[ -n $stage_name ]]; then echo "test.sh: $stage_name: $((SECONDS - stage_start)) s" >&2; fi
  stage_name="$1" stage_start=$SECONDS
}
trap 'status=$?; stage ""; echo "test.sh: all: $SECONDS s (exit $status)" >&2' EXIT
# A build's progress goes to a log, shown only when the build fails.
quiet_build() {  # DIR
  if ! cmake --build "$1" -j"$jobs" >"$1/build.log" 2>&1; then
    cat "$1/build.log" >&2
    echo "test.sh: the build in $1 failed (log: $1/build.log)" >&2
    return 1
  fi
}
stage "set-up"
# The four builds take about 8 GiB; a full disk shows up later as a compiler's write error.
free_kib=$(df -Pk . | awk 'NR == 2 { print $4 }')
if (( free_kib < 10 * 1024 * 1024 )); then
  echo "test.sh: only $((free_kib / 1024 / 1024)) GiB free here; the builds need about 8 GiB" >&2
fi
scripts/install-deps.sh
jobs="$(nproc)"
# A compiler cache, where the machine has one, makes the three builds below mostly cache hits.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# Debian's interpreter, the one that sees Debian's pybind11, pytest and numpy.
python=/usr/bin/python3
stage "build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$python" "${launcher[@]}" \
  >/dev/null
quiet_build build
# The trace viewer the trace tests load traces in, at the version package-lock.json pins; with it
# installed here, those tests fail rather than skip when it is missing.
npm ci --prefix tests/speedscope --no-audit --no-fund --ignore-scripts >/dev/null
export KIV_REQUIRE_SPEEDSCOPE=1
# protoc (protobuf-compiler, installed above) decodes the protobuf traces: a must here too.
export KIV_REQUIRE_PROTOC=1
stage "ctest"
ctest --test-dir build --output-on-failure -j"$jobs"
stage "pytest"
PYTHONPATH=build/python "$python" -m pytest -q python/tests
# The module as pip installs it: the wheel built offline (the library compiled once more, mostly
# from the compiler cache), the suite run against it in a fresh virtual environment, uninstalled.
stage "python wheel"
CMAKE_ARGS="${launcher[*]}" CMAKE_BUILD_PARALLEL_LEVEL="$jobs" "$python" tests/wheel/run.py build

# Users' projects: install the static build, then a shared one, into scratch prefixes and build
# and run a program against each through find_package and through pkg-config.
stage "consumer (static, shared)"
example=examples/example.kivpkg
if [[ ! -f $example || build/write_example -nt $example ]]; then
  build/write_example "$example"
fi
tests/consumer/run.sh build "$example" "1472 tiles"
cmake -S . -B build-shared -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=ON \
  -DKIV_PACKAGE_BUILD_TESTS=OFF -DKIV_PACKAGE_BUILD_PYTHON=OFF "${launcher[@]}" >/dev/null
quiet_build build-shared
tests/consumer/run.sh build-shared "$example" "1472 tiles"

# Hostile input is this library's daily bread: every test also runs where an out-of-bounds read,
# a leak or undefined behaviour ends the run instead of passing unnoticed. The tests call the
# library's internals, which a shared library does not export, so this build is static; what the
# shared library exports is checked on its install above.
stage "sanitizer build"
# -O1 with line tables only: half the compile time of -O2 -g, and reports still name the lines.
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKIV_PACKAGE_SANITIZE=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
  -DBUILD_SHARED_LIBS=OFF -DPython_EXECUTABLE="$python" "${launcher[@]}" >/dev/null
quiet_build build-asan
stage "ctest under sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"
# The Python module's races (records changed on another thread during a call without the GIL)
# under the sanitizers too. The interpreter is not instrumented, so their runtimes are loaded
# first; it frees little at exit, so leaks are not looked for here.
stage "python races under sanitizers"
LD_PRELOAD="$(ldd build-asan/python/kiv_package/_kiv_package*.so | awk '/lib(asan|ubsan)/ {print $3}' | xargs)" \
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
PYTHONPATH=build-asan/python "$python" -m pytest -q -p no:cacheprovider python/tests/test_threads.py

# Sourced by the bench scripts: `bench_build TARGET...` builds the targets they time, Release
# (-O2), into build-bench/, or into $BUILD, a build made with -DKIV_PACKAGE_BUILD_BENCH=ON, and
# sets `build` to the folder. Run from the project's root.
bench_build() {
  build=${BUILD:-build-bench}
  if [[ -z "${BUILD:-}" ]]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
      -DKIV_PACKAGE_BUILD_BENCH=ON -DKIV_PACKAGE_BUILD_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" -j2 --target "$@" >/dev/null
}

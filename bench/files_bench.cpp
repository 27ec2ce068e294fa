// Writing kivpkg image --all's set of files: 1472 tile images into one folder, each replaced
// whole, next to the least it could cost.
//   unsynced:     each file opened, truncated, written and closed in place: the same bytes
//                 into the page cache, with no sync and no temporaries;
//   set:          AtomicFileSet: a temporary per file, one sync of the file system for the
//                 set, the renames, one sync of the folder (what image --all does);
//   each_synced:  AtomicFile per file, synced one by one (what image --all did before).
// Arguments: the file size in bytes, and whether the files replace those of an earlier run. The folder is $KIV_BENCH_DIR or the system's temporary
// folder; dirty pages of a run are written out untimed before the next, so that each run pays
// for its own bytes only.

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kiv_package/atomic_file.hpp"
#include "kiv_package/tile_dumps.hpp"

namespace {

namespace fs = std::filesystem;
using kiv_package::AtomicFile;
using kiv_package::AtomicFileSet;

constexpr int kFiles = 1472;

fs::path folder() {
  const char* base = std::getenv("KIV_BENCH_DIR");
  static const fs::path path = fs::path(base ? base : fs::temp_directory_path().c_str()) / "kiv_files_bench";
  fs::create_directories(path);
  return path;
}

std::string name_of(int tile) { return kiv_package::tile_dump_file_name(static_cast<std::uint32_t>(tile)); }

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

void write_unsynced(const std::vector<std::byte>& bytes) {
  for (int tile = 0; tile < kFiles; ++tile) {
    const int fd = ::open((folder() / name_of(tile)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    check(fd >= 0 && ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()), "write");
    ::close(fd);
  }
}

void write_set(const std::vector<std::byte>& bytes) {
  auto set = AtomicFileSet::open(folder());
  check(set.has_value(), "open");
  for (int tile = 0; tile < kFiles; ++tile) check(set->write(name_of(tile), bytes).has_value(), "write");
  check(set->commit().has_value(), "commit");
}

void write_each_synced(const std::vector<std::byte>& bytes) {
  for (int tile = 0; tile < kFiles; ++tile) {
    auto file = AtomicFile::create(folder() / name_of(tile));
    check(file.has_value() && ::write(file->fd(), bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()),
          "write");
    check(file->commit().has_value(), "commit");
  }
}

template <void (*Write)(const std::vector<std::byte>&)>
void run(benchmark::State& state) {
  const std::vector<std::byte> bytes(static_cast<std::size_t>(state.range(0)), std::byte{0x5a});
  const bool replace = state.range(1) != 0;
  Write(bytes);
  for (auto _ : state) {
    state.PauseTiming();
    if (!replace) {
      fs::remove_all(folder());
      fs::create_directories(folder());
    }
    ::sync();
    state.ResumeTiming();
    Write(bytes);
  }
  ::sync();
  state.SetBytesProcessed(state.iterations() * kFiles * state.range(0));
}

// Files of a tile's whole memory (624 KiB, 897 MiB for the set) and small ones, replacing the
// files of an earlier run (replace/1) or into an empty folder (replace/0).
void arguments(benchmark::internal::Benchmark* b) {
  b->ArgNames({"bytes", "replace"})->ArgsProduct({{0x9c000, 4096}, {1, 0}});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(run<write_unsynced>)->Name("unsynced")->Apply(arguments);
BENCHMARK(run<write_set>)->Name("set")->Apply(arguments);
BENCHMARK(run<write_each_synced>)->Name("each_synced")->Apply(arguments);

}  // namespace

BENCHMARK_MAIN();

// Reads each workload from its file, next to three baselines measured in the same run:
//   floor:   the file read into anonymous memory advised for huge pages and copied once into a
//            second such buffer; the least any decoder that owns its output must do.
//   malloc:  the same with malloc'ed buffers, what a naive reader pays for 4 KiB page faults.
//   capnp:   the file read into a huge-page buffer and Cap'n Proto's own traversal of the
//            message (the root's totalSize() with no traversal limit); the least cost of
//            visiting every element.
// Each benchmark reports bytes per second of the file; the reads also report records per second.
// Every benchmark first runs its work once untimed: that brings the workload into the page cache
// and, on a virtual machine that hands freed memory back to its host, has the host back the
// gigabytes of buffers again (otherwise the first touch of each page costs several times the
// read itself). The figures then measure memory and CPU, not the disk or the hypervisor.

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <benchmark/benchmark.h>

#include "huge_file.hpp"
#include "kiv_package/application.hpp"
#include "workloads.hpp"

namespace {

using namespace kiv_bench;

void report_bytes(benchmark::State& state, std::uint64_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["file_MiB"] = static_cast<double>(bytes) / (1 << 20);
}

void BM_Read(benchmark::State& state, const std::filesystem::path& path) {
  const std::uint64_t size = std::filesystem::file_size(path);
  std::uint64_t records = 0;
  bool warm = false;
  for (;;) {
    if (warm && !state.KeepRunning()) break;
    auto input = kiv_package::FileInput::open(path);
    if (!input) throw std::runtime_error("cannot open " + path.string());
    auto app = kiv_package::Application::read(std::move(*input));
    if (!app) {
      state.SkipWithError(app.error().debug().c_str());
      return;
    }
    benchmark::DoNotOptimize(app->tiles.data());
    // Counting and freeing the records is the caller's business, not the read's.
    if (warm) state.PauseTiming();
    records = count_records(*app);
    app = std::unexpected(kiv_package::PackageError::invalid(""));
    if (warm) state.ResumeTiming();
    warm = true;
  }
  report_bytes(state, size);
  state.counters["records"] = static_cast<double>(records);
  state.counters["records_per_second"] = benchmark::Counter(
      static_cast<double>(records) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}

void BM_FloorHugePages(benchmark::State& state, const std::filesystem::path& path) {
  const std::uint64_t size = std::filesystem::file_size(path);
  const auto once = [&] {
    Fd file(path);
    HugeBuffer message(size);
    read_all(file.fd, message.data, size);
    HugeBuffer copy(size);
    std::memcpy(copy.data, message.data, size);
    benchmark::DoNotOptimize(copy.data);
    benchmark::ClobberMemory();
  };
  once();
  for (auto _ : state) once();
  report_bytes(state, size);
}

void BM_FloorMalloc(benchmark::State& state, const std::filesystem::path& path) {
  const std::uint64_t size = std::filesystem::file_size(path);
  const auto once = [&] {
    Fd file(path);
    std::unique_ptr<char, decltype(&std::free)> message(static_cast<char*>(std::malloc(size)), &std::free);
    read_all(file.fd, message.get(), size);
    std::unique_ptr<char, decltype(&std::free)> copy(static_cast<char*>(std::malloc(size)), &std::free);
    std::memcpy(copy.get(), message.get(), size);
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
  };
  once();
  for (auto _ : state) once();
  report_bytes(state, size);
}

void BM_CapnpTraversal(benchmark::State& state, const std::filesystem::path& path) {
  const std::uint64_t size = std::filesystem::file_size(path);
  std::uint64_t words = 0;
  const auto once = [&] {
    Fd file(path);
    HugeBuffer message(size);
    read_all(file.fd, message.data, size);
    words = capnp_traversal(message.data);
    benchmark::DoNotOptimize(words);
  };
  once();
  for (auto _ : state) once();
  report_bytes(state, size);
  state.counters["words"] = static_cast<double>(words);
}

void register_all() {
  for (const auto& [name, path] : {std::pair{"images", images_path()}, std::pair{"records", records_path()}}) {
    const std::string n(name);
    auto configure = [](benchmark::internal::Benchmark* b) {
      b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    };
    configure(benchmark::RegisterBenchmark(("read/" + n).c_str(), BM_Read, path));
    configure(benchmark::RegisterBenchmark(("floor_hugepages/" + n).c_str(), BM_FloorHugePages, path));
    configure(benchmark::RegisterBenchmark(("floor_malloc/" + n).c_str(), BM_FloorMalloc, path));
    configure(benchmark::RegisterBenchmark(("capnp_traversal/" + n).c_str(), BM_CapnpTraversal, path));
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

// The dump phase of `kivpkg dump --json` and of the text dump, on the workloads read once:
// megabytes of output per second into a sink that only counts, so neither the read nor a device
// is in the figure. `records` is millions of small records; `images` is 863 MiB of segment
// bytes, which the dump hashes (and with the data, writes in base64). bench/kivpkg.sh times the
// whole command as well.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <stdexcept>
#include <streambuf>

#include <benchmark/benchmark.h>

#include "kiv_package/application.hpp"
#include "kiv_package/input.hpp"
#include "kivpkg/render/dump.hpp"
#include "workloads.hpp"

namespace {

// Discards what it is given and counts it.
class CountingBuffer final : public std::streambuf {
 public:
  std::uint64_t count = 0;

 protected:
  std::streamsize xsputn(const char*, std::streamsize n) override {
    count += static_cast<std::uint64_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) ++count;
    return traits_type::not_eof(c);
  }
};

kiv_package::Application read_workload(const std::filesystem::path& path) {
  auto input = kiv_package::FileInput::open(path);
  if (!input) throw std::runtime_error("cannot open " + path.string() + " (run make_workloads)");
  auto read = kiv_package::Application::read(std::move(*input));
  if (!read) throw std::runtime_error(read.error().debug());
  return std::move(*read);
}

const kiv_package::Application& records() {
  static const kiv_package::Application app = read_workload(kiv_bench::records_path());
  return app;
}

const kiv_package::Application& images() {
  static const kiv_package::Application app = read_workload(kiv_bench::images_path());
  return app;
}

template <auto Dump, auto Workload, bool kWithData>
void dump(benchmark::State& state) {
  const kiv_package::Application& app = Workload();
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    CountingBuffer sink;
    std::ostream out(&sink);
    if (Dump(app, out, kWithData)) state.SkipWithError("write failed");
    bytes += sink.count;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

BENCHMARK(dump<kivpkg::write_json_dump, records, false>)->Name("dump_json/records")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(dump<kivpkg::write_text_dump, records, false>)->Name("dump_text/records")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(dump<kivpkg::write_json_dump, images, false>)->Name("dump_json/images")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(dump<kivpkg::write_json_dump, images, true>)
    ->Name("dump_json_with_data/images")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// Lint against validation on both workloads, in one process: `validate/<workload>` is
// `Application::read` of the file (read and validation), `lint/<workload>` is `lint` of the same
// file with a sink that takes each finding whole, its record and sentence built, and counts
// them: what is timed is finding and building them, not printing them. bench/lint.sh runs the
// whole commands for their time and peak memory.
// Like read_bench, each benchmark runs its work once untimed first (page cache, backed memory).

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

#include <benchmark/benchmark.h>

#include "kiv_package/application.hpp"
#include "kiv_package/lint.hpp"
#include "workloads.hpp"

namespace {

using namespace kiv_bench;

std::unique_ptr<kiv_package::InputStream> open(const std::filesystem::path& path) {
  auto input = kiv_package::FileInput::open(path);
  if (!input) throw std::runtime_error("cannot open " + path.string());
  return std::move(*input);
}

void BM_Validate(benchmark::State& state, const std::filesystem::path& path) {
  const auto once = [&] {
    auto app = kiv_package::Application::read(open(path));
    if (!app) throw std::runtime_error(app.error().debug());
    benchmark::DoNotOptimize(app->tiles.data());
  };
  once();
  for (auto _ : state) once();
}

class Counting final : public kiv_package::FindingSink {
 public:
  bool take(kiv_package::Finding finding) override {
    ++findings;
    benchmark::DoNotOptimize(finding.detail.data());
    return true;
  }
  std::uint64_t findings = 0;
};

void BM_Lint(benchmark::State& state, const std::filesystem::path& path) {
  std::uint64_t findings = 0;
  const auto once = [&] {
    Counting sink;
    if (auto done = kiv_package::lint(open(path), sink); !done) {
      throw std::runtime_error(done.error().debug());
    }
    findings = sink.findings;
  };
  once();
  for (auto _ : state) once();
  state.counters["findings"] = static_cast<double>(findings);
}

void register_all() {
  for (const auto& [name, path] :
       {std::pair{"images", images_path()}, std::pair{"records", records_path()}}) {
    const std::string n(name);
    auto configure = [](benchmark::internal::Benchmark* b) {
      b->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
    };
    configure(benchmark::RegisterBenchmark(("validate/" + n).c_str(), BM_Validate, path));
    configure(benchmark::RegisterBenchmark(("lint/" + n).c_str(), BM_Lint, path));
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

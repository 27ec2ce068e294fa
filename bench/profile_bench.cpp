// profile_report on the run of a full device: 1472 profile plans of 200 steps (the records
// workload's plans), every tile finished, counters rising by a few cycles per step as a device
// writes them. Built in memory, so it needs no workload file. Counters per second is the figure
// bench/README.md reports; the sums the tools show (cycles per step kind per tile, per operation)
// are measured apart.
//
// A report of this size is 9.4 MB of records. glibc gives freed memory at the top of the heap back
// to the system, so a plain loop would fault every page in anew each time, and on this VM every
// 4 KiB page fault traps to the hypervisor (see floor_malloc in bench/README.md). The `warm`
// benchmarks keep the heap (a tool answering many buffers in one process); the `cold` one gives
// the pages back before each run (untimed), as a fresh process meets them.

#include <malloc.h>

#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kiv_package/compare_profiles.hpp"
#include "kiv_package/profile_report.hpp"

namespace {

using namespace kiv_package;

constexpr std::uint32_t kTiles = 1472;
constexpr std::uint32_t kSteps = 200;

struct Run {
  Application app;
  std::vector<std::byte> buffer;
  std::uint64_t counters = 0;
};

const Run& device_run() {
  static const Run run = [] {
    Run made;
    std::mt19937_64 random(17);
    for (std::uint32_t t = 0; t < kTiles; ++t) {
      TileProfilePlan& plan = made.app.profile_tiles.emplace_back();
      plan.physical_tile = t;
      for (std::uint32_t s = 0; s < kSteps; ++s) {
        ProfileStep step;
        step.local_index = s;
        step.kind = static_cast<ProfileStepKind>(s % 4);
        step.operation = "op" + std::to_string(s % 50);
        plan.steps.push_back(std::move(step));
      }
    }
    made.counters = std::uint64_t{kTiles} * (kSteps + 1);
    made.buffer.resize(made.counters * 8);
    std::byte* at = made.buffer.data();
    for (std::uint32_t t = 0; t < kTiles; ++t) {
      std::uint64_t cycle = 1'000'000 + random() % 1000;
      for (std::uint32_t i = 0; i <= kSteps; ++i, at += 8) {
        std::memcpy(at, &cycle, 8);  // the benchmark host is little-endian, like the device
        cycle += random() % 5000;
      }
    }
    return made;
  }();
  return run;
}

void BM_ProfileReport(benchmark::State& state, bool cold) {
  const Run& run = device_run();
  for (auto _ : state) {
    if (cold) {
      state.PauseTiming();
      ::malloc_trim(0);
      state.ResumeTiming();
    }
    auto report = profile_report(run.app, run.buffer, Clock::hertz(1.33e9));
    if (!report) throw std::runtime_error(report.error().debug());
    benchmark::DoNotOptimize(report->tiles.data());
  }
  state.counters["counters_per_second"] =
      benchmark::Counter(static_cast<double>(run.counters), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_StepKindCycles(benchmark::State& state) {
  const Run& run = device_run();
  const auto report = profile_report(run.app, run.buffer, Clock::hertz(1.33e9));
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::size_t t = 0; t < report->tiles.size(); ++t) {
      sum += (*step_kind_cycles(run.app.profile_tiles[t], report->tiles[t]))[1];
    }
    benchmark::DoNotOptimize(sum);
  }
  state.counters["counters_per_second"] =
      benchmark::Counter(static_cast<double>(run.counters), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OperationCycles(benchmark::State& state) {
  const Run& run = device_run();
  const auto report = profile_report(run.app, run.buffer, Clock::hertz(1.33e9));
  for (auto _ : state) benchmark::DoNotOptimize(operation_cycles(run.app, *report));
  state.counters["counters_per_second"] =
      benchmark::Counter(static_cast<double>(run.counters), benchmark::Counter::kIsIterationInvariantRate);
}

// Every figure the tools print, in one call: the step kinds' pass plus operation_cycles.
void BM_RunTotals(benchmark::State& state) {
  const Run& run = device_run();
  const auto report = profile_report(run.app, run.buffer, Clock::hertz(1.33e9));
  for (auto _ : state) benchmark::DoNotOptimize(run_totals(run.app, *report));
  state.counters["counters_per_second"] =
      benchmark::Counter(static_cast<double>(run.counters), benchmark::Counter::kIsIterationInvariantRate);
}

// Two sides of three runs each, as a CI job compares them: the six profile_report calls the
// comparison needs (their reports kept, as the comparison reads all six), and compare_profiles on
// six such reports. The candidate's package is either the baseline's (runs of one compilation, as
// kivpkg profile --baseline without --baseline-package) or a copy of it (a recompilation, whose
// operations are matched by name).
void BM_SixReports(benchmark::State& state) {
  const Run& run = device_run();
  for (auto _ : state) {
    std::vector<ProfileReport> reports;
    reports.reserve(6);
    for (int i = 0; i < 6; ++i) {
      auto report = profile_report(run.app, run.buffer, Clock::hertz(1.33e9));
      if (!report) throw std::runtime_error(report.error().debug());
      reports.push_back(std::move(*report));
    }
    benchmark::DoNotOptimize(reports.data());
  }
}

void BM_CompareProfiles(benchmark::State& state, bool recompiled) {
  const Run& run = device_run();
  const Application copy = recompiled ? run.app : Application{};
  const Application& candidate_app = recompiled ? copy : run.app;
  std::vector<ProfileReport> baseline, candidate;
  for (int i = 0; i < 3; ++i) {
    baseline.push_back(*profile_report(run.app, run.buffer, Clock::hertz(1.33e9)));
    candidate.push_back(*profile_report(candidate_app, run.buffer, Clock::hertz(1.33e9)));
  }
  for (auto _ : state) {
    auto comparison = compare_profiles({run.app, baseline}, {candidate_app, candidate});
    if (!comparison) throw std::runtime_error(comparison.error().debug());
    benchmark::DoNotOptimize(comparison->operations.data());
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::mallopt(M_TRIM_THRESHOLD, 1 << 30);
  benchmark::RegisterBenchmark("profile_report/1472x200/warm", BM_ProfileReport, false)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("profile_report/1472x200/cold", BM_ProfileReport, true)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("step_kind_cycles/1472x200", BM_StepKindCycles)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("operation_cycles/1472x200", BM_OperationCycles)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("run_totals/1472x200", BM_RunTotals)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("six_profile_reports/1472x200", BM_SixReports)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("compare_profiles/3x3/1472x200/one_package", BM_CompareProfiles, false)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("compare_profiles/3x3/1472x200/two_packages", BM_CompareProfiles, true)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

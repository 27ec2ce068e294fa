// triage of a full device after a run: 1472 tiles with dumps of the whole of tile memory
// (624 KiB each, 897 MiB in all), each tile with a code and a data segment, its diagnostic words
// and two output slices (64 KiB and 16 KiB), and a profile of 1472 plans of 200 steps. Built in
// memory, so it needs no workload file. Dump bytes per second is the figure bench/README.md
// reports (triage reads of each dump only the diagnostic words and the output slices; the
// counter `compared` says how many bytes that is).

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kiv_package/profile_report.hpp"
#include "kiv_package/triage.hpp"

namespace {

using namespace kiv_package;

constexpr std::uint32_t kTiles = 1472;
constexpr std::uint32_t kSteps = 200;
constexpr std::uint32_t kDumpBytes = kTileMemorySize;  // 624 KiB
constexpr std::uint32_t kDiagnostics = 0x4e010;
constexpr std::uint32_t kLogits = 0x70000;
constexpr std::uint32_t kLogitsBytes = 64 << 10;
constexpr std::uint32_t kScores = 0x90000;
constexpr std::uint32_t kScoresBytes = 16 << 10;

struct Device {
  Application app;
  std::vector<std::byte> dumps;  // kTiles dumps of kDumpBytes, one after the other
  ProfileReport run;
};

const Device& device() {
  static const Device made = [] {
    Device d;
    std::mt19937_64 random(29);
    std::vector<std::byte> code(0x2000), data(0x400);
    for (auto& b : code) b = static_cast<std::byte>(random());
    for (auto& b : data) b = static_cast<std::byte>(random());
    Binding logits{"logits", "u8", {kTiles * kLogitsBytes}, {}};
    Binding scores{"scores", "u8", {kTiles * kScoresBytes}, {}};
    for (std::uint32_t t = 0; t < kTiles; ++t) {
      d.app.tiles.push_back({.physical_tile = t,
                             .entry_point = 0x4c000,
                             .command_address = 0x4e000,
                             .diagnostic_address = kDiagnostics,
                             .segments = {{0x4c000, 0x2000, SharedBytes(code), 0x5},
                                          {0x4e000, 0x1000, SharedBytes(data), 0x3}}});
      logits.slices.push_back({t, kLogits, std::uint64_t{t} * kLogitsBytes, kLogitsBytes});
      scores.slices.push_back({t, kScores, std::uint64_t{t} * kScoresBytes, kScoresBytes});
      TileProfilePlan& plan = d.app.profile_tiles.emplace_back();
      plan.physical_tile = t;
      for (std::uint32_t s = 0; s < kSteps; ++s) {
        plan.steps.push_back({.local_index = s, .operation = "op" + std::to_string(s % 50),
                              .kind = static_cast<ProfileStepKind>(s % 4)});
      }
    }
    d.app.outputs = {std::move(logits), std::move(scores)};
    d.app.debug_symbols = {{"_start", 0x4c000}, {"main_loop", 0x4c120}, {"conv", 0x4c400}};
    d.app.debug_regions = {{kAnyTile, 0x4c000, 0x2000, "code"}};

    // Every tile finished but the last few; outputs written with random bytes.
    d.dumps.resize(std::size_t{kTiles} * kDumpBytes);
    for (std::uint32_t t = 0; t < kTiles; ++t) {
      std::byte* dump = d.dumps.data() + std::size_t{t} * kDumpBytes;
      std::memcpy(dump, code.data(), code.size());
      std::memcpy(dump + 0x2000, data.data(), data.size());
      const std::uint32_t words[2] = {static_cast<std::uint32_t>(t + 3 < kTiles ? TileState::Finished : TileState::Faulted), 0x4c400 + t % 64};
      std::memcpy(dump + (kDiagnostics - 0x4c000), words, 8);  // little-endian host, like the device
      for (std::uint32_t i = 0; i < kLogitsBytes; ++i) dump[kLogits - 0x4c000 + i] = static_cast<std::byte>(random() | 1);
      for (std::uint32_t i = 0; i < kScoresBytes; ++i) dump[kScores - 0x4c000 + i] = static_cast<std::byte>(random() | 1);
    }
    std::vector<std::byte> buffer(std::size_t{kTiles} * (kSteps + 1) * 8);
    std::byte* at = buffer.data();
    for (std::uint32_t t = 0; t < kTiles; ++t) {
      std::uint64_t cycle = 1'000'000 + random() % 1000;
      for (std::uint32_t i = 0; i <= kSteps; ++i, at += 8) {
        const std::uint64_t value = t + 1 == kTiles && i > 100 ? kProfileCounterUnset : cycle;
        std::memcpy(at, &value, 8);
        cycle += random() % 5000;
      }
    }
    d.run = *profile_report(d.app, buffer, Clock::megahertz(1330));
    return d;
  }();
  return made;
}

TileMemory memory_of(const Device& d) {
  return [&d](std::uint32_t tile) -> std::optional<TileBytes> {
    if (tile >= kTiles) return std::nullopt;
    return TileBytes{kTileMemoryBase, std::span(d.dumps).subspan(std::size_t{tile} * kDumpBytes, kDumpBytes)};
  };
}

void run_triage(benchmark::State& state, bool with_profile, std::optional<std::uint8_t> fill) {
  const Device& d = device();
  const TileMemory memory = memory_of(d);
  // Once untimed, so the dumps are in memory and the heap warm.
  if (!triage(d.app, memory, with_profile ? &d.run : nullptr, {.fill = fill})) {
    state.SkipWithError("triage failed");
    return;
  }
  for (auto _ : state) {
    auto result = triage(d.app, memory, with_profile ? &d.run : nullptr, {.fill = fill});
    benchmark::DoNotOptimize(result);
  }
  const double dumps = static_cast<double>(d.dumps.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * d.dumps.size()));
  state.counters["dump_MiB"] = dumps / (1 << 20);
  state.counters["compared"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kTiles * (kLogitsBytes + kScoresBytes + kDiagnosticBytes),
      benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
}

void BM_triage_loaded(benchmark::State& state) { run_triage(state, false, std::nullopt); }
void BM_triage_loaded_profile(benchmark::State& state) { run_triage(state, true, std::nullopt); }
void BM_triage_fill(benchmark::State& state) { run_triage(state, true, std::uint8_t{0}); }

BENCHMARK(BM_triage_loaded)->Name("triage/loaded")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_triage_loaded_profile)->Name("triage/loaded+profile")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_triage_fill)->Name("triage/fill+profile")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

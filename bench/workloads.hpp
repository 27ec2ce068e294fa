#pragma once

// The two benchmark workloads: where they live and what they hold.

#include <cstdint>
#include <filesystem>

#include "kiv_package/application.hpp"

namespace kiv_bench {

// Sizes of the workloads, shared by the generator and the benchmarks.
inline constexpr std::uint32_t kTiles = 1472;
inline constexpr std::size_t kImageSegmentBytes = 600 * 1024;
// The tensors of `images`: an input and an output of one slice per tile in the zero tail after
// each segment's data, and weights of 16 slices per tile inside it, dealt to the tiles in turn
// (slice j of tile t at file offset (j * kTiles + t) * kImageSliceBytes).
inline constexpr std::uint32_t kImageSliceBytes = 8 * 1024;
inline constexpr std::uint32_t kImageWeightSlicesPerTile = 16;
inline constexpr std::uint32_t kImageInputAddress = 0xe2000;
inline constexpr std::uint32_t kImageOutputAddress = 0xe4000;
inline constexpr std::uint32_t kImageWeightAddress = 0x5c000;
inline constexpr std::uint32_t kStepsPerPlan = 200;
inline constexpr std::uint32_t kBindings = 20000;
inline constexpr std::uint32_t kSlicesPerBinding = 50;
inline constexpr std::uint32_t kHostCalls = 2000;
inline constexpr std::uint32_t kSlicesPerHostCall = 64;

inline std::filesystem::path workload_dir() { return KIV_BENCH_WORKLOAD_DIR; }
inline std::filesystem::path images_path() { return workload_dir() / "images.kivpkg"; }
inline std::filesystem::path records_path() { return workload_dir() / "records.kivpkg"; }

// Every record a read builds: tiles, segments, bindings, region slices, host pages, host calls,
// host slices, entry points, configuration writes, profile plans, steps, metadata, activities,
// debug symbols and regions. Numbers in plain lists (shapes, batch ends, attach order) are not
// records.
inline std::uint64_t count_records(const kiv_package::Application& app) {
  std::uint64_t n = app.tiles.size() + app.entry_points.size() + app.device_config_writes.size() +
                    app.debug_symbols.size() + app.debug_regions.size();
  for (const auto& tile : app.tiles) n += tile.segments.size();
  for (const auto* list : {&app.inputs, &app.outputs, &app.weights}) {
    n += list->size();
    for (const auto& binding : *list) n += binding.slices.size();
  }
  const auto& host = app.host_exchange;
  n += host.pages.size() + host.calls.size();
  for (const auto& call : host.calls) n += call.inputs.size() + call.outputs.size();
  n += app.profile_tiles.size();
  for (const auto& plan : app.profile_tiles) {
    n += plan.steps.size();
    for (const auto& step : plan.steps) n += step.metadata.size() + step.exchange_activities.size();
  }
  return n;
}

}  // namespace kiv_bench

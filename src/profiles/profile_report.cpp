// The device's profile buffer matched to the profile plans, and the sums the tools show of it.

#include "kiv_package/profile_report.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <unordered_map>

#include "profiles/cycle_total.hpp"
#include "core/checked_sums.hpp"
#include "core/message_text.hpp"

namespace kiv_package {

namespace {

std::unexpected<PackageError> fail(std::string_view pattern,
                                   std::initializer_list<detail::MessageArg> args = {}) {
  return std::unexpected(detail::argument(pattern, args));
}

std::uint64_t counter_at(const std::byte* at) {
  std::uint64_t value;
  std::memcpy(&value, at, sizeof value);
  if constexpr (std::endian::native == std::endian::big) value = std::byteswap(value);
  return value;
}

}  // namespace

std::uint64_t profile_buffer_size(const Application& app) {
  std::uint64_t counters = 0;
  for (const TileProfilePlan& plan : app.profile_tiles) {
    counters = detail::saturating_add(counters, detail::saturating_add(plan.steps.size(), 1));
  }
  return counters > ~std::uint64_t{0} / 8 ? ~std::uint64_t{0} : counters * 8;
}

std::expected<void, PackageError> check_clock(Clock clock) {
  const double clock_hz = clock.hz();
  if (!std::isfinite(clock_hz) || !(clock_hz > 0)) {
    return fail("clock frequency must be a positive number of hertz");
  }
  if (clock_hz < Clock::megahertz(0x1p-53).hz() || clock_hz > Clock::megahertz(0x1p53).hz()) {
    return fail("clock frequency must be from 2^-53 to 2^53 MHz");
  }
  return {};
}

std::expected<void, PackageError> check_profile_buffer(const Application& app,
                                                       std::uint64_t buffer_bytes, Clock clock) {
  if (auto checked = check_clock(clock); !checked) return checked;
  const std::uint64_t needed = profile_buffer_size(app);
  if (buffer_bytes != needed) {
    return fail("profile buffer holds {} bytes, the profile plans need {}", {buffer_bytes, needed});
  }
  return {};
}

PackageError profile_buffer_too_long(const Application& app) {
  const std::uint64_t needed = profile_buffer_size(app);
  return detail::argument("profile buffer holds more than {} bytes, the profile plans need {}",
                          {needed, needed});
}

std::expected<ProfileReport, PackageError> profile_report(const Application& app,
                                                          std::span<const std::byte> buffer,
                                                          Clock clock) {
  if (auto checked = check_profile_buffer(app, buffer.size(), clock); !checked) {
    return std::unexpected(std::move(checked.error()));
  }

  ProfileReport report;
  report.clock = clock;
  report.tiles.reserve(app.profile_tiles.size());
  std::uint64_t first = kProfileCounterUnset;
  std::uint64_t last = 0;
  bool any_set = false;
  const std::byte* at = buffer.data();
  for (const TileProfilePlan& plan : app.profile_tiles) {
    const std::size_t steps = plan.steps.size();
    TileProfile& tile = report.tiles.emplace_back();
    tile.physical_tile = plan.physical_tile;
    tile.planned_steps = static_cast<std::uint32_t>(steps);
    // Counters only grow along a block, so the first and the last set one bound it; the rest of
    // the block after an unset counter must stay unset.
    std::size_t reached = 0;  // counters set, all at the front of the block
    std::uint64_t previous = 0;
    for (std::size_t i = 0; i <= steps; ++i, at += 8) {
      const std::uint64_t value = counter_at(at);
      if (value == kProfileCounterUnset) continue;
      // `reached` is then the index of the first unset counter.
      if (reached != i) {
        return fail("tile {} counter {} is set after counter {} was never reached",
                    {plan.physical_tile, std::uint64_t{i}, std::uint64_t{reached}});
      }
      if (i > 0 && value < previous) {
        return fail("tile {} counter {} ({}) is below counter {} ({})",
                    {plan.physical_tile, std::uint64_t{i}, value, std::uint64_t{i - 1}, previous});
      }
      previous = value;
      reached = i + 1;
    }
    if (reached == 0) continue;
    const std::byte* block = at - 8 * (steps + 1);
    any_set = true;
    first = std::min(first, counter_at(block));
    last = std::max(last, previous);
    tile.finished = reached == steps + 1;
    const std::size_t began = std::min(reached, steps);
    tile.steps.resize(began);
    for (std::size_t i = 0; i < began; ++i) {
      StepSample& sample = tile.steps[i];
      sample.local_index = static_cast<std::uint32_t>(i);
      sample.start_cycle = counter_at(block + 8 * i);
      if (i + 1 < reached) sample.end_cycle = counter_at(block + 8 * (i + 1));
    }
  }
  if (any_set) {
    report.first_cycle = first;
    report.last_cycle = last;
  }
  return report;
}

namespace {

using profiles::add_to;

// A plan's step kinds over a tile's samples. Within one tile the lengths add up to at most its
// last counter less its first, so only a report put together by hand saturates here.
StepKindCycles kinds_of(const TileProfilePlan& plan, const TileProfile& tile) {
  StepKindCycles cycles{};
  for (const StepSample& sample : tile.steps) {
    if (!sample.end_cycle || sample.local_index >= plan.steps.size()) continue;
    const auto kind = static_cast<std::size_t>(plan.steps[sample.local_index].kind);
    if (kind >= cycles.size()) continue;
    cycles[kind] = detail::saturating_add(cycles[kind], *sample.end_cycle - sample.start_cycle);
  }
  return cycles;
}

}  // namespace

std::expected<StepKindCycles, PackageError> step_kind_cycles(const TileProfilePlan& plan,
                                                             const TileProfile& tile) {
  // Another tile's counters under this plan's steps would be a figure of neither tile.
  if (plan.physical_tile != tile.physical_tile) {
    return fail("the profile plan is of tile {}, the tile profile of tile {}", {plan.physical_tile, tile.physical_tile});
  }
  return kinds_of(plan, tile);
}

std::uint64_t busy_cycles(const TileProfile& tile) {
  for (auto it = tile.steps.rbegin(); it != tile.steps.rend(); ++it) {
    if (it->end_cycle) return *it->end_cycle - tile.steps.front().start_cycle;
  }
  return 0;
}

std::vector<OperationCycles> operation_cycles(const Application& app, const ProfileReport& report) {
  std::vector<OperationCycles> operations;
  std::unordered_map<std::string_view, std::size_t> index;
  const std::size_t tiles = std::min(app.profile_tiles.size(), report.tiles.size());
  for (std::size_t t = 0; t < tiles; ++t) {
    const TileProfilePlan& plan = app.profile_tiles[t];
    for (const StepSample& sample : report.tiles[t].steps) {
      if (!sample.end_cycle || sample.local_index >= plan.steps.size()) continue;
      const std::string& name = plan.steps[sample.local_index].operation;
      auto [slot, added] = index.try_emplace(name, operations.size());
      if (added) operations.push_back({.operation = name});
      OperationCycles& operation = operations[slot->second];
      CycleTotal cycles{operation.cycles, operation.capped};
      add_to(cycles, *sample.end_cycle - sample.start_cycle);
      operation.cycles = cycles.cycles;
      operation.capped = cycles.capped;
      ++operation.steps;
    }
  }
  std::ranges::sort(operations, [](const OperationCycles& a, const OperationCycles& b) {
    return a.cycles != b.cycles ? a.cycles > b.cycles : a.operation < b.operation;
  });
  return operations;
}

RunTotals run_totals(const Application& app, const ProfileReport& report) {
  RunTotals totals;
  // Counters are below 2^64 - 1 and first <= last in a report profile_report made; a report
  // put together by hand may break that, and then shows no span rather than a wrapped one.
  if (report.last_cycle >= report.first_cycle) add_to(totals.span, report.last_cycle - report.first_cycle);
  const std::size_t tiles = std::min(app.profile_tiles.size(), report.tiles.size());
  totals.busy.reserve(tiles);
  for (std::size_t t = 0; t < tiles; ++t) {
    const StepKindCycles tile = kinds_of(app.profile_tiles[t], report.tiles[t]);
    for (std::size_t k = 0; k < kStepKindCount; ++k) add_to(totals.step_kinds[k], tile[k]);
    add_to(totals.busy.emplace_back(), busy_cycles(report.tiles[t]));
  }
  for (const CycleTotal& kind : totals.step_kinds) add_to(totals.measured, kind);
  totals.operations = operation_cycles(app, report);
  return totals;
}

std::vector<std::string> profile_warnings(const ProfileReport& report) {
  const bool began = std::ranges::any_of(report.tiles, [](const TileProfile& tile) { return !tile.steps.empty(); });
  if (report.tiles.empty()) return {};
  if (!began) return {"no tile began its first step: was the profile buffer written?"};
  // Counters only grow along a plan, so a greatest counter of 0 with every tile finished means
  // every counter is 0.
  const bool all_finished = std::ranges::all_of(report.tiles, &TileProfile::finished);
  if (all_finished && report.last_cycle == 0) return {"every counter is 0: was the profile buffer written?"};
  return {};
}

}  // namespace kiv_package

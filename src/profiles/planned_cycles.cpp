#include "kiv_package/planned_cycles.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

#include "profiles/run_of_plans.hpp"
#include "core/checked_sums.hpp"

namespace kiv_package {

namespace {

// a.measured / a.planned > b.measured / b.planned, exactly: both products fit 128 bits.
template <typename T>
bool worse(const T& a, const T& b) {
  using Wide = unsigned __int128;
  return Wide{a.measured} * b.planned > Wide{b.measured} * a.planned;
}

}  // namespace

std::optional<std::uint64_t> planned_cycles(const ProfileStep& step) {
  std::uint64_t cycles = step.exchange_event_cycles;
  for (const ProfileExchangeActivity& activity : step.exchange_activities) {
    cycles = std::max<std::uint64_t>(cycles, activity.end_cycle);
  }
  if (cycles == 0) return std::nullopt;
  return cycles;
}

std::expected<PlannedAgainstMeasured, PackageError> planned_against_measured(const Application& app,
                                                                             const ProfileReport& report,
                                                                             std::size_t worst) {
  if (auto checked = profiles::check_run_of_plans(app, report, "the run"); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  PlannedAgainstMeasured result;
  std::unordered_map<std::string_view, std::size_t> index;
  // Every overrun, light: its operation's name is copied only for the ones kept.
  struct Overrun {
    std::uint32_t tile;  // index of the plan
    std::uint32_t local_index;
    std::uint64_t planned;
    std::uint64_t measured;
  };
  std::vector<Overrun> overruns;
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const TileProfilePlan& plan = app.profile_tiles[t];
    for (const StepSample& sample : report.tiles[t].steps) {
      if (!sample.end_cycle) continue;
      const ProfileStep& step = plan.steps[sample.local_index];
      const std::optional<std::uint64_t> planned = planned_cycles(step);
      if (!planned) continue;
      const std::uint64_t measured = *sample.end_cycle - sample.start_cycle;
      const auto [slot, added] = index.try_emplace(step.operation, result.operations.size());
      if (added) result.operations.push_back({.operation = step.operation});
      PlannedOperation& operation = result.operations[slot->second];
      operation.planned = detail::saturating_add(operation.planned, *planned);
      operation.measured = detail::saturating_add(operation.measured, measured);
      operation.capped = operation.capped || operation.planned == ~std::uint64_t{0} ||
                         operation.measured == ~std::uint64_t{0};
      ++operation.steps;
      // A planned length is below 2^33, so twice it cannot wrap.
      if (measured > 2 * *planned) {
        ++result.overruns;
        overruns.push_back({static_cast<std::uint32_t>(t), sample.local_index, *planned, measured});
      }
    }
  }
  std::ranges::sort(result.operations, [](const PlannedOperation& a, const PlannedOperation& b) {
    if (worse(a, b)) return true;
    if (worse(b, a)) return false;
    return a.operation < b.operation;
  });
  auto order = [&](const Overrun& a, const Overrun& b) {
    if (worse(a, b)) return true;
    if (worse(b, a)) return false;
    const std::uint32_t ta = app.profile_tiles[a.tile].physical_tile;
    const std::uint32_t tb = app.profile_tiles[b.tile].physical_tile;
    return ta != tb ? ta < tb : a.local_index < b.local_index;
  };
  const std::size_t kept = std::min(worst, overruns.size());
  std::ranges::partial_sort(overruns, overruns.begin() + static_cast<std::ptrdiff_t>(kept), order);
  result.worst.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) {
    const Overrun& o = overruns[i];
    const TileProfilePlan& plan = app.profile_tiles[o.tile];
    result.worst.push_back({.physical_tile = plan.physical_tile,
                            .local_index = o.local_index,
                            .operation = plan.steps[o.local_index].operation,
                            .planned = o.planned,
                            .measured = o.measured});
  }
  return result;
}

}  // namespace kiv_package

#include "profiles/run_of_plans.hpp"

#include "core/message_text.hpp"

namespace kiv_package::profiles {

std::expected<void, PackageError> check_tiles_of_plans(const Application& app, const ProfileReport& report,
                                                       std::string_view which) {
  if (report.tiles.size() != app.profile_tiles.size()) {
    return std::unexpected(detail::argument("{} has {} tiles, its package {} profile plans",
                                            {which, std::uint64_t{report.tiles.size()},
                                             std::uint64_t{app.profile_tiles.size()}}));
  }
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    if (report.tiles[t].physical_tile != app.profile_tiles[t].physical_tile) {
      return std::unexpected(detail::argument("{} has tile {} where its package plans tile {}",
                                              {which, report.tiles[t].physical_tile,
                                               app.profile_tiles[t].physical_tile}));
    }
  }
  return {};
}

std::expected<void, PackageError> sample_fault(const TileProfilePlan& plan, const StepSample& sample,
                                               std::string_view which) {
  if (sample.local_index >= plan.steps.size()) {
    return std::unexpected(detail::argument("{} tile {} has step {}, its plan {} steps",
                                            {which, plan.physical_tile, sample.local_index,
                                             std::uint64_t{plan.steps.size()}}));
  }
  if (sample.end_cycle && *sample.end_cycle < sample.start_cycle) {
    return std::unexpected(detail::argument("{} tile {} step {} ends before it begins",
                                            {which, plan.physical_tile, sample.local_index}));
  }
  return {};
}

std::expected<void, PackageError> check_run_of_plans(const Application& app, const ProfileReport& report,
                                                     std::string_view which) {
  if (auto tiles = check_tiles_of_plans(app, report, which); !tiles) return tiles;
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    for (const StepSample& sample : report.tiles[t].steps) {
      if (auto checked = check_sample(app.profile_tiles[t], sample, which); !checked) return checked;
    }
  }
  return {};
}

}  // namespace kiv_package::profiles

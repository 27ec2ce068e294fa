/*
 * Walks a profile report and the package's plans side by side and returns an error at the first
 * mismatch, with `which` naming the run in the message. Nothing is modified. The tile counts must
 * be compared before the loop, which uses one index for both lists.
 */
#include "ops/run_of_plans.hpp"

#include "core/message_text.hpp"

namespace kiv_package::ops {

std::expected<void, PackageError> check_run_of_plans(const Application& app, const ProfileReport& report,
                                                     std::string_view which) {
  if (report.tiles.size() != app.profile_tiles.size()) {
    return std::unexpected(detail::argument("{} has {} tiles, its package {} profile plans",
                                            {which, std::uint64_t{report.tiles.size()},
                                             std::uint64_t{app.profile_tiles.size()}}));
  }
  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const TileProfilePlan& plan = app.profile_tiles[t];
    const TileProfile& tile = report.tiles[t];
    // Pairing is by position, so the right tiles in another order fail too.
    if (tile.physical_tile != plan.physical_tile) {
      return std::unexpected(detail::argument("{} has tile {} where its package plans tile {}",
                                              {which, tile.physical_tile, plan.physical_tile}));
    }
    for (const StepSample& sample : tile.steps) {
      // With 3 planned steps, index 2 passes and 3 fails. Repeated or absent steps are not
      // reported.
      if (sample.local_index >= plan.steps.size()) {
        return std::unexpected(detail::argument("{} tile {} has step {}, its plan {} steps",
                                                {which, tile.physical_tile, sample.local_index,
                                                 std::uint64_t{plan.steps.size()}}));
      }
      // A sample without an end passes, as does one ending on its start cycle.
      if (sample.end_cycle && *sample.end_cycle < sample.start_cycle) {
        return std::unexpected(detail::argument("{} tile {} step {} ends before it begins",
                                                {which, tile.physical_tile, sample.local_index}));
      }
    }
  }
  return {};
}

}  // namespace kiv_package::ops

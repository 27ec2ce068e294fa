// Profile plans: at most one per existing tile, steps numbered by their position.

#include "validate/validation.hpp"

namespace kiv_package::validation {

namespace {

bool steps_in_position(const TileProfilePlan& plan) {
  for (std::size_t i = 0; i < plan.steps.size(); ++i) {
    if (plan.steps[i].local_index != i) return false;
  }
  return true;
}

}  // namespace

Result check_profile_plans(const std::vector<TileProfilePlan>& plans, const TileIds& tile_ids) {
  std::unordered_set<std::uint32_t> profile_tile_ids;
  profile_tile_ids.reserve(plans.size());
  for (const TileProfilePlan& plan : plans) {
    if (!tile_ids.contains(plan.physical_tile) ||
        !profile_tile_ids.insert(plan.physical_tile).second || !steps_in_position(plan)) {
      return fail("invalid tile profile plan");
    }
  }
  return {};
}

}  // namespace kiv_package::validation

// Profile plans: at most one per existing tile, steps numbered by their position.

#include "kiv_package/record_path.hpp"
#include "validate/validation.hpp"

namespace kiv_package::validation {

bool check_profile_plans(const std::vector<TileProfilePlan>& plans, const TileIndex& tiles,
                         FindingSink& sink) {
  constexpr std::string_view kMessage = "invalid tile profile plan";
  std::unordered_set<std::uint32_t> profile_tile_ids;
  profile_tile_ids.reserve(plans.size());
  for (const TileProfilePlan& plan : plans) {
    // Paths are built only for a finding: this loop runs on every read.
    const auto record = [&] {
      return keyed_path("profile_tiles", "physical_tile", plan.physical_tile);
    };
    // A plan for a tile without an image is not remembered, as validation never did.
    if (!tiles.contains(plan.physical_tile)) {
      if (!sink.error("profile-plan-unknown-tile", record(), invalid(kMessage),
                      format_text("profile plan for tile {}, which has no tile image",
                                  {plan.physical_tile}))) {
        return false;
      }
    } else if (!profile_tile_ids.insert(plan.physical_tile).second) {
      if (!sink.error("profile-plan-duplicate", record(), invalid(kMessage),
                      format_text("second profile plan for tile {}", {plan.physical_tile}))) {
        return false;
      }
    }
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
      if (plan.steps[i].local_index == i) continue;
      if (!sink.error("profile-step-out-of-position",
                      child_path(record(), indexed_path("steps", i)), invalid(kMessage),
                      format_text("step {} of the profile plan for tile {} has local_index {}",
                                  {std::uint64_t{i}, plan.physical_tile,
                                   plan.steps[i].local_index}))) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace kiv_package::validation

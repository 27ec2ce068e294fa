#pragma once

// What one tile's profile plan adds up to: its steps by kind and the cycles of its exchange
// activities by kind (the report's profile table).

#include <cstdint>

#include "kiv_package/export.hpp"
#include "kiv_package/profile.hpp"

namespace kiv_package {

struct ProfilePlanTotals {
  std::uint32_t physical_tile = 0;
  PerStepKind<std::uint64_t> steps_by_kind{};
  std::uint64_t send_cycles = 0;
  std::uint64_t receive_cycles = 0;
  std::uint64_t partner_busy_cycles = 0;
  std::uint64_t backward_activities = 0;  // ending before they start, counted as zero cycles
  friend bool operator==(const ProfilePlanTotals&, const ProfilePlanTotals&) = default;
};

// Cycles an activity lasts. The package does not forbid an end before the start; such an
// activity lasts zero cycles rather than wrapping round to four billion.
constexpr std::uint32_t activity_cycles(const ProfileExchangeActivity& activity) {
  return activity.end_cycle >= activity.start_cycle ? activity.end_cycle - activity.start_cycle : 0;
}

KIV_PACKAGE_API ProfilePlanTotals profile_plan_totals(const TileProfilePlan& plan);

}  // namespace kiv_package

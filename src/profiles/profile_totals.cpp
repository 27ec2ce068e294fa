#include "kiv_package/profile_totals.hpp"

namespace kiv_package {

ProfilePlanTotals profile_plan_totals(const TileProfilePlan& plan) {
  ProfilePlanTotals totals{.physical_tile = plan.physical_tile};
  for (const ProfileStep& step : plan.steps) {
    const auto kind = static_cast<std::size_t>(step.kind);
    if (kind < totals.steps_by_kind.size()) ++totals.steps_by_kind[kind];
    for (const ProfileExchangeActivity& activity : step.exchange_activities) {
      if (activity.end_cycle < activity.start_cycle) ++totals.backward_activities;
      const std::uint64_t cycles = activity_cycles(activity);
      switch (activity.kind) {
        case ProfileExchangeActivityKind::Send: totals.send_cycles += cycles; break;
        case ProfileExchangeActivityKind::Receive: totals.receive_cycles += cycles; break;
        case ProfileExchangeActivityKind::PartnerBusy: totals.partner_busy_cycles += cycles; break;
      }
    }
  }
  return totals;
}

}  // namespace kiv_package

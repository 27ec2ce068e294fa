// Per-tile profile plans: steps, their metadata and exchange activities.

#include "capnp_boundary.hpp"
#include "kiv_package/decoders.hpp"
#include "text.hpp"

namespace kiv_package {

namespace {

// The wire holds a raw 16-bit number; only the members the schema defines are accepted, and any
// other number is reported exactly as read.
std::expected<ProfileStepKind, PackageError> step_kind(std::uint16_t value) {
  if (value > static_cast<std::uint16_t>(ProfileStepKind::Idle)) {
    return std::unexpected(NotInSchema{value});
  }
  return static_cast<ProfileStepKind>(value);
}

std::expected<ProfileExchangeActivityKind, PackageError> activity_kind(std::uint16_t value) {
  if (value > static_cast<std::uint16_t>(ProfileExchangeActivityKind::PartnerBusy)) {
    return std::unexpected(NotInSchema{value});
  }
  return static_cast<ProfileExchangeActivityKind>(value);
}

// Records are filled where they will stay: a step holds three strings and two lists, and moving
// it (and its metadata) out of a result and into its list again was a measurable share of a read.
std::expected<void, PackageError> read_metadata(wire::ProfileMetadata::Reader entry,
                                                ProfileMetadata& record, ElementBudget& budget) {
  if (auto read = detail::assign_text(record.name, entry.getName(), budget); !read) return read;
  if (auto read = detail::assign_text(record.value, entry.getValue(), budget); !read) return read;
  return {};
}

// Fields in wire order: local index, phase, epoch, operation, kind, kernel, metadata, exchange
// activities, exchange event cycles. That order decides which error a step with several faults
// reports (a bad `kind` hides a bad `kernel`, a bad `operation` hides a bad `kind`).
std::expected<void, PackageError> read_step(wire::ProfileStepPlan::Reader wire_step,
                                            ProfileStep& step, ElementBudget& budget) {
  step.local_index = wire_step.getLocalIndex();
  step.phase = wire_step.getPhase();
  step.epoch = wire_step.getEpoch();

  if (auto read = detail::assign_text(step.operation, wire_step.getOperation(), budget); !read) {
    return read;
  }

  auto kind = step_kind(static_cast<std::uint16_t>(wire_step.getKind()));
  if (!kind) return std::unexpected(std::move(kind.error()));
  step.kind = *kind;

  if (auto read = detail::assign_text(step.kernel, wire_step.getKernel(), budget); !read) {
    return read;
  }

  auto metadata = wire_step.getMetadata();
  if (auto charged = budget.charge(metadata); !charged) return std::unexpected(charged.error());
  step.metadata.reserve(metadata.size());
  for (wire::ProfileMetadata::Reader entry : metadata) {
    auto read = read_metadata(entry, step.metadata.emplace_back(), budget);
    if (!read) return std::unexpected(std::move(read.error()));
  }

  auto activities = wire_step.getExchangeActivities();
  if (auto charged = budget.charge(activities); !charged) return std::unexpected(charged.error());
  step.exchange_activities.reserve(activities.size());
  for (wire::ProfileExchangeActivity::Reader activity : activities) {
    auto activity_kind_value = activity_kind(static_cast<std::uint16_t>(activity.getKind()));
    if (!activity_kind_value) return std::unexpected(std::move(activity_kind_value.error()));
    step.exchange_activities.push_back({.kind = *activity_kind_value,
                                        .start_cycle = activity.getStartCycle(),
                                        .end_cycle = activity.getEndCycle()});
  }

  step.exchange_event_cycles = wire_step.getExchangeEventCycles();
  return {};
}

}  // namespace

std::expected<std::vector<TileProfilePlan>, PackageError> read_profile_tiles(
    capnp::List<wire::TileProfilePlan>::Reader input, ElementBudget& budget) {
  return detail::capnp_guard([&]() -> std::expected<std::vector<TileProfilePlan>, PackageError> {
    if (auto charged = budget.charge(input); !charged) return std::unexpected(charged.error());
    std::vector<TileProfilePlan> plans;
    plans.reserve(input.size());
    for (wire::TileProfilePlan::Reader wire_plan : input) {
      TileProfilePlan& plan = plans.emplace_back();
      plan.physical_tile = wire_plan.getPhysicalTile();
      auto steps = wire_plan.getSteps();
      if (auto charged = budget.charge(steps); !charged) return std::unexpected(charged.error());
      plan.steps.reserve(steps.size());
      for (wire::ProfileStepPlan::Reader wire_step : steps) {
        auto read = read_step(wire_step, plan.steps.emplace_back(), budget);
        if (!read) return std::unexpected(std::move(read.error()));
      }
    }
    return plans;
  });
}

}  // namespace kiv_package

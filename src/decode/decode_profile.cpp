// Per-tile profile plans: steps, their metadata and exchange activities.

#include "decode/decode_list.hpp"
#include "decode/text.hpp"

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

detail::Filled fill_metadata(wire::ProfileMetadata::Reader entry, ProfileMetadata& record,
                             ElementBudget& budget) {
  if (auto name = detail::assign_text(record.name, entry.getName(), budget); !name) return name;
  return detail::assign_text(record.value, entry.getValue(), budget);
}

// A lambda rather than a function, so that the list walk inlines it.
constexpr auto fill_activity = [](wire::ProfileExchangeActivity::Reader activity,
                                      ProfileExchangeActivity& record) -> detail::Filled {
  auto kind = activity_kind(static_cast<std::uint16_t>(activity.getKind()));
  if (!kind) return std::unexpected(std::move(kind.error()));
  record = {.kind = *kind,
            .start_cycle = activity.getStartCycle(),
            .end_cycle = activity.getEndCycle()};
  return {};
};

// Fields in wire order: local index, phase, epoch, operation, kind, kernel, metadata, exchange
// activities, exchange event cycles. That order decides which error a step with several faults
// reports (a bad `kind` hides a bad `kernel`, a bad `operation` hides a bad `kind`).
detail::Filled fill_step(wire::ProfileStepPlan::Reader step, ProfileStep& record,
                         ElementBudget& budget) {
  record.local_index = step.getLocalIndex();
  record.phase = step.getPhase();
  record.epoch = step.getEpoch();
  if (auto operation = detail::assign_text(record.operation, step.getOperation(), budget);
      !operation) {
    return operation;
  }
  auto kind = step_kind(static_cast<std::uint16_t>(step.getKind()));
  if (!kind) return std::unexpected(std::move(kind.error()));
  record.kind = *kind;
  if (auto kernel = detail::assign_text(record.kernel, step.getKernel(), budget); !kernel) {
    return kernel;
  }
  if (auto metadata = detail::read_list(step.getMetadata(), budget, record.metadata,
                                        [&](auto entry, ProfileMetadata& out) {
                                          return fill_metadata(entry, out, budget);
                                        });
      !metadata) {
    return metadata;
  }
  if (auto activities = detail::read_list(step.getExchangeActivities(), budget,
                                          record.exchange_activities, fill_activity);
      !activities) {
    return activities;
  }
  record.exchange_event_cycles = step.getExchangeEventCycles();
  return {};
}

}  // namespace

std::expected<std::vector<TileProfilePlan>, PackageError> read_profile_tiles(
    capnp::List<wire::TileProfilePlan>::Reader input, ElementBudget& budget) {
  return detail::decode_list<TileProfilePlan>(
      input, budget, [&](wire::TileProfilePlan::Reader plan, TileProfilePlan& record) {
        record.physical_tile = plan.getPhysicalTile();
        return detail::read_list(plan.getSteps(), budget, record.steps,
                                 [&](auto step, ProfileStep& out) {
                                   return fill_step(step, out, budget);
                                 });
      });
}

}  // namespace kiv_package

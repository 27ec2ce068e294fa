#pragma once

// What the plan said a step would take beside what it took: the plan's own cycle figures
// (a step's exchange event cycles and its exchange activities' intervals) against a run.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "kiv_package/application.hpp"
#include "kiv_package/error.hpp"
#include "kiv_package/export.hpp"
#include "kiv_package/profile_report.hpp"

namespace kiv_package {

// Cycles a step's plan gives it: the greater of its `exchange_event_cycles` and the end of its
// latest exchange activity (activities are placed at offsets from the step's start). Absent
// when that is 0: the plan then says nothing of the step's length.
[[nodiscard]] KIV_PACKAGE_API std::optional<std::uint64_t> planned_cycles(const ProfileStep& step);

// One operation's steps that have a planned length and ended in the run.
struct PlannedOperation {
  std::string operation;
  std::uint64_t planned = 0;   // summed over those steps on every tile, stopping at 2^64 - 1
  std::uint64_t measured = 0;  // the same steps' measured cycles, stopping at 2^64 - 1
  std::uint64_t steps = 0;
  bool capped = false;         // a sum stopped at 2^64 - 1
  friend bool operator==(const PlannedOperation&, const PlannedOperation&) = default;
};

// A step that took more than twice its planned length.
struct StepOverrun {
  std::uint32_t physical_tile = 0;
  std::uint32_t local_index = 0;
  std::string operation;
  std::uint64_t planned = 0;
  std::uint64_t measured = 0;
  friend bool operator==(const StepOverrun&, const StepOverrun&) = default;
};

struct PlannedAgainstMeasured {
  // Greatest measured ÷ planned first (ties by name).
  std::vector<PlannedOperation> operations;
  std::uint64_t overruns = 0;      // ended steps that took more than twice their plan
  std::vector<StepOverrun> worst;  // the worst of them, greatest measured ÷ planned first, then
                                   // by tile and step
  friend bool operator==(const PlannedAgainstMeasured&, const PlannedAgainstMeasured&) = default;
};

// The plan's figures beside `report`, a run of `app`'s plans, keeping at most `worst` overruns.
// Fails with `Argument` when the report is not of these plans (another count of tiles, another
// tile at a place, a step the plan lacks or one that ends before it begins).
[[nodiscard]] KIV_PACKAGE_API std::expected<PlannedAgainstMeasured, PackageError> planned_against_measured(
    const Application& app, const ProfileReport& report, std::size_t worst);

}  // namespace kiv_package

#pragma once

#include <expected>
#include <string_view>

#include "kiv_package/application.hpp"
#include "kiv_package/error.hpp"
#include "kiv_package/profile_report.hpp"

namespace kiv_package::profiles {

// Whether `report` can be read against `app`'s plans. `profile_report` makes only such reports;
// one put together by hand may not be, and its sums would then be of nothing. `which` names the
// run in the error ("baseline run 2"). The check is in two parts so that a caller walking the
// samples anyway checks each on the way rather than in a pass of its own.

// One tile per plan, each of the plan's tile.
std::expected<void, PackageError> check_tiles_of_plans(const Application& app, const ProfileReport& report,
                                                       std::string_view which);

// A sample names a step of its plan and ends no earlier than it begins.
std::expected<void, PackageError> sample_fault(const TileProfilePlan& plan, const StepSample& sample,
                                               std::string_view which);
inline std::expected<void, PackageError> check_sample(const TileProfilePlan& plan, const StepSample& sample,
                                                      std::string_view which) {
  if (sample.local_index < plan.steps.size() && (!sample.end_cycle || *sample.end_cycle >= sample.start_cycle)) {
    return {};
  }
  return sample_fault(plan, sample, which);
}

// Both, for every sample.
std::expected<void, PackageError> check_run_of_plans(const Application& app, const ProfileReport& report,
                                                     std::string_view which);

}  // namespace kiv_package::profiles

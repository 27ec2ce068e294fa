#pragma once

#include <expected>
#include <string_view>

#include "kiv_package/application.hpp"
#include "kiv_package/error.hpp"
#include "kiv_package/profile_report.hpp"

namespace kiv_package::ops {

// Checks that `report` can be read against `app`'s plans: one tile per plan, of the plan's
// tile, every sample a step of the plan that ends no earlier than it begins. `profile_report`
// makes only such reports; one put together by hand may not be, and its sums would then be of
// nothing. `which` names the run in the error ("baseline run 2").
std::expected<void, PackageError> check_run_of_plans(const Application& app, const ProfileReport& report,
                                                     std::string_view which);

}  // namespace kiv_package::ops

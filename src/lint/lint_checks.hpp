#pragma once

// The checks only lint runs: what validation lets through but a runtime would regret.

#include <string>
#include <string_view>
#include <vector>

#include "kiv_package/lint.hpp"

namespace kiv_package::lint_checks {

// Appends a warning of `rule` to `findings`; its error is an `Invalid` one with the detail.
void warn(std::vector<Finding>& findings, std::string_view rule, std::string record,
          std::string detail);

void check_binding_sizes(const Application& app, std::vector<Finding>& findings);
void check_binding_overlaps(const Application& app, std::vector<Finding>& findings);
void check_slices_over_segments(const Application& app, std::vector<Finding>& findings);
void check_tile_memory_usage(const Application& app, double max_usage_percent,
                             std::vector<Finding>& findings);

}  // namespace kiv_package::lint_checks

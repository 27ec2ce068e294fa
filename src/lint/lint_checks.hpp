#pragma once

// The checks only lint runs: what validation lets through but a runtime would regret. Each hands
// its findings to the sink as it finds them and returns false once the sink asks to stop.

#include "kiv_package/application.hpp"
#include "kiv_package/finding.hpp"

namespace kiv_package::lint_checks {

bool check_binding_sizes(const Application& app, FindingSink& sink);
bool check_binding_overlaps(const Application& app, FindingSink& sink);
bool check_slices_over_segments(const Application& app, FindingSink& sink);
bool check_tile_addresses(const Application& app, FindingSink& sink);
bool check_debug_symbols(const Application& app, FindingSink& sink);
bool check_tile_memory_usage(const Application& app, double max_usage_percent, FindingSink& sink);

}  // namespace kiv_package::lint_checks

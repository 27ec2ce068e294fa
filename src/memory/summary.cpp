// The package summary: counts and byte totals, all in one pass over the records.

#include "kiv_package/summary.hpp"

#include <limits>
#include <vector>

#include "kiv_package/binding_size.hpp"
#include "core/checked_sums.hpp"

namespace kiv_package {

namespace {

using detail::saturating_add;

// The binding count and the sum of their sizes; `overflow` when the sum passes 64 bits or a
// binding cannot be sized.
void total_bindings(const std::vector<Binding>& bindings, std::uint64_t& count,
                    std::uint64_t& bytes, bool& overflow) {
  count = bindings.size();
  bytes = 0;
  overflow = false;
  for (const Binding& binding : bindings) {
    const auto size = binding_size(binding);
    if (!size || bytes + *size < bytes) {
      overflow = true;
      bytes = std::numeric_limits<std::uint64_t>::max();
      continue;
    }
    if (!overflow) bytes = saturating_add(bytes, *size);
  }
}

}  // namespace

PackageSummary summarize(const Application& app) {
  PackageSummary summary;
  summary.compiler_version = app.compiler_version;
  summary.tiles = app.tiles.size();
  for (const TileImage& tile : app.tiles) {
    summary.segments += tile.segments.size();
    for (const Segment& segment : tile.segments) {
      summary.initialised_bytes = saturating_add(summary.initialised_bytes, segment.data.size());
      summary.reserved_bytes = saturating_add(summary.reserved_bytes, segment.memory_size);
    }
  }
  total_bindings(app.inputs, summary.inputs, summary.input_bytes, summary.input_bytes_overflow);
  total_bindings(app.outputs, summary.outputs, summary.output_bytes, summary.output_bytes_overflow);
  total_bindings(app.weights, summary.weights, summary.weight_bytes, summary.weight_bytes_overflow);
  summary.host_pages = app.host_exchange.pages.size();
  summary.host_calls = app.host_exchange.calls.size();
  summary.entry_points = app.entry_points.size();
  summary.device_config_writes = app.device_config_writes.size();
  summary.profile_plans = app.profile_tiles.size();
  for (const TileProfilePlan& plan : app.profile_tiles) summary.profile_steps += plan.steps.size();
  summary.debug_symbols = app.debug_symbols.size();
  summary.debug_regions = app.debug_regions.size();
  return summary;
}

}  // namespace kiv_package

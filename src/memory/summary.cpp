// The package summary: counts and byte totals, all in one pass over the records.

#include "kiv_package/summary.hpp"

#include <limits>
#include <vector>

#include "kiv_package/binding_size.hpp"
#include "core/checked_sums.hpp"

namespace kiv_package {

namespace {

using detail::saturating_add;

// The sum of the bindings' sizes, capped when it passes 64 bits or a binding cannot be sized.
ByteTotal total_bindings(const std::vector<Binding>& bindings) {
  ByteTotal total;
  for (const Binding& binding : bindings) {
    const auto size = binding_size(binding);
    // The empty result has to be tested first, because *size may only be read when there is a
    // size. Unsigned addition wraps, so a sum smaller than what it started from has overflowed:
    // 2^64 - 10 plus 20 gives 10.
    if (!size || total.bytes + *size < total.bytes) {
      // One such binding settles the whole list, and later ones are not looked at. The flag tells
      // this apart from an exact total of 2^64 - 1.
      return {.bytes = std::numeric_limits<std::uint64_t>::max(), .capped = true};
    }
    total.bytes += *size;
  }
  return total;
}

}  // namespace

PackageSummary summarize(const Application& app) {
  PackageSummary summary;
  summary.compiler_version = app.compiler_version;
  summary.tiles = app.tiles.size();
  for (const TileImage& tile : app.tiles) {
    summary.segments += tile.segments.size();
    for (const Segment& segment : tile.segments) {
      // Counts the data as stored, even beyond memory_size: 12 bytes of data in an 8-byte segment
      // add 12 here and 8 below, though the assembled image holds only 8 of them.
      summary.initialised_bytes = saturating_add(summary.initialised_bytes, segment.data.size());
      summary.reserved_bytes = saturating_add(summary.reserved_bytes, segment.memory_size);
    }
  }
  summary.inputs = app.inputs.size();
  summary.input_bytes = total_bindings(app.inputs);
  summary.outputs = app.outputs.size();
  summary.output_bytes = total_bindings(app.outputs);
  summary.weights = app.weights.size();
  summary.weight_bytes = total_bindings(app.weights);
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

#pragma once

// The profile plans as a timeline in the Trace Event Format (Perfetto, the browser's trace
// viewer): one track per tile, one complete event per exchange activity.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <kiv_package/application.hpp>

namespace kivpkg {

struct TraceOptions {
  // Cycles per microsecond; without it one cycle is shown as one microsecond.
  std::optional<double> clock_mhz;
};

struct TraceCounts {
  std::uint64_t events = 0;               // complete events written
  std::uint64_t backward_activities = 0;  // ending before they start, written with zero duration
};

// Streams the trace to `out`; the caller checks the stream's state.
TraceCounts write_trace_json(const kiv_package::Application& app, const TraceOptions& options,
                             std::ostream& out);

}  // namespace kivpkg

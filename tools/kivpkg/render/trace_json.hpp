#pragma once

// The profile plans as a timeline in the Trace Event Format (Perfetto, the browser's trace
// viewer, speedscope): one track per tile, one complete event per step, its exchange activities
// nested in it. Without samples each tile's steps are laid end to end at their planned lengths;
// with the samples of a run, each step is where the device measured it.
//
// Viewers nest events by adding `dur` to `ts` in doubles, after taking each track's first `ts`
// away, so every time is written on a grid of 2^-k microseconds fine enough to lose nothing a
// double could hold: sums and differences of grid times are exact, and an event ending where
// another begins ends on that event's `ts` bit for bit. An event of no length on the grid is an
// instant event ("ph": "i"), since viewers drop complete events of zero duration.

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include <kiv_package/application.hpp>
#include <kiv_package/profile_report.hpp>

namespace kivpkg {

struct TraceOptions {
  // Cycles per microsecond; without it (and without samples) one cycle is shown as one
  // microsecond.
  std::optional<double> clock_mhz;
  // A run of these plans; its clock wins over `clock_mhz`.
  const kiv_package::ProfileReport* samples = nullptr;
};

struct TraceCounts {
  std::uint64_t events = 0;               // step and activity events written, complete or instant
  std::uint64_t backward_activities = 0;  // ending before they start, written as instant events
  std::uint64_t unfinished_steps = 0;     // began and never ended; drawn up to the run's end
  std::uint64_t instant_steps = 0;        // steps of no length, written as instant events
  std::uint64_t activity_lanes = 0;       // extra tracks for activities that overlap others
};

// A step's planned length: the greater of its exchange event cycles and its activities' last
// end, at least one cycle, so that every step shows.
std::uint64_t planned_step_cycles(const kiv_package::ProfileStep& step);

// The latest time the trace of `app` would hold, in microseconds (cycles / clock).
double latest_trace_time(const kiv_package::Application& app, const TraceOptions& options);

// Streams the trace to `out`, ending with a newline; the caller checks the stream's state.
TraceCounts write_trace_json(const kiv_package::Application& app, const TraceOptions& options,
                             std::ostream& out);

}  // namespace kivpkg

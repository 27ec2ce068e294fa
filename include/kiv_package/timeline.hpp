#pragma once

// The profile plans as a timeline: what a trace shows, computed once for every trace format.
// One track per tile; one event per step, planned (each tile's steps end to end at their planned
// lengths) or measured (each step where a run put it); the step's exchange activities at their
// planned offsets, nested in it, or on an extra track of the tile where one overlaps another
// without nesting; a mark where a tile that did not finish stopped.
//
// Events are handed to a visitor in the order a trace holds them, one tile after another, so a
// writer streams them: nothing holds more than one tile's step at a time.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "kiv_package/application.hpp"
#include "kiv_package/error.hpp"
#include "kiv_package/export.hpp"
#include "kiv_package/profile_report.hpp"

namespace kiv_package {

struct TimelineOptions {
  // Cycles per microsecond; without it (and without samples) times are counted in cycles.
  std::optional<double> clock_mhz;
  // A run of these plans; its clock wins over `clock_mhz`.
  const ProfileReport* samples = nullptr;
};

// A step's planned length: the greater of its exchange event cycles and its activities' last
// end, at least one cycle, so that every step shows.
[[nodiscard]] KIV_PACKAGE_API std::uint64_t timeline_step_cycles(const ProfileStep& step);

// The latest time of the timeline in microseconds (cycles / clock), or in cycles without a
// clock; summed in floating point, as a hostile package's planned lengths may pass 2^64 cycles.
[[nodiscard]] KIV_PACKAGE_API double latest_timeline_time(const Application& app, const TimelineOptions& options);

// Whether a trace can hold the timeline: a run given is of these plans (as `planned_against_measured`
// checks it) and no other clock is given beside it, its clock passes `check_clock`, and every time fits the
// 2^53 (microseconds, or cycles without a clock) that a double, and so a viewer, holds exactly.
// Fails with `Argument`, e.g. "the run lasts past 2^53 us at 0.001 MHz, more than a trace can
// hold" (past 2^53 it is the run's span, or the plans' offsets, that is too long).
[[nodiscard]] KIV_PACKAGE_API std::expected<void, PackageError> check_timeline_times(const Application& app,
                                                                                    const TimelineOptions& options);

// How cycles become a trace's times. Ordering and nesting are decided on a grid of whole ticks
// of 2^-shift microseconds (cycles themselves without a clock): every tick count is below 2^53,
// so a double holds it, and the sum or difference of two of them, exactly; rounding to the tick
// moves a time by less than a double's own rounding of the latest time would.
class KIV_PACKAGE_API TimelineClock {
 public:
  TimelineClock(std::optional<double> mhz, double latest);
  [[nodiscard]] std::uint64_t ticks(std::uint64_t cycles) const;
  // A tick count in microseconds.
  [[nodiscard]] double microseconds(std::uint64_t ticks) const;
  // Whole nanoseconds from the first cycle, rounded once from the cycle count; one cycle is one
  // nanosecond without a clock. Monotonic in `cycles`, so times that meet in cycles meet here.
  [[nodiscard]] std::uint64_t nanoseconds(std::uint64_t cycles) const;
  [[nodiscard]] const std::optional<double>& mhz() const { return mhz_; }

 private:
  std::optional<double> mhz_;
  int shift_ = 0;
  long double ns_per_cycle_ = 1;
  double ns_per_cycle_double_ = 1;
  bool double_ns_ = false;  // the run is short enough for doubles to round nanoseconds
};

// How a tile's run ended, as its track's name tells.
enum class TimelineTileState : std::uint8_t { Planned, Finished, DidNotFinish, NeverStarted };

struct TimelineTile {
  std::uint32_t physical_tile = 0;
  std::size_t plan = 0;  // index in app.profile_tiles
  TimelineTileState state = TimelineTileState::Planned;
};

// An extra track of a tile for activities that overlap others, met before its first activity.
struct TimelineLane {
  std::uint32_t physical_tile = 0;
  std::size_t plan = 0;
  std::uint32_t lane = 0;    // 1 and up, per tile
  bool first_of_number = false;  // no tile before had a lane of this number
};

// An interval in cycles from the run's first cycle (or the tile's first step when planned), and
// the same on the clock's grid; an event with `to_tick == from_tick` has no length.
struct TimelineSpan {
  std::uint64_t from_cycle = 0, to_cycle = 0;
  std::uint64_t from_tick = 0, to_tick = 0;
  [[nodiscard]] bool instant() const { return to_tick == from_tick; }
};

struct TimelineStep {
  std::uint32_t physical_tile = 0;
  const ProfileStep* step = nullptr;
  TimelineSpan span;
  bool unfinished = false;  // began and never ended: drawn up to the run's end
};

struct TimelineActivity {
  std::uint32_t physical_tile = 0;
  const ProfileStep* step = nullptr;
  std::uint32_t index = 0;  // in the step's activities
  std::uint32_t lane = 0;   // 0: the tile's own track
  std::string_view name;    // "(planned)" added in a measured timeline
  TimelineSpan span;
};

// Where a tile that did not finish stopped: the start of the step it never ended, or the run's
// start for a tile that never began.
struct TimelineStop {
  std::uint32_t physical_tile = 0;
  std::optional<std::uint32_t> step;  // absent: never started
  std::uint64_t cycle = 0, tick = 0;
};

class TimelineVisitor {
 public:
  virtual ~TimelineVisitor() = default;
  virtual void tile(const TimelineTile& tile) = 0;
  virtual void lane(const TimelineLane& lane) = 0;
  virtual void step(const TimelineStep& step) = 0;
  virtual void activity(const TimelineActivity& activity) = 0;
  virtual void stopped(const TimelineStop& stop) = 0;
};

struct TimelineCounts {
  std::uint64_t events = 0;               // step and activity events, with or without length
  std::uint64_t backward_activities = 0;  // ending before they start, shown with no length
  std::uint64_t unfinished_steps = 0;     // began and never ended; drawn up to the run's end
  std::uint64_t instant_steps = 0;        // steps of no length
  std::uint64_t activity_lanes = 0;       // extra tracks for activities that overlap others
  friend bool operator==(const TimelineCounts&, const TimelineCounts&) = default;
};

class KIV_PACKAGE_API Timeline {
 public:
  // `app` and the samples stay the caller's and must outlive the timeline.
  Timeline(const Application& app, const TimelineOptions& options);
  [[nodiscard]] const TimelineClock& clock() const { return clock_; }
  [[nodiscard]] bool measured() const { return samples_ != nullptr; }
  [[nodiscard]] const Application& app() const { return app_; }
  [[nodiscard]] const ProfileReport* samples() const { return samples_; }
  // Hands every event to `visitor`, in order.
  TimelineCounts visit(TimelineVisitor& visitor) const;

 private:
  const Application& app_;
  const ProfileReport* samples_;
  TimelineClock clock_;
};

// "tile N", "tile N (did not finish)", "tile N (never started)".
[[nodiscard]] KIV_PACKAGE_API std::string timeline_tile_name(const TimelineTile& tile);

}  // namespace kiv_package

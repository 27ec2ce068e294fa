#pragma once

// What the device did: the raw profile buffer of a run matched to the package's profile plans,
// and the sums the tools show of it. The buffer's layout is described in docs/profile-buffer.md.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kiv_package/application.hpp"
#include "kiv_package/error.hpp"
#include "kiv_package/export.hpp"

namespace kiv_package {

// A counter the device never wrote: the host fills the buffer with ones before the run.
inline constexpr std::uint64_t kProfileCounterUnset = ~std::uint64_t{0};

// One step a tile began.
struct StepSample {
  std::uint32_t local_index = 0;
  std::uint64_t start_cycle = 0;
  std::optional<std::uint64_t> end_cycle;  // absent for the step the tile began and never ended
  friend bool operator==(const StepSample&, const StepSample&) = default;
};

// One tile's run, for one profile plan.
struct TileProfile {
  std::uint32_t physical_tile = 0;
  std::uint32_t planned_steps = 0;
  bool finished = false;           // the counter after the last step is set
  std::vector<StepSample> steps;   // the steps that began, in plan order
  friend bool operator==(const TileProfile&, const TileProfile&) = default;
};

// A clock frequency, made by naming its unit: `Clock::megahertz(1330)` or `Clock::hertz(1.33e9)`,
// so that a figure in megahertz (as the tools take it) cannot pass for hertz unseen.
class Clock {
 public:
  [[nodiscard]] static constexpr Clock hertz(double hz) { return Clock(hz); }
  [[nodiscard]] static constexpr Clock megahertz(double mhz) { return Clock(mhz * 1e6); }
  [[nodiscard]] constexpr double hz() const { return hz_; }
  friend constexpr bool operator==(const Clock&, const Clock&) = default;

 private:
  explicit constexpr Clock(double hz) : hz_(hz) {}
  double hz_;
};

struct ProfileReport {
  Clock clock = Clock::hertz(0);  // the one the report was made with
  std::uint64_t first_cycle = 0;  // the least counter set; 0 when no tile began
  std::uint64_t last_cycle = 0;   // the greatest counter set; 0 when no tile began
  std::vector<TileProfile> tiles; // one per profile plan, in package order
  friend bool operator==(const ProfileReport&, const ProfileReport&) = default;
};

// The clocks times are given at: a positive frequency from 2^-53 to 2^53 MHz, at which one cycle
// lasts from 2^-53 to 2^53 microseconds, so that any count of cycles is a finite time and no
// cycle rounds to nothing. Fails with `Argument` otherwise.
[[nodiscard]] KIV_PACKAGE_API std::expected<void, PackageError> check_clock(Clock clock);

// Bytes of the buffer a run of `app`'s plans leaves: 8 × Σ (steps + 1), saturating at 2^64 - 1.
[[nodiscard]] KIV_PACKAGE_API std::uint64_t profile_buffer_size(const Application& app);

// The checks `profile_report` makes before it reads a counter: the clock, then the size. For a
// caller that holds the buffer in a file or on a device and wants to know before it reads it.
[[nodiscard]] KIV_PACKAGE_API std::expected<void, PackageError> check_profile_buffer(
    const Application& app, std::uint64_t buffer_bytes, Clock clock);

// The size error for a buffer read from a stream that still had a byte after the plans' size: a
// reader stops there rather than count an endless stream, so it knows only "more than".
[[nodiscard]] KIV_PACKAGE_API PackageError profile_buffer_too_long(const Application& app);

// Matches `buffer` (one block of steps + 1 little-endian 64-bit counters per plan of
// `app.profile_tiles`, in package order) to the plans. Fails with `Argument` when the clock fails
// `check_clock`, the buffer's size is not what the plans need, or a counter is
// set after an unset one or is below the one before it.
[[nodiscard]] KIV_PACKAGE_API std::expected<ProfileReport, PackageError> profile_report(
    const Application& app, std::span<const std::byte> buffer, Clock clock);

// What makes a report doubtful as a run, each said in one line: a buffer in which no tile began,
// or one whose counters are all 0 (zeroed and never written). Empty for a plausible run.
[[nodiscard]] KIV_PACKAGE_API std::vector<std::string> profile_warnings(const ProfileReport& report);

// The sums below take the report of `app`'s own plans: tile i of the report is plan i.

// Measured cycles of one tile by step kind (indexed by ProfileStepKind). A step that never ended
// has no measured length and adds nothing. Fails with `Argument` when `plan` and `tile` are of
// different tiles.
using StepKindCycles = PerStepKind<std::uint64_t>;
[[nodiscard]] KIV_PACKAGE_API std::expected<StepKindCycles, PackageError> step_kind_cycles(const TileProfilePlan& plan,
                                                                             const TileProfile& tile);

// Measured cycles of a tile: from the start of its first step to the end of its last ended one.
[[nodiscard]] KIV_PACKAGE_API std::uint64_t busy_cycles(const TileProfile& tile);

struct OperationCycles {
  std::string operation;
  std::uint64_t cycles = 0;  // summed over every ended step of the operation on every tile,
                             // stopping at 2^64 - 1 rather than wrapping
  std::uint64_t steps = 0;   // ended steps summed
  bool capped = false;       // `cycles` stopped at 2^64 - 1: the true sum is at least that
  friend bool operator==(const OperationCycles&, const OperationCycles&) = default;
};

// Every operation with an ended step, most cycles first (ties by name).
[[nodiscard]] KIV_PACKAGE_API std::vector<OperationCycles> operation_cycles(const Application& app,
                                                              const ProfileReport& report);

// A sum of cycles that stops at 2^64 - 1 rather than wrapping round to a small, plausible figure.
struct CycleTotal {
  std::uint64_t cycles = 0;
  bool capped = false;  // the sum reached 2^64 - 1: the true figure is at least `cycles`
  friend bool operator==(const CycleTotal&, const CycleTotal&) = default;
};

// Every figure the tools show of a run, computed once so that each output shows the same ones.
struct RunTotals {
  CycleTotal span;                          // first_cycle to last_cycle
  PerStepKind<CycleTotal> step_kinds;       // ended steps, all tiles
  CycleTotal measured;                      // the step kinds together: the whole a share is of
  std::vector<OperationCycles> operations;  // as operation_cycles orders them
  std::vector<CycleTotal> busy;             // busy_cycles of each tile, in plan order
  friend bool operator==(const RunTotals&, const RunTotals&) = default;
};

// The totals of `report`, a run of `app`'s plans (tiles past either end are left out).
[[nodiscard]] KIV_PACKAGE_API RunTotals run_totals(const Application& app, const ProfileReport& report);

[[nodiscard]] inline double seconds_from_cycles(std::uint64_t cycles, Clock clock) {
  return static_cast<double>(cycles) / clock.hz();
}

}  // namespace kiv_package

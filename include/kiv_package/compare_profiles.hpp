#pragma once

// Two sets of runs side by side: what got faster or slower between a baseline and a candidate
// (two compilations of one program, or two runs of one package), and whether the change is
// larger than the runs' own spread.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kiv_package/application.hpp"
#include "kiv_package/error.hpp"
#include "kiv_package/export.hpp"
#include "kiv_package/half_cycles.hpp"
#include "kiv_package/profile_report.hpp"

namespace kiv_package {

// One side: the package the runs followed and the runs, each a `profile_report` of its plans.
struct ProfileRuns {
  const Application& app;
  std::span<const ProfileReport> runs;
};

// One figure over a side's runs. With an even number of runs the median is the mean of the two
// middle figures, exactly: a half cycle is kept.
struct CycleRange {
  HalfCycles median;
  std::uint64_t min = 0;
  std::uint64_t max = 0;
  bool capped = false;  // a run's sum stopped at 2^64 - 1: that run's true figure is at least that
  friend bool operator==(const CycleRange&, const CycleRange&) = default;
};

// Candidate median less baseline median, exactly: it can pass what a signed 64-bit number holds,
// and two medians of which one is a half apart differ by a half.
struct CycleChange {
  bool negative = false;  // the candidate took fewer cycles
  HalfCycles cycles;      // the size of the change
  friend bool operator==(const CycleChange&, const CycleChange&) = default;
};

// One figure compared: the span, a step kind or an operation.
struct CycleComparison {
  std::string name;                    // "span", a step kind's name or an operation's name
  std::optional<CycleRange> baseline;  // absent for an operation only the candidate has
  std::optional<CycleRange> candidate; // absent for an operation only the baseline has
  std::optional<CycleChange> change;   // absent when a side is
  std::optional<double> ratio;         // candidate median ÷ baseline median; absent when a side is
                                       // or the baseline's median is 0
  // The sides' ranges (least to greatest) do not overlap, so the runs' own spread does not
  // explain the change. Never with fewer than two runs on a side (one run shows no spread) nor
  // for a capped figure (its true value is unknown).
  bool beyond_noise = false;
  friend bool operator==(const CycleComparison&, const CycleComparison&) = default;
};

// A tile's busy cycles (first step start to last step end) compared; tiles are matched by
// `physical_tile`.
struct TileComparison {
  std::uint32_t physical_tile = 0;
  std::optional<CycleRange> baseline;  // absent when the baseline has no plan for the tile
  std::optional<CycleRange> candidate;
  std::optional<CycleChange> change;
  std::optional<double> ratio;
  bool beyond_noise = false;
  friend bool operator==(const TileComparison&, const TileComparison&) = default;
};

struct ProfileComparison {
  std::uint32_t baseline_runs = 0;
  std::uint32_t candidate_runs = 0;
  CycleComparison span;                     // first counter to last, named "span"
  PerStepKind<CycleComparison> step_kinds;  // each named by its kind
  // Every operation a plan of either side names, matched by name: those on both sides first,
  // largest change first; then those on one side only, most cycles first; ties by name.
  std::vector<CycleComparison> operations;
  // Every tile with a plan on either side, matched by physical tile, in the same order as the
  // operations (ties by physical tile).
  std::vector<TileComparison> tiles;
  friend bool operator==(const ProfileComparison&, const ProfileComparison&) = default;
};

// Compares the candidate's runs with the baseline's. A run's figures are those `run_totals`
// gives (steps that ended; sums stop at 2^64 - 1), but an operation every step of which is
// unended still counts, with 0 cycles, as present. Fails with `Argument` when a side has no
// runs or a run is not one of its package's plans (another count of tiles, another tile or
// step count at a place, a step that ends before it begins).
[[nodiscard]] KIV_PACKAGE_API std::expected<ProfileComparison, PackageError> compare_profiles(
    const ProfileRuns& baseline, const ProfileRuns& candidate);

// What got slower by more than a given share of its baseline median: beyond the noise, or,
// with one run on a side (no spread to judge by), by the change of the medians itself.
struct Slowdowns {
  bool judged_change = false;               // a side had one run: the change itself was judged
  bool span = false;                        // the span did
  std::vector<CycleComparison> operations;  // the operations that did, in the comparison's order
  friend bool operator==(const Slowdowns&, const Slowdowns&) = default;
};

// The span and the operations that got slower beyond the noise by more than `percent` percent
// of their baseline median (a baseline of 0: any slowdown), for a gate in CI. With one run on
// a side nothing is beyond the noise, so the change of the medians is judged itself; a capped
// figure never is (its true value is unknown). Fails with
// `Argument` for a negative or non-finite `percent`.
[[nodiscard]] KIV_PACKAGE_API std::expected<Slowdowns, PackageError> slower_than(const ProfileComparison& comparison,
                                                                                 double percent);

}  // namespace kiv_package

// Two sides of runs, each summed run by run, then matched: step kinds by kind, operations by
// name, tiles by physical tile.

#include "kiv_package/compare_profiles.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/message_text.hpp"
#include "kiv_package/fields.hpp"
#include "profiles/cycle_total.hpp"
#include "profiles/run_of_plans.hpp"

namespace kiv_package {

namespace {

// What a side's package names, worked out once for all its runs: each step's operation as an
// index and its kind as a byte, so that summing a run costs two array adds per step rather than
// a name look-up and a read of the whole step.
struct SideNames {
  std::vector<std::string_view> operations;  // in order of first appearance
  std::vector<std::size_t> plan_start;       // index into the step arrays of each plan's step 0
  std::vector<std::uint32_t> step_operation;
  std::vector<std::uint8_t> step_kind;       // kStepKindCount for a kind outside the enumeration
  // (physical tile, plan index), sorted: a package with two plans for one tile (which
  // validation refuses) has the two summed.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> tiles;
  std::uint32_t distinct_tiles = 0;
  std::vector<std::uint32_t> plan_tile;  // each plan's place among the distinct tiles
};

SideNames names_of(const Application& app) {
  SideNames names;
  std::unordered_map<std::string_view, std::uint32_t> index;
  names.plan_start.reserve(app.profile_tiles.size());
  std::size_t steps = 0;
  for (const TileProfilePlan& plan : app.profile_tiles) steps += plan.steps.size();
  names.step_operation.reserve(steps);
  names.step_kind.reserve(steps);
  // Tiles mostly run one program: the operation at a position of the previous plan is, more often
  // than not, the one at that position of this plan, and comparing two short names costs far
  // less than hashing one.
  const std::vector<ProfileStep>* previous = nullptr;
  std::size_t previous_start = 0;
  for (std::uint32_t p = 0; p < app.profile_tiles.size(); ++p) {
    const TileProfilePlan& plan = app.profile_tiles[p];
    const std::size_t start = names.step_operation.size();
    names.plan_start.push_back(start);
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
      const ProfileStep& step = plan.steps[i];
      const auto kind = static_cast<std::size_t>(step.kind);
      names.step_kind.push_back(static_cast<std::uint8_t>(kind < kStepKindCount ? kind : kStepKindCount));
      if (previous != nullptr && i < previous->size() && (*previous)[i].operation == step.operation) {
        names.step_operation.push_back(names.step_operation[previous_start + i]);
        continue;
      }
      const auto [slot, added] =
          index.try_emplace(step.operation, static_cast<std::uint32_t>(names.operations.size()));
      if (added) names.operations.push_back(step.operation);
      names.step_operation.push_back(slot->second);
    }
    previous = &plan.steps;
    previous_start = start;
    names.tiles.emplace_back(plan.physical_tile, p);
  }
  std::ranges::sort(names.tiles);
  names.plan_tile.resize(app.profile_tiles.size());
  for (std::size_t i = 0; i < names.tiles.size(); ++i) {
    if (i > 0 && names.tiles[i].first != names.tiles[i - 1].first) ++names.distinct_tiles;
    names.plan_tile[names.tiles[i].second] = names.distinct_tiles;
  }
  if (!names.tiles.empty()) ++names.distinct_tiles;
  return names;
}

// Every figure of every run of one side, run after run.
struct SideSums {
  std::size_t runs = 0;
  std::vector<CycleTotal> span;        // [run]
  std::vector<CycleTotal> kinds;       // [run * kStepKindCount + kind]
  std::vector<CycleTotal> operations;  // [run * operations + operation]
  std::vector<CycleTotal> tiles;       // [run * distinct tiles + tile]
};

std::expected<SideSums, PackageError> sums_of(const ProfileRuns& side, const SideNames& names,
                                              std::string_view side_name) {
  const std::size_t runs = side.runs.size();
  const std::size_t operations = names.operations.size();
  const std::size_t tiles = names.distinct_tiles;
  SideSums sums{.runs = runs,
                .span = std::vector<CycleTotal>(runs),
                .kinds = std::vector<CycleTotal>(runs * kStepKindCount),
                .operations = std::vector<CycleTotal>(runs * operations),
                .tiles = std::vector<CycleTotal>(runs * tiles)};
  for (std::size_t r = 0; r < runs; ++r) {
    const ProfileReport& report = side.runs[r];
    const std::string which = detail::format_text("{} run {}", {side_name, std::uint64_t{r + 1}});
    if (auto checked = profiles::check_tiles_of_plans(side.app, report, which); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    // As run_totals: a hand-made report whose last counter is below its first has no span.
    if (report.last_cycle >= report.first_cycle) profiles::add_to(sums.span[r], report.last_cycle - report.first_cycle);
    std::array<CycleTotal, kStepKindCount + 1> kinds{};  // the last for kinds outside the enumeration
    CycleTotal* by_operation = sums.operations.data() + r * operations;
    CycleTotal* by_tile = sums.tiles.data() + r * tiles;
    for (std::size_t t = 0; t < report.tiles.size(); ++t) {
      const TileProfilePlan& plan = side.app.profile_tiles[t];
      const std::uint32_t* step_operation = names.step_operation.data() + names.plan_start[t];
      const std::uint8_t* step_kind = names.step_kind.data() + names.plan_start[t];
      for (const StepSample& sample : report.tiles[t].steps) {
        if (auto checked = profiles::check_sample(plan, sample, which); !checked) {
          return std::unexpected(std::move(checked.error()));
        }
        if (!sample.end_cycle) continue;
        const std::uint64_t cycles = *sample.end_cycle - sample.start_cycle;
        profiles::add_to(kinds[step_kind[sample.local_index]], cycles);
        profiles::add_to(by_operation[step_operation[sample.local_index]], cycles);
      }
      profiles::add_to(by_tile[names.plan_tile[t]], busy_cycles(report.tiles[t]));
    }
    std::copy_n(kinds.begin(), kStepKindCount, sums.kinds.begin() + static_cast<std::ptrdiff_t>(r * kStepKindCount));
  }
  return sums;
}

// The median, least and greatest of one figure over the runs: `figures[i * stride]`.
CycleRange range_of(const std::vector<CycleTotal>& figures, std::size_t first, std::size_t stride,
                    std::size_t runs, std::vector<std::uint64_t>& scratch) {
  CycleRange range;
  scratch.clear();
  for (std::size_t r = 0; r < runs; ++r) {
    const CycleTotal& figure = figures[first + r * stride];
    scratch.push_back(figure.cycles);
    range.capped = range.capped || figure.capped;
  }
  std::ranges::sort(scratch);
  range.min = scratch.front();
  range.max = scratch.back();
  const std::size_t half = runs / 2;
  range.median = runs % 2 == 1 ? HalfCycles{.whole = scratch[half]} : mean_of(scratch[half - 1], scratch[half]);
  return range;
}

// Twice a count exact to the half, as a whole number: differences and ratios of two medians
// are then exact integer work (twice 2^64 - 1 needs 65 bits).
using Doubled = unsigned __int128;
Doubled doubled(HalfCycles cycles) { return (Doubled{cycles.whole} << 1) | Doubled{cycles.half}; }
HalfCycles halved(Doubled twice) {
  return {.whole = static_cast<std::uint64_t>(twice >> 1), .half = (twice & 1) != 0};
}
long double value_of(HalfCycles cycles) {
  return static_cast<long double>(cycles.whole) + (cycles.half ? 0.5L : 0.0L);
}

struct Judged {
  std::optional<CycleChange> change;
  std::optional<double> ratio;
  bool beyond_noise = false;
};

Judged judge(const std::optional<CycleRange>& baseline, const std::optional<CycleRange>& candidate,
             std::size_t baseline_runs, std::size_t candidate_runs) {
  Judged judged;
  if (!baseline || !candidate) return judged;
  const Doubled before = doubled(baseline->median);
  const Doubled after = doubled(candidate->median);
  const bool negative = after < before;
  judged.change = CycleChange{.negative = negative, .cycles = halved(negative ? before - after : after - before)};
  if (before != 0) {
    judged.ratio = static_cast<double>(static_cast<long double>(after) / static_cast<long double>(before));
  }
  judged.beyond_noise = baseline_runs >= 2 && candidate_runs >= 2 && !baseline->capped && !candidate->capped &&
                        (baseline->max < candidate->min || candidate->max < baseline->min);
  return judged;
}

CycleComparison compared(std::string_view name, const std::optional<CycleRange>& baseline,
                         const std::optional<CycleRange>& candidate, std::size_t baseline_runs,
                         std::size_t candidate_runs) {
  const Judged judged = judge(baseline, candidate, baseline_runs, candidate_runs);
  return {.name = std::string(name),
          .baseline = baseline,
          .candidate = candidate,
          .change = judged.change,
          .ratio = judged.ratio,
          .beyond_noise = judged.beyond_noise};
}

// Both sides first, largest change first; then one side only, most cycles first.
template <typename Entry>
auto order_key(const Entry& entry) {
  const bool one_side = !entry.change;
  const HalfCycles size = entry.change ? entry.change->cycles
                                       : (entry.baseline ? entry.baseline->median : entry.candidate->median);
  return std::tuple{one_side, ~size.whole, !size.half};
}

}  // namespace

std::expected<ProfileComparison, PackageError> compare_profiles(const ProfileRuns& baseline,
                                                                const ProfileRuns& candidate) {
  if (baseline.runs.empty()) return std::unexpected(detail::argument("the baseline has no runs"));
  if (candidate.runs.empty()) return std::unexpected(detail::argument("the candidate has no runs"));
  // One package on both sides (runs of one compilation) is read once.
  const SideNames before_names = names_of(baseline.app);
  const std::optional<SideNames> own_names =
      &candidate.app == &baseline.app ? std::nullopt : std::optional<SideNames>(names_of(candidate.app));
  const SideNames& after_names = own_names ? *own_names : before_names;
  auto before = sums_of(baseline, before_names, "baseline");
  if (!before) return std::unexpected(std::move(before.error()));
  auto after = sums_of(candidate, after_names, "candidate");
  if (!after) return std::unexpected(std::move(after.error()));
  const std::size_t nb = before->runs;
  const std::size_t nc = after->runs;
  std::vector<std::uint64_t> scratch;
  scratch.reserve(std::max(nb, nc));

  ProfileComparison result;
  result.baseline_runs = static_cast<std::uint32_t>(std::min<std::size_t>(nb, ~std::uint32_t{0}));
  result.candidate_runs = static_cast<std::uint32_t>(std::min<std::size_t>(nc, ~std::uint32_t{0}));
  result.span = compared("span", range_of(before->span, 0, 1, nb, scratch), range_of(after->span, 0, 1, nc, scratch),
                         nb, nc);
  for (std::size_t k = 0; k < kStepKindCount; ++k) {
    result.step_kinds[k] = compared(enum_name(static_cast<ProfileStepKind>(k)),
                                    range_of(before->kinds, k, kStepKindCount, nb, scratch),
                                    range_of(after->kinds, k, kStepKindCount, nc, scratch), nb, nc);
  }

  // Operations: every baseline one, with its candidate match if any, then the candidate's own.
  const std::size_t before_ops = before_names.operations.size();
  const std::size_t after_ops = after_names.operations.size();
  std::unordered_map<std::string_view, std::size_t> after_index;
  after_index.reserve(after_ops);
  for (std::size_t o = 0; o < after_ops; ++o) after_index.emplace(after_names.operations[o], o);
  std::vector<bool> matched(after_ops, false);
  result.operations.reserve(before_ops + after_ops);
  for (std::size_t o = 0; o < before_ops; ++o) {
    const std::string_view name = before_names.operations[o];
    std::optional<CycleRange> other;
    if (const auto found = after_index.find(name); found != after_index.end()) {
      matched[found->second] = true;
      other = range_of(after->operations, found->second, after_ops, nc, scratch);
    }
    result.operations.push_back(compared(name, range_of(before->operations, o, before_ops, nb, scratch), other, nb, nc));
  }
  for (std::size_t o = 0; o < after_ops; ++o) {
    if (matched[o]) continue;
    result.operations.push_back(compared(after_names.operations[o], std::nullopt,
                                         range_of(after->operations, o, after_ops, nc, scratch), nb, nc));
  }
  std::ranges::sort(result.operations, [](const CycleComparison& a, const CycleComparison& b) {
    const auto ka = order_key(a);
    const auto kb = order_key(b);
    return ka != kb ? ka < kb : a.name < b.name;
  });

  // Tiles: both sides' sorted lists walked together.
  const std::size_t before_tiles = before_names.distinct_tiles;
  const std::size_t after_tiles = after_names.distinct_tiles;
  auto distinct = [](const SideNames& names) {
    std::vector<std::uint32_t> tiles;
    tiles.reserve(names.distinct_tiles);
    for (const auto& [tile, plan] : names.tiles) {
      if (tiles.empty() || tiles.back() != tile) tiles.push_back(tile);
    }
    return tiles;
  };
  const std::vector<std::uint32_t> tb = distinct(before_names);
  const std::vector<std::uint32_t> ta = distinct(after_names);
  result.tiles.reserve(tb.size() + ta.size());
  for (std::size_t i = 0, j = 0; i < tb.size() || j < ta.size();) {
    const bool take_before = i < tb.size() && (j >= ta.size() || tb[i] <= ta[j]);
    const bool take_after = j < ta.size() && (i >= tb.size() || ta[j] <= tb[i]);
    TileComparison tile;
    tile.physical_tile = take_before ? tb[i] : ta[j];
    if (take_before) tile.baseline = range_of(before->tiles, i++, before_tiles, nb, scratch);
    if (take_after) tile.candidate = range_of(after->tiles, j++, after_tiles, nc, scratch);
    const Judged judged = judge(tile.baseline, tile.candidate, nb, nc);
    tile.change = judged.change;
    tile.ratio = judged.ratio;
    tile.beyond_noise = judged.beyond_noise;
    result.tiles.push_back(tile);
  }
  std::ranges::sort(result.tiles, [](const TileComparison& a, const TileComparison& b) {
    const auto ka = order_key(a);
    const auto kb = order_key(b);
    return ka != kb ? ka < kb : a.physical_tile < b.physical_tile;
  });
  return result;
}

std::expected<Slowdowns, PackageError> slower_than(const ProfileComparison& comparison, double percent) {
  if (!std::isfinite(percent) || percent < 0) {
    return std::unexpected(detail::argument("a percentage must be a finite number of 0 or more"));
  }
  // Slower by more than `percent` of the baseline: change × 100 > percent × baseline, in long
  // double so that figures near 2^64 keep their size.
  // One run on a side shows no spread, so a gate that waited for the noise could never close.
  const bool judged_change = comparison.baseline_runs < 2 || comparison.candidate_runs < 2;
  auto slower = [&](const CycleComparison& figure) {
    if (!figure.change || figure.change->negative || figure.change->cycles == HalfCycles{}) return false;
    const bool judged = judged_change ? !figure.baseline->capped && !figure.candidate->capped : figure.beyond_noise;
    if (!judged) return false;
    const long double change = value_of(figure.change->cycles) * 100;
    return change > static_cast<long double>(percent) * value_of(figure.baseline->median);
  };
  Slowdowns found;
  found.judged_change = judged_change;
  found.span = slower(comparison.span);
  for (const CycleComparison& operation : comparison.operations) {
    if (slower(operation)) found.operations.push_back(operation);
  }
  return found;
}

}  // namespace kiv_package

// Two sides of runs compared: every figure checked against sums worked out here from the
// counters themselves, the noise rule, the failures, and the gate on slowdowns.

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_package/compare_profiles.hpp"
#include "kiv_package/fields.hpp"
#include "kiv_package/profile_report.hpp"

namespace kiv_package::testing {
namespace {

// Builds small profiles from hand-picked cycle counters, passes them through profile_report and
// compare_profiles, and checks the result against a second calculation. A Side goes two ways:
// package_of and reports_of turn it into the library's input, while figures_of and expected_range
// reduce the same counters to a median, a least and a greatest figure. expect_range and
// expect_change then hold one against the other. Expected values are signed 128-bit integers, so
// sums and differences near 2^64 come out exact. The later tests cover ordering, agreement with
// run_totals, refused input and slower_than, with their answers written out by hand.
constexpr std::uint64_t kUnset = kProfileCounterUnset;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
using Wide = __int128;

struct Step {
  ProfileStepKind kind;
  std::string operation;
};
struct Plan {
  std::uint32_t tile = 0;
  std::vector<Step> steps;
};
// A side: its plans and, per run, the counters of every plan's block one after the other.
struct Side {
  std::vector<Plan> plans;
  // A block has one counter more than its plan has steps: the start, then the end of each step. A
  // plan of three steps takes four counters, and the next plan's block follows at once.
  std::vector<std::vector<std::uint64_t>> runs;
};

constexpr auto X = ProfileStepKind::Exchange;
constexpr auto C = ProfileStepKind::Compute;
constexpr auto S = ProfileStepKind::Synchronization;

Application package_of(const std::vector<Plan>& plans) {
  Application app;
  for (const Plan& shape : plans) {
    // The reference holds only until the next emplace_back, which may move the plans, so each plan
    // is filled before the next one is added.
    TileProfilePlan& plan = app.profile_tiles.emplace_back(TileProfilePlan{.physical_tile = shape.tile});
    for (std::size_t i = 0; i < shape.steps.size(); ++i) {
      // A step's index is its position in the plan, counted from 0; the case with a step past the
      // plan relies on this.
      plan.steps.push_back(ProfileStep{.local_index = static_cast<std::uint32_t>(i),
                                       .operation = shape.steps[i].operation,
                                       .kind = shape.steps[i].kind});
    }
  }
  return app;
}

std::vector<std::byte> bytes_of(const std::vector<std::uint64_t>& counters) {
  std::vector<std::byte> bytes;
  for (std::uint64_t value : counters) {
    // Low byte first, eight bytes a counter: 0x0102 becomes 02 01 and six zero bytes, whatever the
    // byte order of the host.
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<std::byte>(value >> (8 * b)));
  }
  return bytes;
}

// Reads the side's runs only and takes the plans from `app`, which is why later tests can pass a
// Side with empty plans.
std::vector<ProfileReport> reports_of(const Application& app, const Side& side) {
  std::vector<ProfileReport> reports;
  for (const auto& counters : side.runs) {
    auto report = profile_report(app, bytes_of(counters), Clock::megahertz(1000));
    // ASSERT_TRUE needs a function returning void, so a failed report is recorded here and left
    // out; the vector is then shorter than the side's runs.
    EXPECT_TRUE(report) << report.error();
    if (report) reports.push_back(std::move(*report));
  }
  return reports;
}

// ---- The expected figures, from the counters alone. ----

// One run's figures, keyed by name ("span", a kind's name, "op:NAME", "tile:N").
using RunFigures = std::map<std::string, Wide>;

// Walks the counters plan by plan in the order of `plans`, so they must have been written in that
// same order and hold steps + 1 values for each plan.
RunFigures figures_of(const std::vector<Plan>& plans, const std::vector<std::uint64_t>& counters) {
  RunFigures figures;
  const char* kinds[] = {"Exchange", "Compute", "Synchronization", "Idle"};
  for (const char* kind : kinds) figures[kind] = 0;
  // Enters every planned operation at 0 first. One whose steps never ended is then found with a
  // figure of 0, while one the side does not plan is missing altogether.
  for (const Plan& plan : plans) {
    for (const Step& step : plan.steps) figures["op:" + step.operation] += 0;
  }
  std::optional<std::uint64_t> first, last;
  std::size_t at = 0;
  for (const Plan& plan : plans) {
    const std::uint64_t* block = counters.data() + at;
    at += plan.steps.size() + 1;
    // Counts the counters up to the first unset one; whatever follows that one in the block is not
    // looked at.
    std::size_t set = 0;
    while (set <= plan.steps.size() && block[set] != kUnset) ++set;
    Wide busy = 0;
    // The span runs from the earliest start to the latest counter set on any plan. A block with no
    // counter set takes no part, so it cannot pull the start down to 0.
    if (set > 0) {
      first = std::min(first.value_or(kMax), block[0]);
      last = std::max(last.value_or(0), block[set - 1]);
    }
    // `set` counters bound set - 1 ended steps. For {0, 10, kUnset, kUnset} set is 2, so only step
    // 0 counts, with 10 cycles.
    for (std::size_t i = 0; i + 1 < set; ++i) {
      const Wide cycles = Wide{block[i + 1]} - block[i];
      // The kind's numeric value indexes `kinds`, so that array must list the names in the order
      // of the enumeration.
      figures[kinds[static_cast<int>(plan.steps[i].kind)]] += cycles;
      figures["op:" + plan.steps[i].operation] += cycles;
    }
    // Equals the sum of the plan's ended steps, since each step begins where the one before it
    // ended. With fewer than two counters set it stays 0, but the tile still gets its entry.
    if (set >= 2) busy = Wide{block[set - 1]} - block[0];
    figures["tile:" + std::to_string(plan.tile)] += busy;
  }
  // Tiles overlap in time, so the span is not the sum of their busy cycles: blocks of 100 to 340
  // and 105 to 337 give 240, not 472. With no counter set it is 0.
  figures["span"] = first ? Wide{*last} - *first : 0;
  return figures;
}

// The median is kept doubled, so that the mean of two middle runs stays a whole number here.
struct ExpectedRange {
  // Twice a median near 2^64 needs 65 bits, which the wide type holds. min and max are not
  // doubled.
  Wide twice_median, min, max;
  bool capped;
};

// Puts the library's figure on the same doubled scale: 101.5 cycles, held as 101 and a half,
// becomes 203.
Wide twice(HalfCycles cycles) { return Wide{cycles.whole} * 2 + (cycles.half ? 1 : 0); }

// Median, least and greatest of one figure over a side's runs, each run's sum stopped at
// 2^64 - 1 as the library's are.
std::optional<ExpectedRange> expected_range(const Side& side, const std::string& key) {
  // The side must have at least one run, since the middle, first and last values are all read
  // below.
  std::vector<Wide> values;
  bool capped = false;
  for (const auto& counters : side.runs) {
    const RunFigures figures = figures_of(side.plans, counters);
    const auto found = figures.find(key);
    if (found == figures.end()) return std::nullopt;
    // One run at the limit marks the whole range as capped, and a sum of exactly 2^64 - 1 counts
    // as being at the limit.
    capped = capped || found->second >= Wide{kMax};
    values.push_back(std::min(found->second, Wide{kMax}));
  }
  std::ranges::sort(values);
  // An odd count doubles the middle value; an even one adds the two middle values, which is twice
  // their mean. 50, 51, 60 and 70 give 51 + 60 = 111, a median of 55.5.
  const std::size_t n = values.size();
  const Wide twice_median = n % 2 == 1 ? 2 * values[n / 2] : values[n / 2 - 1] + values[n / 2];
  return ExpectedRange{twice_median, values.front(), values.back(), capped};
}

void expect_range(const std::optional<CycleRange>& got, const std::optional<ExpectedRange>& want,
                  const std::string& what) {
  SCOPED_TRACE(what);
  // A failed assertion here leaves this helper only, so the caller goes on to its other figures.
  // It also keeps `want` from being read below when it is empty.
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!got) return;
  EXPECT_EQ(twice(got->median), want->twice_median);
  EXPECT_EQ(Wide{got->min}, want->min);
  EXPECT_EQ(Wide{got->max}, want->max);
  EXPECT_EQ(got->capped, want->capped);
}

// A template because operations, kinds and the span are CycleComparison while tiles are
// TileComparison; both carry `change`. A change is expected exactly when both sides have the
// figure.
template <typename Entry>
void expect_change(const Entry& got, const std::optional<ExpectedRange>& before,
                   const std::optional<ExpectedRange>& after, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_EQ(got.change.has_value(), before && after);
  if (!got.change) return;
  // The sign is kept apart from the size. Medians of 101.5 and 55.5 give 111 - 203 = -92, so
  // negative is true and the size is 46 cycles; no change at all counts as not negative.
  const Wide change = after->twice_median - before->twice_median;
  EXPECT_EQ(got.change->negative, change < 0);
  EXPECT_EQ(twice(got.change->cycles), change < 0 ? -change : change);
}

std::set<std::string> names_on(const Side& side) {
  std::set<std::string> names;
  for (const Plan& plan : side.plans) {
    for (const Step& step : plan.steps) names.insert(step.operation);
  }
  return names;
}

std::set<std::uint32_t> tiles_on(const Side& side) {
  std::set<std::uint32_t> tiles;
  for (const Plan& plan : side.plans) tiles.insert(plan.tile);
  return tiles;
}

// Counters of one plan of three steps (load, conv, store), the steps taking `a`, `b` and `c`
// cycles from `start`.
std::vector<std::uint64_t> three(std::uint64_t start, std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  return {start, start + a, start + a + b, start + a + b + c};
}
// The blocks must be joined in the order of the side's plans, as nothing in the counters says
// which tile they belong to.
std::vector<std::uint64_t> join(std::vector<std::uint64_t> a, const std::vector<std::uint64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// load and store are both exchange steps, so the Exchange figure is their sum. With kTile2 beside
// it, each operation's figure is also summed over two tiles.
const Plan kTile0{0, {{X, "load"}, {C, "conv"}, {X, "store"}}};
const Plan kTile2{2, {{X, "load"}, {C, "conv"}, {X, "store"}}};

TEST(CompareProfiles, MatchesTheSidesAndSumsAsTheCountersSay) {
  const struct {
    const char* name;
    Side baseline, candidate;
    std::set<std::string> beyond_noise;  // figures ("span", kinds, operations) marked so
  } cases[] = {
      {"one package, one run a side: changes shown, none beyond the noise",
       {{kTile0, kTile2}, {join(three(100, 10, 200, 30), three(105, 12, 190, 30))}},
       {{kTile0, kTile2}, {join(three(100, 10, 400, 30), three(105, 12, 380, 30))}},
       {}},
      {"a renamed operation is one removed and one added",
       {{kTile0}, {three(0, 10, 100, 5)}},
       {{{0, {{X, "load"}, {C, "conv2d"}, {X, "store"}}}}, {three(0, 10, 90, 5)}},
       {}},
      {"an operation on the candidate only, and a tile on each side only",
       {{kTile0, kTile2}, {join(three(0, 10, 100, 5), three(0, 10, 100, 5))}},
       {{kTile0, {3, {{X, "load"}, {C, "relu"}, {S, "sync"}}}},
        {join(three(0, 10, 100, 5), three(0, 7, 60, 3))}},
       {}},
      {"three runs a side whose ranges overlap: nothing beyond the noise",
       {{kTile0}, {three(0, 10, 100, 5), three(0, 11, 120, 5), three(0, 9, 110, 5)}},
       {{kTile0}, {three(0, 10, 115, 5), three(0, 10, 125, 5), three(0, 10, 130, 5)}},
       {}},
      {"three runs a side whose ranges are apart: the slower conv, its kind and the span",
       {{kTile0}, {three(0, 10, 100, 5), three(0, 11, 102, 5), three(0, 9, 101, 5)}},
       {{kTile0}, {three(0, 10, 150, 5), three(0, 11, 155, 5), three(0, 9, 149, 5)}},
       {"span", "Compute", "conv"}},
      {"even counts: the median is the mean of the two middle runs, a half kept (101.5 to 55.5)",
       {{kTile0}, {three(0, 10, 100, 5), three(0, 10, 103, 5)}},
       {{kTile0}, {three(0, 10, 50, 5), three(0, 10, 51, 5), three(0, 10, 60, 5), three(0, 10, 70, 5)}},
       {"span", "Compute", "conv"}},
      {"a half against a whole median: the change is a half (101.5 to 110, 4.5 to 3)",
       {{kTile0}, {three(0, 4, 100, 5), three(0, 5, 103, 5)}},
       {{kTile0}, {three(0, 3, 110, 5), three(0, 3, 110, 5), three(0, 3, 110, 5)}},
       {"span", "Exchange", "Compute", "conv", "load"}},
      {"one run against three: no spread on one side, nothing beyond the noise",
       {{kTile0}, {three(0, 10, 100, 5)}},
       {{kTile0}, {three(0, 10, 150, 5), three(0, 10, 151, 5), three(0, 10, 152, 5)}},
       {}},
      {"an unended step adds nothing; an operation none of whose steps ended is still there",
       {{kTile0}, {{0, 10, kUnset, kUnset}}},
       {{kTile0}, {three(0, 10, 100, 5)}},
       {}},
      {"counters near 2^64: per-tile figures exact, sums over tiles stop at 2^64 - 1",
       {{kTile0, kTile2},
        {join(three(0, 1, kMax - 10, 2), three(0, 1, kMax - 10, 2)),
         join(three(0, 1, kMax - 12, 2), three(0, 1, kMax - 12, 2))}},
       {{kTile0, kTile2},
        {join(three(0, 1, 5, 2), three(0, 1, 5, 2)), join(three(0, 1, 7, 2), three(0, 1, 7, 2))}},
       {"span"}},
      {"medians near 2^64: the mean of two middle figures does not wrap",
       {{kTile0}, {three(0, 1, kMax - 5, 2), three(0, 1, kMax - 9, 2)}},
       {{kTile0}, {three(0, 1, kMax - 4, 2), three(0, 1, kMax - 4, 2)}},
       {"span", "Compute", "conv"}},
      {"halves near 2^64: two middle figures whose sum passes 2^65 - 2 keep their half",
       {{kTile0}, {three(0, 1, kMax - 5, 1), three(0, 1, kMax - 10, 1)}},
       {{kTile0}, {three(0, 1, kMax - 4, 1), three(0, 1, kMax - 3, 1), three(0, 1, kMax - 4, 1),
                   three(0, 1, kMax - 3, 1)}},
       {"span", "Compute", "conv"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Application before_app = package_of(c.baseline.plans);
    const Application after_app = package_of(c.candidate.plans);
    const std::vector<ProfileReport> before = reports_of(before_app, c.baseline);
    const std::vector<ProfileReport> after = reports_of(after_app, c.candidate);
    const auto result = compare_profiles({before_app, before}, {after_app, after});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->baseline_runs, c.baseline.runs.size());
    EXPECT_EQ(result->candidate_runs, c.candidate.runs.size());

    // The span, the kinds and the operations share one type, so pointers to them let a single loop
    // check them all. They point into `result`, which must not change while they are in use.
    std::vector<const CycleComparison*> figures{&result->span};
    for (const CycleComparison& kind : result->step_kinds) figures.push_back(&kind);
    for (const CycleComparison& operation : result->operations) figures.push_back(&operation);
    ASSERT_EQ(result->step_kinds.size(), 4u);
    EXPECT_EQ(result->span.name, "span");
    // Kinds keep the order of the enumeration, unlike the operations, which are ordered by the
    // size of their change.
    for (std::size_t k = 0; k < 4; ++k) {
      EXPECT_EQ(result->step_kinds[k].name, enum_name(static_cast<ProfileStepKind>(k)));
    }
    // Names are matched over both sides, each counted once. Renaming conv to conv2d leaves load,
    // store, conv and conv2d: four entries, two of them on one side only.
    std::set<std::string> operations = names_on(c.baseline);
    operations.merge(names_on(c.candidate));
    ASSERT_EQ(result->operations.size(), operations.size());
    std::set<std::string> marked;
    for (const CycleComparison* figure : figures) {
      const bool is_operation = figure != &result->span && (figure < &result->step_kinds.front() ||
                                                            figure > &result->step_kinds.back());
      // The prefix keeps an operation that happens to be called "Compute" or "span" from being
      // looked up as the kind or the span.
      const std::string key = is_operation ? "op:" + figure->name : figure->name;
      const auto want_before = expected_range(c.baseline, key);
      const auto want_after = expected_range(c.candidate, key);
      expect_range(figure->baseline, want_before, key + " baseline");
      expect_range(figure->candidate, want_after, key + " candidate");
      expect_change(*figure, want_before, want_after, key);
      // Both medians are doubled, so the factor cancels: 111 / 203 is 55.5 / 101.5. A ratio may be
      // missing only where there is no change to show or the baseline median is 0.
      if (figure->ratio) {
        EXPECT_DOUBLE_EQ(*figure->ratio, static_cast<double>(want_after->twice_median) /
                                             static_cast<double>(want_before->twice_median));
      } else {
        EXPECT_TRUE(!figure->change || want_before->twice_median == 0) << key;
      }
      if (figure->beyond_noise) marked.insert(figure->name);
    }
    // The whole set is compared, so an extra mark fails as well as a missing one. In the first
    // case near 2^64, conv sums over two tiles to 2^64 - 1 in both baseline runs against 10 and 14
    // cycles, yet only the span is expected to be marked.
    EXPECT_EQ(marked, c.beyond_noise);

    std::set<std::uint32_t> tiles = tiles_on(c.baseline);
    tiles.merge(tiles_on(c.candidate));
    ASSERT_EQ(result->tiles.size(), tiles.size());
    for (const TileComparison& tile : result->tiles) {
      const std::string key = "tile:" + std::to_string(tile.physical_tile);
      const auto want_before = tiles_on(c.baseline).contains(tile.physical_tile)
                                   ? expected_range(c.baseline, key) : std::nullopt;
      const auto want_after = tiles_on(c.candidate).contains(tile.physical_tile)
                                  ? expected_range(c.candidate, key) : std::nullopt;
      expect_range(tile.baseline, want_before, key + " baseline");
      expect_range(tile.candidate, want_after, key + " candidate");
      expect_change(tile, want_before, want_after, key);
    }
  }
}

// Operations and tiles come largest change first, then those on one side only, most cycles
// first; ties by name or tile.
TEST(CompareProfiles, OrdersByTheSizeOfTheChange) {
  const Application before_app = package_of({{5, {{X, "a"}, {C, "b"}, {X, "c"}, {X, "gone"}}},
                                             {1, {{X, "a"}}}});
  const Application after_app = package_of({{5, {{X, "a"}, {C, "b"}, {X, "c"}, {X, "new"}}},
                                            {1, {{X, "a"}}}, {7, {{X, "a"}}}});
  // The first five counters are tile 5's and the last two tile 1's, so `a` takes 10 cycles on one
  // tile and 3 on the other.
  const auto before = reports_of(before_app, {{}, {{0, 10, 110, 120, 125, 0, 3}}});
  const auto after = reports_of(after_app, {{}, {{0, 10, 60, 80, 280, 0, 4, 0, 9}}});
  const auto result = compare_profiles({before_app, before}, {after_app, after});
  ASSERT_TRUE(result) << result.error();
  std::vector<std::string> order;
  for (const CycleComparison& operation : result->operations) order.push_back(operation.name);
  // b: 100 -> 50, c: 10 -> 20, a: 13 -> 23 (ties with c by size, then by name); new 200, gone 5.
  EXPECT_EQ(order, (std::vector<std::string>{"b", "a", "c", "new", "gone"}));
  std::vector<std::uint32_t> tiles;
  for (const TileComparison& tile : result->tiles) tiles.push_back(tile.physical_tile);
  // Tile 5 goes from 125 to 280 cycles and tile 1 from 3 to 4. Tile 7 comes last although its 9
  // cycles exceed tile 1's change of 1, because it is on the candidate only.
  EXPECT_EQ(tiles, (std::vector<std::uint32_t>{5, 1, 7}));
}

// A single run compared with itself shows the figures run_totals gives.
TEST(CompareProfiles, OneRunShowsWhatRunTotalsShows) {
  const Application app = package_of({kTile0, kTile2});
  // Tile 2 stops after its first step, so unended steps are covered too: load is 10 + 11 = 21
  // cycles, and conv and store come from tile 0 alone.
  const auto runs = reports_of(app, {{}, {join(three(4, 10, 200, 30), {9, 20, kUnset, kUnset})}});
  const auto result = compare_profiles({app, runs}, {app, runs});
  ASSERT_TRUE(result) << result.error();
  const RunTotals totals = run_totals(app, runs[0]);
  EXPECT_EQ(result->span.baseline->median, HalfCycles{totals.span.cycles});
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(result->step_kinds[k].baseline->median, HalfCycles{totals.step_kinds[k].cycles});
  }
  for (const OperationCycles& operation : totals.operations) {
    const auto found = std::ranges::find(result->operations, operation.operation, &CycleComparison::name);
    ASSERT_NE(found, result->operations.end()) << operation.operation;
    EXPECT_EQ(found->baseline->median, HalfCycles{operation.cycles});
    // A figure that did not move has a change of zero, not a missing one, which would mean that a
    // side lacks it.
    EXPECT_EQ(found->change, (CycleChange{false, {}}));
  }
}

TEST(CompareProfiles, RefusesSidesThatAreNotRunsOfTheirPlans) {
  const Application app = package_of({kTile0});
  // The steps run from 0 to 1, 1 to 3 and 3 to 6. Each report below is a copy of this one with a
  // single fault put in by hand.
  const std::vector<ProfileReport> good = reports_of(app, {{}, {three(0, 1, 2, 3)}});
  ProfileReport other_tile = good[0];
  other_tile.tiles[0].physical_tile = 9;
  ProfileReport extra_tile = good[0];
  extra_tile.tiles.push_back(extra_tile.tiles[0]);
  ProfileReport backwards = good[0];
  // Step 1 begins at cycle 1, so an end of 0 lies before its beginning.
  backwards.tiles[0].steps[1].end_cycle = 0;
  ProfileReport past_plan = good[0];
  // The plan's steps are numbered 0 to 2, so 3 is the first number past it.
  past_plan.tiles[0].steps[2].local_index = 3;
  const struct {
    const char* name;
    std::vector<ProfileReport> baseline, candidate;
    const char* error;
  } cases[] = {
      {"no baseline runs", {}, good, "the baseline has no runs"},
      {"no candidate runs", good, {}, "the candidate has no runs"},
      {"another tile", good, {good[0], other_tile}, "candidate run 2 has tile 9 where its package plans tile 0"},
      {"another count of tiles", {extra_tile}, good, "baseline run 1 has 2 tiles, its package 1 profile plans"},
      {"a step ending before it begins", {backwards}, good, "baseline run 1 tile 0 step 1 ends before it begins"},
      {"a step the plan lacks", good, {past_plan}, "candidate run 1 tile 0 has step 3, its plan 3 steps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto result = compare_profiles({app, c.baseline}, {app, c.candidate});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), PackageError::Kind::Argument);
    // The messages count runs from 1, but give tiles and steps by their own numbers, from 0.
    EXPECT_EQ(result.error().detail(), c.error);
  }
}

TEST(CompareProfiles, SlowerThanGatesOnSlowdownsBeyondTheNoise) {
  const Application app = package_of({kTile0});
  // conv 100 -> 150 (+50%), store 5 -> 6 (+20%), load 10 -> 8 (faster); span 115 -> 164 (+42.6%).
  const auto before = reports_of(app, {{}, {three(0, 10, 100, 5), three(0, 10, 100, 5)}});
  // Two equal runs a side make each range a single point, so any difference between the sides lies
  // beyond the noise and the percentage alone decides the outcome.
  const auto after = reports_of(app, {{}, {three(0, 8, 150, 6), three(0, 8, 150, 6)}});
  const auto result = compare_profiles({app, before}, {app, after});
  ASSERT_TRUE(result) << result.error();
  const struct {
    double percent;
    std::vector<std::string> slower;
  } cases[] = {
      {0, {"span", "conv", "store"}},
      {19.9, {"span", "conv", "store"}},
      {20, {"span", "conv"}},  // more than, not as much as
      {42, {"span", "conv"}},
      {43, {"conv"}},
      {50, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.percent);
    const auto slower = slower_than(*result, c.percent);
    ASSERT_TRUE(slower) << slower.error();
    std::vector<std::string> names;
    if (slower->span) names.push_back("span");
    for (const CycleComparison& figure : slower->operations) names.push_back(figure.name);
    EXPECT_EQ(names, c.slower);
  }
  // With more than one run on both sides the noise rule applies, so the result says it did not
  // judge the bare change.
  EXPECT_FALSE(slower_than(*result, 0)->judged_change);
  // One run a side: no spread to judge by, so the change of the medians is judged itself.
  const auto single = compare_profiles({app, {before.data(), 1}}, {app, {after.data(), 1}});
  ASSERT_TRUE(single);
  // At 43 percent conv's 50 still counts and the span's 42.6 does not; at 42, further down, the
  // span counts as well.
  const auto one_run = slower_than(*single, 43);
  ASSERT_TRUE(one_run);
  EXPECT_TRUE(one_run->judged_change);
  EXPECT_FALSE(one_run->span);  // 115 -> 164 is +42.6%
  ASSERT_EQ(one_run->operations.size(), 1u);
  EXPECT_EQ(one_run->operations[0].name, "conv");
  EXPECT_TRUE(slower_than(*single, 42)->span);
  // One side with a single run is enough to fall back on the change of the medians, even though
  // the other side has two.
  const auto one_side = compare_profiles({app, before}, {app, {after.data(), 1}});
  ASSERT_TRUE(one_side);
  EXPECT_TRUE(slower_than(*one_side, 0)->judged_change);
  EXPECT_TRUE(slower_than(*one_side, 0)->span);
  // NaN and infinity are tried beside a negative number because neither is below 0: a plain test
  // for a negative limit would let both through.
  for (double bad : {-1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    const auto refused = slower_than(*result, bad);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), PackageError::Kind::Argument);
  }
}

}  // namespace
}  // namespace kiv_package::testing

// The profile buffer matched to the plans: which steps began and ended, the run's span, the
// errors in their order, and the sums the tools share.

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_package/profile_report.hpp"

namespace kiv_package::testing {
namespace {

// Stands in a counter row for a step boundary the tile never reached. It is the all-ones value, so
// the greatest genuine reading is kUnset - 1.
constexpr std::uint64_t kUnset = kProfileCounterUnset;

// A plan in short form. A tile with n steps takes n + 1 counters in the test rows, since
// neighbouring steps share the counter between them; a plan with no steps still takes one.
struct PlanShape {
  std::uint32_t tile = 0;
  std::vector<ProfileStepKind> kinds;  // one step each
  // Matched to kinds by position. The list may be shorter than kinds, and the steps past its end
  // are named "op".
  std::vector<std::string> operations = {};  // per step; "op" when left out
};

// Builds a package holding nothing but profile plans. The order of the shapes becomes the order of
// profile_tiles, and the counters must list their blocks in that same order, whatever the tile
// numbers are.
Application plans(const std::vector<PlanShape>& shapes) {
  Application app;
  for (const PlanShape& shape : shapes) {
    // The reference points into the vector and the next emplace_back may move the elements, so it
    // is used only within this pass of the loop.
    TileProfilePlan& plan = app.profile_tiles.emplace_back(TileProfilePlan{.physical_tile = shape.tile});
    for (std::size_t i = 0; i < shape.kinds.size(); ++i) {
      // The index restarts at 0 for every tile. The samples expected below name their steps by it,
      // so it has to equal the step's position in the plan.
      plan.steps.push_back(ProfileStep{
          .local_index = static_cast<std::uint32_t>(i),
          .operation = i < shape.operations.size() ? shape.operations[i] : "op",
          .kind = shape.kinds[i]});
    }
  }
  return app;
}

// Counters as the device writes them: little-endian, whatever the host's byte order.
std::vector<std::byte> buffer(const std::vector<std::uint64_t>& counters) {
  std::vector<std::byte> bytes;
  for (std::uint64_t value : counters) {
    // The lowest byte goes first: 0x1'0000'0000 becomes four zero bytes, then 01, then three more
    // zero bytes.
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<std::byte>(value >> (8 * b)));
  }
  return bytes;
}

constexpr auto X = ProfileStepKind::Exchange;
constexpr auto C = ProfileStepKind::Compute;
constexpr auto S = ProfileStepKind::Synchronization;

// A step that has both its counters. For step i, start is the tile's counter i and end is counter
// i + 1, so the end of one step is the start of the next.
StepSample ended(std::uint32_t index, std::uint64_t start, std::uint64_t end) {
  return {.local_index = index, .start_cycle = start, .end_cycle = end};
}
// A step that began and did not finish. end_cycle keeps its default, which must stay distinct from
// any real end cycle for the comparison with a report to mean something.
StepSample open_step(std::uint32_t index, std::uint64_t start) {
  return {.local_index = index, .start_cycle = start};
}

// The counters are cut into blocks by plan. In the second row 100, 150, 400 belong to tile 3 and
// 90, 120 to tile 5, so the run starts at 90 on one tile and ends at 400 on the other.
TEST(ProfileReport, MatchesCountersToSteps) {
  const struct {
    const char* name;
    std::vector<PlanShape> plans;
    std::vector<std::uint64_t> counters;
    // The least and greatest counters that were set, over all tiles. Unset counters take no part,
    // so 10, 20, kUnset gives 10 and 20; with no counter set both are 0.
    std::uint64_t first_cycle, last_cycle;
    // Per tile: its number, its planned step count, whether it finished, and the steps that began.
    // A step never begun has no sample but still counts as planned, so tile 2 with three steps,
    // stopped in its second, shows 3 beside two samples.
    std::vector<TileProfile> tiles;
  } cases[] = {
      {"no plans, empty buffer", {}, {}, 0, 0, {}},
      {"two finished tiles; the run spans both",
       {{3, {X, C}}, {5, {S}}},
       {100, 150, 400, 90, 120},
       90, 400,
       {{3, 2, true, {ended(0, 100, 150), ended(1, 150, 400)}}, {5, 1, true, {ended(0, 90, 120)}}}},
      {"a step may take zero cycles", {{1, {X, C}}}, {7, 7, 7}, 7, 7,
       {{1, 2, true, {ended(0, 7, 7), ended(1, 7, 7)}}}},
      {"a tile that stops mid-step: the step began and never ended",
       {{2, {X, C, S}}},
       {10, 20, kUnset, kUnset},
       10, 20,
       {{2, 3, false, {ended(0, 10, 20), open_step(1, 20)}}}},
      {"the last step began and never ended", {{2, {X, C}}}, {10, 20, kUnset}, 10, 20,
       {{2, 2, false, {ended(0, 10, 20), open_step(1, 20)}}}},
      {"a tile that never starts, next to one that runs",
       {{4, {X, C}}, {6, {C}}},
       {kUnset, kUnset, kUnset, 50, 60},
       50, 60,
       {{4, 2, false, {}}, {6, 1, true, {ended(0, 50, 60)}}}},
      {"zero-step plans: finished when their one counter is set",
       {{8, {}}, {9, {}}},
       {33, kUnset},
       33, 33,
       {{8, 0, true, {}}, {9, 0, false, {}}}},
      {"nothing ran at all", {{1, {X}}}, {kUnset, kUnset}, 0, 0, {{1, 1, false, {}}}},
      {"counters above 2^32 and up to one below all-ones",
       {{1, {X}}},
       {0x1'0000'0000, kUnset - 1},
       0x1'0000'0000, kUnset - 1,
       {{1, 1, true, {ended(0, 0x1'0000'0000, kUnset - 1)}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Application app = plans(c.plans);
    const auto bytes = buffer(c.counters);
    auto report = profile_report(app, bytes, Clock::hertz(1.33e9));
    // A fatal check leaves the whole test, so the rows after a refused one are not run. It must
    // come before report is dereferenced.
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(report->clock, Clock::hertz(1.33e9));
    EXPECT_EQ(report->first_cycle, c.first_cycle);
    EXPECT_EQ(report->last_cycle, c.last_cycle);
    EXPECT_EQ(report->tiles, c.tiles);
  }
}

// A buffer zeroed and never written matches (every tile finished, in 0 cycles), and one never
// reached matches too: both say so, a run that merely started at cycle 0 does not.
TEST(ProfileReport, WarnsOfABufferThatCannotBeARun) {
  const std::string zero = "every counter is 0: was the profile buffer written?";
  const std::string none = "no tile began its first step: was the profile buffer written?";
  const struct {
    const char* name;
    std::vector<PlanShape> plans;
    std::vector<std::uint64_t> counters;
    // Compared as a whole list, so an extra warning fails a row too. Without plans there are no
    // counters, and neither warning may appear even though "every counter is 0" would hold of an
    // empty set.
    std::vector<std::string> warnings;
  } cases[] = {
      {"every counter 0", {{1, {X, C}}, {2, {S}}}, {0, 0, 0, 0, 0}, {zero}},
      {"no tile began", {{1, {X, C}}, {2, {S}}}, {kUnset, kUnset, kUnset, kUnset, kUnset}, {none}},
      {"a run from cycle 0", {{1, {X, C}}, {2, {S}}}, {0, 0, 5, 0, 0}, {}},
      {"one tile at 0, one never began", {{1, {X, C}}, {2, {S}}}, {0, 0, 0, kUnset, kUnset}, {}},
      {"no plans", {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The package and the buffer are temporaries that end with this statement, so the report must
    // not refer into them: the warnings are worked out from it afterwards.
    const auto report = profile_report(plans(c.plans), buffer(c.counters), Clock::hertz(1e9));
    ASSERT_TRUE(report) << report.error();
    EXPECT_EQ(profile_warnings(*report), c.warnings);
  }
}

// Clock first, then buffer size, then the counters block by block. Some rows hold two faults to
// pin this: a zero clock with one counter instead of two reports the clock, and 5, 1, 2 for a
// one-step plan reports the size, not the fall from 5 to 1.
TEST(ProfileReport, RefusesTheFirstFaultInOrder) {
  // NaN compares false with everything, so a test for "zero or less" alone would let it through;
  // it needs its own row.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    std::vector<PlanShape> plans;
    std::vector<std::uint64_t> counters;
    // Left empty, the buffer keeps 8 bytes per counter. The row with 15 drops the last byte of two
    // counters, a size that whole counters cannot give.
    std::optional<std::size_t> size;  // the buffer cut or padded to this many bytes
    // In hertz, while the limits in the message are in megahertz: 2^-53 MHz is about 1.1e-10 Hz
    // and 2^53 MHz about 9.0e21 Hz, so 1e-300 and 1e306 lie far outside on either side.
    double clock_hz;
    std::string message;
  } cases[] = {
      {"zero clock, even with a wrong size", {{1, {X}}}, {1}, {}, 0.0,
       "clock frequency must be a positive number of hertz"},
      {"negative clock", {{1, {X}}}, {1, 2}, {}, -1e9, "clock frequency must be a positive number of hertz"},
      {"NaN clock", {{1, {X}}}, {1, 2}, {}, nan, "clock frequency must be a positive number of hertz"},
      {"infinite clock", {{1, {X}}}, {1, 2}, {}, inf, "clock frequency must be a positive number of hertz"},
      // One cycle would last longer than 2^53 microseconds, or a time of 2^64 cycles be infinite.
      {"clock too slow to time a cycle", {{1, {X}}}, {1, 2}, {}, 1e-300,
       "clock frequency must be from 2^-53 to 2^53 MHz"},
      {"subnormal clock", {{1, {X}}}, {1, 2}, {}, 4.9e-318, "clock frequency must be from 2^-53 to 2^53 MHz"},
      // One cycle would round to next to nothing.
      {"clock too fast to time a cycle", {{1, {X}}}, {1, 2}, {}, 1e306,
       "clock frequency must be from 2^-53 to 2^53 MHz"},
      {"one counter short", {{1, {X, C}}, {2, {}}}, {1, 2, 3}, {}, 1e9,
       "profile buffer holds 24 bytes, the profile plans need 32"},
      {"one counter too many, with a bad order inside", {{1, {X}}}, {5, 1, 2}, {}, 1e9,
       "profile buffer holds 24 bytes, the profile plans need 16"},
      {"not a whole number of counters", {{1, {X}}}, {1, 2}, 15, 1e9,
       "profile buffer holds 15 bytes, the profile plans need 16"},
      {"an empty buffer for plans", {{1, {}}}, {}, {}, 1e9,
       "profile buffer holds 0 bytes, the profile plans need 8"},
      {"a set counter after a never-reached one", {{7, {X, C, S}}}, {10, kUnset, kUnset, 40}, {}, 1e9,
       "tile 7 counter 3 is set after counter 1 was never reached"},
      {"a step that began on a tile that never started", {{7, {X, C}}}, {kUnset, 5, kUnset}, {}, 1e9,
       "tile 7 counter 1 is set after counter 0 was never reached"},
      {"a counter below the one before it", {{9, {X, C}}}, {10, 30, 20}, {}, 1e9,
       "tile 9 counter 2 (20) is below counter 1 (30)"},
      {"blocks in buffer order: the first block's fault wins", {{2, {X}}, {1, {X}}},
       {kUnset, 4, 9, 3}, {}, 1e9, "tile 2 counter 1 is set after counter 0 was never reached"},
      {"within a block the earlier counter wins", {{4, {X, C, S}}}, {10, 5, kUnset, 1}, {}, 1e9,
       "tile 4 counter 1 (5) is below counter 0 (10)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Application app = plans(c.plans);
    auto bytes = buffer(c.counters);
    if (c.size) bytes.resize(*c.size);
    // Clock::hertz has to accept the bad figures as they are, because the refusal is expected from
    // profile_report.
    auto report = profile_report(app, bytes, Clock::hertz(c.clock_hz));
    ASSERT_FALSE(report);
    EXPECT_EQ(report.error(), PackageError::argument(c.message));
  }
}

// Tile 3 spends 110 - 100 = 10 cycles in X, 40 + 20 = 60 in C and 30 in S. Tile 5 spends 40 in C
// and 5 in X before it hangs.
TEST(ProfileReport, SumsCyclesByKindTileAndOperation) {
  const Application app = plans({
      {3, {X, C, C, S}, {"load", "conv", "conv", "sync"}},
      {5, {C, X, C}, {"conv", "load", "relu"}},
  });
  // Tile 3 finished; tile 5 hung in its third step ("relu" never ended, so it adds nothing).
  const auto bytes = buffer({100, 110, 150, 170, 200, 100, 140, 145, kUnset});
  auto report = profile_report(app, bytes, Clock::hertz(1e9));
  ASSERT_TRUE(report) << report.error();

  // The plan supplies the kind of a step and the tile profile its cycles, so the two must belong
  // to the same tile; here both are entry 0.
  EXPECT_EQ(step_kind_cycles(app.profile_tiles[0], report->tiles[0]), (StepKindCycles{10, 60, 30, 0}));
  EXPECT_EQ(step_kind_cycles(app.profile_tiles[1], report->tiles[1]), (StepKindCycles{5, 40, 0, 0}));
  EXPECT_EQ(busy_cycles(report->tiles[0]), 100u);
  EXPECT_EQ(busy_cycles(report->tiles[1]), 45u);
  EXPECT_EQ(busy_cycles(TileProfile{}), 0u);
  // An open step has no end to subtract from, so its start at 500 must not leak into the sum.
  EXPECT_EQ(busy_cycles(TileProfile{.steps = {open_step(0, 500)}}), 0u);

  // Sums run across tiles, largest first: conv is 40 + 20 on tile 3 plus 40 on tile 5, and load is
  // 10 + 5. An operation whose only step never ended, such as relu, gets no entry at all.
  EXPECT_EQ(operation_cycles(app, *report), (std::vector<OperationCycles>{
                                                 {"conv", 100, 3},
                                                 {"sync", 30, 1},
                                                 {"load", 15, 2},
                                             }));
  EXPECT_DOUBLE_EQ(seconds_from_cycles(1'330, Clock::hertz(1.33e9)), 1e-6);
  // A clock names its unit: the tools' megahertz are the report's hertz.
  EXPECT_EQ(profile_report(app, bytes, Clock::megahertz(1330))->clock.hz(), 1.33e9);
}

// The run's figures add over tiles, where counters near 2^64 pass 2^64 - 1: such a sum stops
// there and says so, and a sum just below stays exact.
TEST(RunTotals, SumsOverTilesStopAtTheCeilingAndSaySo) {
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  // Equal to 2^64 - 2, because 2^64 - 1 marks a counter never reached. It is also the greatest sum
  // that can still be reported as exact.
  constexpr std::uint64_t kTop = kMax - 1;  // the greatest counter a device can set
  // The flag turns the figure into a lower bound. It is set even when the true sum is exactly 2^64
  // - 1, as in the second row, where 2^63 and 2^63 - 1 add up to it without overflowing.
  const CycleTotal capped{kMax, true};
  const auto exact = [](std::uint64_t cycles) { return CycleTotal{cycles, false}; };
  const struct {
    const char* name;
    std::vector<PlanShape> plans;
    std::vector<std::uint64_t> counters;
    // Each sum carries its own flag. In the fourth row C takes (2^63 - 2) + 2^63 = 2^64 - 2 and X
    // takes 2^63, both exact, yet together they pass the ceiling and only measured is capped. When
    // no step ended, operations is empty but busy still has an entry of 0 for the tile.
    RunTotals expected;
  } cases[] = {
      {"two tiles with one 2^63-cycle step each",
       {{1, {C}}, {2, {C}}},
       {0, kHalf, 0, kHalf},
       {.span = exact(kHalf),
        .step_kinds = {exact(0), capped, exact(0), exact(0)},
        .measured = capped,
        .operations = {{"op", kMax, 2, true}},
        .busy = {exact(kHalf), exact(kHalf)}}},
      {"a sum that lands on 2^64 - 1 is a floor as well",
       {{1, {C}}, {2, {C}}},
       {0, kHalf, 1, kHalf},
       {.span = exact(kHalf),
        .step_kinds = {exact(0), capped, exact(0), exact(0)},
        .measured = capped,
        .operations = {{"op", kMax, 2, true}},
        .busy = {exact(kHalf), exact(kHalf - 1)}}},
      {"one below the ceiling is exact",
       {{1, {C}}, {2, {C}}},
       {1, kHalf, 0, kHalf - 1},
       {.span = exact(kHalf),
        .step_kinds = {exact(0), exact(kTop), exact(0), exact(0)},
        .measured = exact(kTop),
        .operations = {{"op", kTop, 2}},
        .busy = {exact(kHalf - 1), exact(kHalf - 1)}}},
      {"each kind exact while their whole is capped",
       {{1, {X, C}, {"x", "c"}}, {2, {C}, {"c"}}},
       {0, kHalf, kTop, 0, kHalf},
       {.span = exact(kTop),
        .step_kinds = {exact(kHalf), exact(kTop), exact(0), exact(0)},
        .measured = capped,
        .operations = {{"c", kTop, 2}, {"x", kHalf, 1}},
        .busy = {exact(kTop), exact(kHalf)}}},
      {"no step ended", {{1, {C}}}, {5, kUnset},
       {.span = exact(0), .step_kinds = {exact(0), exact(0), exact(0), exact(0)}, .busy = {exact(0)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Application app = plans(c.plans);
    auto report = profile_report(app, buffer(c.counters), Clock::hertz(1e9));
    ASSERT_TRUE(report) << report.error();
    const RunTotals totals = run_totals(app, *report);
    // The span is last cycle minus first, not a sum over tiles, so it stays exact in rows where
    // measured is capped.
    EXPECT_EQ(totals.span, c.expected.span);
    EXPECT_EQ(totals.step_kinds, c.expected.step_kinds);
    EXPECT_EQ(totals.measured, c.expected.measured);
    EXPECT_EQ(totals.operations, c.expected.operations);
    EXPECT_EQ(totals.busy, c.expected.busy);
  }
}

// A plan's steps measured on another tile's counters would be a figure of neither tile.
TEST(ProfileReport, StepKindsOfAPlanAndAnotherTileAreRefused) {
  // Both plans have one step, so the step indices fit either way and the tile numbers are what
  // must give the mix-up away.
  const Application app = plans({{3, {C}}, {5, {X}}});
  auto report = profile_report(app, buffer({0, 10, 0, 20}), Clock::hertz(1e9));
  ASSERT_TRUE(report) << report.error();
  const auto mixed = step_kind_cycles(app.profile_tiles[0], report->tiles[1]);
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error(), PackageError::argument("the profile plan is of tile 3, the tile profile of tile 5"));
}

TEST(ProfileReport, OperationsTiedOnCyclesComeByName) {
  // "b" comes first in the plan and both steps take 5 cycles, so neither plan order nor cycles can
  // put "a" ahead; the name has to. This keeps the listing the same from run to run.
  const Application app = plans({{1, {C, C}, {"b", "a"}}});
  auto report = profile_report(app, buffer({0, 5, 10}), Clock::hertz(1e6));
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(operation_cycles(app, *report), (std::vector<OperationCycles>{{"a", 5, 1}, {"b", 5, 1}}));
}

}  // namespace
}  // namespace kiv_package::testing

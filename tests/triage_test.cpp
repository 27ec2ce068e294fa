// Triage: a table of tile memory dumps (finished, faulted, running, not started, no diagnostics,
// missing, short) read with the profile and the outputs; the groups and the verdict; the fill
// byte; a profile of other plans refused; dumps of hostile sizes.

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_package/triage.hpp"
#include "kiv_package/profile_report.hpp"
#include "support/triage_fixture.hpp"

namespace kiv_package::testing {
namespace {

using namespace triage_fixture;

Application triage_package() {
  auto app = read_bytes(triage_fixture_package());
  EXPECT_TRUE(app) << app.error();
  return app ? std::move(*app) : Application{};
}

TileMemory memory_of(const std::map<std::uint32_t, std::vector<std::byte>>& dumps, std::uint32_t base = 0x4c000) {
  return [&dumps, base](std::uint32_t tile) -> std::optional<TileBytes> {
    const auto found = dumps.find(tile);
    if (found == dumps.end()) return std::nullopt;
    return TileBytes{base, found->second};
  };
}

// Counters of tiles 0..3: finished at 20; stopped in "conv" from 10; stopped in "load" from 5;
// never started.
ProfileReport run_of(const Application& app) {
  constexpr std::uint64_t u = kProfileCounterUnset;
  const std::vector<std::uint64_t> counters{0, 10, 20, 0, 10, u, 5, u, u, u, u, u};
  std::vector<std::byte> buffer(counters.size() * 8);
  for (std::size_t i = 0; i < counters.size(); ++i) {
    for (int b = 0; b < 8; ++b) buffer[i * 8 + b] = std::byte(counters[i] >> (8 * b));
  }
  auto report = profile_report(app, buffer, Clock::hertz(1e9));
  EXPECT_TRUE(report) << report.error();
  return report ? *report : ProfileReport{};
}

TEST(Triage, ReadsEachTileFromItsDumpTheProfileAndTheOutputs) {
  const Application app = triage_package();
  std::map<std::uint32_t, std::vector<std::byte>> dumps{
      {0, triage_dump(TileState::Finished, 0x4c010, 0x11)},
      {1, triage_dump(TileState::Faulted, 0x4c048, 0x00)},
      {2, triage_dump(TileState::Running, 0x4c044, 0x22, 3)},
      {3, triage_dump(TileState::NotStarted, 0, 0x00)},
      {5, triage_dump(TileState::Finished, 0x4c010, 0x33)},
      {6, std::vector<std::byte>(kDiagnostics - 0x4c000 + 7)},
      {9, triage_dump(TileState::Finished, 0, 0)}};
  const std::vector<std::uint32_t> given{0, 1, 2, 3, 5, 6, 9};
  const ProfileReport run = run_of(app);
  const auto result = triage(app, memory_of(dumps), &run, {.memory_tiles = given});
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(result->tiles.size(), kTiles);

  struct Row {
    const char* name;
    DumpStatus dump;
    std::optional<TileState> state;
    std::optional<NamedSymbolHit> symbol;
    std::optional<RunOutcome> profile;
    std::optional<std::uint32_t> step;
    OutputStatus output;
    std::uint64_t changed;
  };
  const Row rows[] = {
      {"finished", DumpStatus::Present, TileState::Finished, NamedSymbolHit{"main", 0x10}, RunOutcome::Finished, {}, OutputStatus::Written, 8},
      {"faulted", DumpStatus::Present, TileState::Faulted, NamedSymbolHit{"kernel", 0x8}, RunOutcome::Stopped, 1, OutputStatus::Untouched, 0},
      {"running", DumpStatus::Present, TileState::Running, NamedSymbolHit{"kernel", 0x4}, RunOutcome::Stopped, 0, OutputStatus::Partly, 3},
      {"not started", DumpStatus::Present, TileState::NotStarted, {}, RunOutcome::NeverStarted, {}, OutputStatus::Untouched, 0},
      {"missing dump", DumpStatus::Missing, {}, {}, {}, {}, OutputStatus::Unread, 0},
      {"no diagnostics", DumpStatus::Present, {}, {}, {}, {}, OutputStatus::Written, 8},
      {"short dump", DumpStatus::Short, {}, {}, {}, {}, OutputStatus::Unread, 0},
  };
  for (std::uint32_t t = 0; t < kTiles; ++t) {
    const Row& row = rows[t];
    const TriageTile& tile = result->tiles[t];
    SCOPED_TRACE(row.name);
    EXPECT_EQ(tile.physical_tile, t);
    EXPECT_EQ(tile.dump, row.dump);
    EXPECT_EQ(tile.state, row.state);
    EXPECT_EQ(tile.symbol, row.symbol);
    EXPECT_EQ(tile.regions, row.symbol ? std::vector<std::string>{"code"} : std::vector<std::string>{});
    EXPECT_EQ(tile.profile, row.profile);
    EXPECT_EQ(tile.step ? std::optional(tile.step->local_index) : std::nullopt, row.step);
    ASSERT_EQ(tile.outputs.size(), 1u);
    EXPECT_EQ(tile.outputs[0].name, "out");
    EXPECT_EQ(tile.outputs[0].slice, t);
    EXPECT_EQ(tile.outputs[0].status, row.output);
    EXPECT_EQ(tile.outputs[0].bytes_changed, row.changed);
  }
  EXPECT_EQ(result->tiles[1].pc, 0x4c048u);
  EXPECT_EQ(result->tiles[1].step,
            (TriageStep{.local_index = 1, .operation = "conv", .kind = ProfileStepKind::Compute,
                        .kernel = "conv_k", .start_cycle = 10, .cycles_before_end = 10}));
  EXPECT_EQ(result->tiles[2].step->cycles_before_end, 15u);

  // The three tiles without diagnostics together, then one group a tile in package order.
  const std::vector<TriageGroup> groups{
      {.state = {}, .symbol = {}, .pc = {}, .operation = {}, .local_index = {}, .tiles = {4, 5, 6}},
      {.state = TileState::Finished, .symbol = {}, .pc = 0x4c010, .operation = {}, .local_index = {}, .tiles = {0}},
      {.state = TileState::Faulted, .symbol = "kernel", .pc = 0x4c048, .operation = "conv", .local_index = 1, .tiles = {1}},
      {.state = TileState::Running, .symbol = "kernel", .pc = 0x4c044, .operation = "load", .local_index = 0, .tiles = {2}},
      {.state = TileState::NotStarted, .symbol = {}, .pc = 0, .operation = {}, .local_index = {}, .tiles = {3}}};
  EXPECT_EQ(result->groups, groups);
  EXPECT_FALSE(result->all_finished);
  EXPECT_EQ(result->foreign_tiles, std::vector<std::uint32_t>{9});
}

TEST(Triage, FoldsFinishedTilesIntoOneGroupAndGivesTheVerdict) {
  const Application app = triage_package();
  std::map<std::uint32_t, std::vector<std::byte>> dumps;
  for (std::uint32_t t = 0; t < kTiles; ++t) dumps[t] = triage_dump(TileState::Finished, 0x4c000 + 4 * t, 0x11);
  // Tile 5 has no diagnostics: finished cannot be told, so not every tile finished.
  auto result = triage(app, memory_of(dumps));
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->all_finished);
  ASSERT_EQ(result->groups.size(), 2u);
  EXPECT_EQ(result->groups[0].tiles, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 6}));
  EXPECT_EQ(result->groups[0].symbol, std::nullopt);  // folded across "main" and "kernel"
  EXPECT_EQ(result->groups[0].pc, std::nullopt);      // pcs differ

  Application without = app;
  without.tiles[kNoDiagnosticsTile].diagnostic_address = kDiagnostics;
  result = triage(without, memory_of(dumps));
  ASSERT_TRUE(result) << result.error();
  EXPECT_TRUE(result->all_finished);
  EXPECT_EQ(result->groups.size(), 1u);
  // Every state finished, but a plan that stopped still fails the verdict.
  const ProfileReport run = run_of(without);
  result = triage(without, memory_of(dumps), &run);
  ASSERT_TRUE(result) << result.error();
  EXPECT_FALSE(result->all_finished);
}

// The word against the profile (tile 0's plan finished, 1's stopped in "conv", 3's never began)
// and against the outputs: a gainsaid tile is grouped apart and never counted as finished.
TEST(Triage, ATileWhoseWordTheProfileOrOutputsGainsayIsNeverFinished) {
  const Application app = triage_package();
  const ProfileReport run = run_of(app);
  using enum Disagreement;
  const struct {
    const char* name;
    std::uint32_t tile;
    TileState state;
    std::uint8_t output;  // the output's byte after the run; 0x00 is as loaded
    bool with_profile;
    std::vector<Disagreement> disagrees;
  } cases[] = {
      {"finished, plan stopped", 1, TileState::Finished, 0x11, true, {Profile}},
      {"finished, plan never began", 3, TileState::Finished, 0x11, true, {Profile}},
      {"not started, plan finished", 0, TileState::NotStarted, 0x00, true, {Profile}},
      {"not started, plan stopped", 1, TileState::NotStarted, 0x00, true, {Profile}},
      {"not started, outputs written", 3, TileState::NotStarted, 0x11, true, {Outputs}},
      {"not started, outputs written, no profile", 3, TileState::NotStarted, 0x11, false, {Outputs}},
      {"not started, both", 0, TileState::NotStarted, 0x11, true, {Profile, Outputs}},
      {"faulted, plan finished", 0, TileState::Faulted, 0x11, true, {Profile}},
      {"faulted, plan stopped", 1, TileState::Faulted, 0x11, true, {}},
      {"finished, plan finished", 0, TileState::Finished, 0x11, true, {}},
      {"not started, nothing written", 3, TileState::NotStarted, 0x00, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::uint32_t, std::vector<std::byte>> dumps;
    for (std::uint32_t t = 0; t < kTiles; ++t) dumps[t] = triage_dump(TileState::Finished, 0x4c010, 0x11);
    dumps[c.tile] = triage_dump(c.state, 0x4c010, c.output);
    const auto result = triage(app, memory_of(dumps), c.with_profile ? &run : nullptr);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->tiles[c.tile].disagrees, c.disagrees);
    if (c.disagrees.empty()) continue;
    EXPECT_FALSE(result->all_finished);
    for (const TriageGroup& group : result->groups) {
      const bool holds = std::ranges::find(group.tiles, c.tile) != group.tiles.end();
      if (holds) EXPECT_TRUE(group.disagree);
      if (holds) EXPECT_EQ(group.tiles, std::vector<std::uint32_t>{c.tile});
      if (group.state == TileState::Finished && !group.disagree) EXPECT_FALSE(holds);
    }
  }
}

// Every tile's one segment ends at 0x4c200: a pc past it is in no symbol, though "kernel" is the
// last symbol below it, and is grouped as such.
TEST(Triage, APcPastTheEndOfItsSymbolsSegmentHasNoSymbol) {
  const Application app = triage_package();
  const std::map<std::uint32_t, std::vector<std::byte>> dumps{
      {0, triage_dump(TileState::Faulted, 0x4c250, 0)}, {1, triage_dump(TileState::Faulted, 0x4c1fc, 0)}};
  const auto result = triage(app, memory_of(dumps));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->tiles[0].pc, 0x4c250u);
  EXPECT_EQ(result->tiles[0].symbol, std::nullopt);
  EXPECT_EQ(result->tiles[1].symbol, (NamedSymbolHit{"kernel", 0x1bc}));
  const auto faulted = std::find_if(result->groups.begin(), result->groups.end(),
                                    [](const TriageGroup& g) { return g.tiles == std::vector<std::uint32_t>{0}; });
  ASSERT_NE(faulted, result->groups.end());
  EXPECT_EQ(faulted->symbol, std::nullopt);
  EXPECT_EQ(faulted->pc, 0x4c250u);
}

TEST(Triage, ComparesOutputsWithTheLoadedImageOrTheFillByte) {
  Application app = triage_package();
  // The output of tile 0 moved over the loaded code: bytes equal to it are unchanged.
  app.outputs[0].slices[0].tile_address = 0x4c008;
  std::map<std::uint32_t, std::vector<std::byte>> dumps{{0, triage_dump(TileState::Finished, 0, 0)}, {1, triage_dump(TileState::Finished, 0, 0xFF)}};
  dumps[0][0x8] = std::byte{0x01};  // one byte of the code's 0xAA now differs; 0x10.. were zero
  auto result = triage(app, memory_of(dumps));
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->tiles[0].outputs[0].bytes_changed, 1u);
  EXPECT_EQ(result->tiles[0].outputs[0].status, OutputStatus::Partly);
  EXPECT_EQ(result->tiles[1].outputs[0].status, OutputStatus::Written);

  // Output memory filled with 0xFF before the run: tile 1's 0xFF were never written.
  result = triage(app, memory_of(dumps), nullptr, {.fill = 0xFF});
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->tiles[0].outputs[0].status, OutputStatus::Written);
  EXPECT_EQ(result->tiles[1].outputs[0].status, OutputStatus::Untouched);
}

TEST(Triage, RefusesAProfileOfOtherPlans) {
  const Application app = triage_package();
  ProfileReport run = run_of(app);
  ProfileReport fewer = run;
  fewer.tiles.pop_back();
  ProfileReport other_tile = run;
  other_tile.tiles[2].physical_tile = 8;
  ProfileReport longer = run;
  longer.tiles[0].planned_steps = 3;
  const std::pair<const ProfileReport*, const char*> cases[] = {
      {&fewer, "the profile holds 3 tile profiles, the package has 4 profile plans"},
      {&other_tile, "profile 2 is of tile 8 with 2 planned steps, the package's plan 2 of tile 2 with 2"},
      {&longer, "profile 0 is of tile 0 with 3 planned steps, the package's plan 0 of tile 0 with 2"},
  };
  const std::map<std::uint32_t, std::vector<std::byte>> dumps;
  for (const auto& [profile, message] : cases) {
    const auto result = triage(app, memory_of(dumps), profile);
    ASSERT_FALSE(result) << message;
    EXPECT_EQ(result.error(), PackageError::argument(message));
  }
}

// Dumps end at every byte around the diagnostic words and the output, start above them, or run
// past tile memory; any state and pc. The words are read only when all 8 bytes are there.
TEST(Triage, ReadsNothingOutsideADumpOfAnySize) {
  const Application app = triage_package();
  struct Case {
    std::uint32_t base;
    std::size_t size;
    DumpStatus dump;
    OutputStatus output;
  };
  const std::size_t to_words = kDiagnostics - 0x4c000;
  const std::size_t to_output_end = kOutput - 0x4c000 + 8;
  const Case cases[] = {
      {0x4c000, 0, DumpStatus::Short, OutputStatus::Unread},
      {0x4c000, to_words + 7, DumpStatus::Short, OutputStatus::Unread},
      {0x4c000, to_words + 8, DumpStatus::Present, OutputStatus::Unread},
      {0x4c000, to_output_end - 1, DumpStatus::Present, OutputStatus::Unread},
      {0x4c000, to_output_end, DumpStatus::Present, OutputStatus::Written},
      {0x4c000, 0x200000, DumpStatus::Present, OutputStatus::Written},
      {kDiagnostics + 1, 0x1000, DumpStatus::Short, OutputStatus::Written},
      {0xFFFFFFF8, 8, DumpStatus::Short, OutputStatus::Unread},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "base " << c.base << " size " << c.size);
    // Exactly `size` bytes on the heap, so that a read past them is caught by the sanitizers.
    std::vector<std::byte> bytes(c.size, std::byte{0xFF});
    const TileMemory memory = [&](std::uint32_t) -> std::optional<TileBytes> { return TileBytes{c.base, bytes}; };
    const auto result = triage(app, memory);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->tiles[0].dump, c.dump);
    EXPECT_EQ(result->tiles[0].outputs[0].status, c.output);
    if (c.dump == DumpStatus::Present) {
      EXPECT_EQ(result->tiles[0].state, static_cast<TileState>(0xFFFFFFFF));  // any value kept as read
      EXPECT_EQ(tile_state_name(*result->tiles[0].state), "state 4294967295");
    }
  }
}

}  // namespace
}  // namespace kiv_package::testing

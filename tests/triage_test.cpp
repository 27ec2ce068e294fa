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
// past tile memory; any state and pc. The words are read only when all 8 bytes are there; a dump
// that starts above them says so.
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
      {kDiagnostics + 1, 0x1000, DumpStatus::BelowBase, OutputStatus::Written},
      {0xFFFFFFF8, 8, DumpStatus::BelowBase, OutputStatus::Unread},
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

// Where a tile's diagnostic words lie against its dump and against tile memory [0x4c000,
// 0xe8000), each row worked out by hand: a dump that starts above the words is not a short one,
// and words tile memory cannot hold are never read, whatever the dump holds there.
TEST(Triage, SaysWhereTheDiagnosticWordsLieAgainstTheDumpAndTileMemory) {
  struct Case {
    const char* name;
    std::uint32_t address;  // tile 0's diagnostic address
    std::optional<std::uint32_t> base;  // of tile 0's dump, absent for none
    std::uint32_t size;
    DumpStatus dump;
  };
  const Case cases[] = {
      {"words at the dump's first byte", 0x4e010, 0x4e010, 8, DumpStatus::Present},
      {"dump one byte short of them", 0x4e010, 0x4e010, 7, DumpStatus::Short},
      {"dump starts one byte above", 0x4e010, 0x4e011, 0x1000, DumpStatus::BelowBase},
      {"dump starts inside the words", 0x4e010, 0x4e014, 0x1000, DumpStatus::BelowBase},
      {"dump starts well above", 0x4e010, 0x50000, 0x1000, DumpStatus::BelowBase},
      {"last words of tile memory", 0xe7ff8, 0x4c000, 0x9c000, DumpStatus::Present},
      {"words run past tile memory", 0xe7ffc, 0x4c000, 0x9d000, DumpStatus::OutsideMemory},
      {"words past tile memory, dump holds them", 0xe8000, 0x4c000, 0x9d000, DumpStatus::OutsideMemory},
      {"words below tile memory, dump holds them", 0x4bff8, 0x4b000, 0x2000, DumpStatus::OutsideMemory},
      {"outside and below the base: outside said", 0xffffffff, 0x50000, 0x1000, DumpStatus::OutsideMemory},
      {"outside, dump at the top of the address space", 0xfffffff8, 0xfffffff8, 8, DumpStatus::OutsideMemory},
      {"outside, no dump: missing said", 0xffffffff, std::nullopt, 0, DumpStatus::Missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Application app = triage_package();
    app.tiles[0].diagnostic_address = c.address;
    // The words read "finished at 0x4c010" wherever they lie in the dump.
    std::vector<std::byte> bytes(c.size);
    if (c.base && c.address >= *c.base && std::uint64_t{c.address} + 8 <= std::uint64_t{*c.base} + c.size) {
      const std::size_t at = c.address - *c.base;
      bytes[at] = std::byte{2};
      bytes[at + 4] = std::byte{0x10};
      bytes[at + 5] = std::byte{0xc0};
      bytes[at + 6] = std::byte{0x04};
    }
    const TileMemory memory = [&](std::uint32_t tile) -> std::optional<TileBytes> {
      if (tile != 0 || !c.base) return std::nullopt;
      return TileBytes{*c.base, bytes};
    };
    const auto result = triage(app, memory);
    ASSERT_TRUE(result) << result.error();
    const TriageTile& tile = result->tiles[0];
    EXPECT_EQ(tile.dump, c.dump);
    EXPECT_EQ(tile.diagnostic_address, c.address);
    EXPECT_EQ(tile.dump_base, c.base);
    EXPECT_EQ(tile.state, c.dump == DumpStatus::Present ? std::optional(TileState::Finished) : std::nullopt);
    EXPECT_EQ(tile.pc, c.dump == DumpStatus::Present ? std::optional<std::uint32_t>(0x4c010) : std::nullopt);
  }
}

// Dumps that cannot be a run: when more than half of the tiles with diagnostics hold a word that
// names no state, one warning says so, and those tiles fall in one group whatever their words,
// symbols and steps. Tile 5 has no diagnostics, so 6 tiles are counted.
TEST(Triage, DumpsWhoseWordsMostlyNameNoStateAreDoubtedAndGroupedAsOne) {
  const Application app = triage_package();
  const ProfileReport run = run_of(app);
  struct Case {
    const char* name;
    std::vector<std::uint32_t> garbage;  // tiles whose word names no state, each another word
    std::uint32_t base;
    std::optional<std::uint32_t> other_base;  // tile 6's dump's, when it differs
    std::string warning;
  };
  const Case cases[] = {
      {"every tile", {0, 1, 2, 3, 4, 6}, 0x4c000, {},
       "6 of 6 tiles hold a state outside 0 to 3: are these dumps of a run of this package, starting at 0x4c000?"},
      {"more than half", {0, 2, 3, 6}, 0x4c000, {},
       "4 of 6 tiles hold a state outside 0 to 3: are these dumps of a run of this package, starting at 0x4c000?"},
      {"the base as used", {0, 1, 2, 3, 4, 6}, 0x4c080, {},
       "6 of 6 tiles hold a state outside 0 to 3: are these dumps of a run of this package, starting at 0x4c080?"},
      {"bases differ: none named", {0, 1, 2, 3, 4, 6}, 0x4c000, 0x4c080,
       "6 of 6 tiles hold a state outside 0 to 3: are these dumps of a run of this package?"},
      {"half is not more than half", {0, 2, 6}, 0x4c000, {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::uint32_t, std::vector<std::byte>> dumps;
    for (std::uint32_t t = 0; t < kTiles; ++t) {
      const bool garbage = std::ranges::find(c.garbage, t) != c.garbage.end();
      // Words and pcs as garbage has them: every one different, some in a symbol.
      std::vector<std::byte> dump = garbage ? triage_dump(TileState{0x1000 + t}, 0x4c000 + 0x40 * t, 0x5a)
                                            : triage_dump(TileState::Finished, 0x4c010, 0x11);
      const std::uint32_t base = t == 6 && c.other_base ? *c.other_base : c.base;
      dumps[t] = std::vector<std::byte>(dump.begin() + (base - 0x4c000), dump.end());
    }
    const TileMemory memory = [&](std::uint32_t tile) -> std::optional<TileBytes> {
      return TileBytes{tile == 6 && c.other_base ? *c.other_base : c.base, dumps.at(tile)};
    };
    const auto result = triage(app, memory, &run);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->warnings, c.warning.empty() ? std::vector<std::string>{} : std::vector{c.warning});
    std::vector<const TriageGroup*> unknown;
    for (const TriageGroup& group : result->groups) {
      if (group.unknown_states) unknown.push_back(&group);
    }
    if (c.warning.empty()) {
      EXPECT_TRUE(unknown.empty());
      // Each word a group of its own, as any state.
      for (const std::uint32_t t : c.garbage) {
        EXPECT_TRUE(std::ranges::any_of(result->groups, [&](const TriageGroup& g) {
          return g.tiles == std::vector<std::uint32_t>{t} && g.state == TileState{0x1000 + t};
        })) << t;
      }
      continue;
    }
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0]->tiles, c.garbage);
    EXPECT_EQ(unknown[0]->state, std::nullopt);  // the words differ
    EXPECT_EQ(unknown[0]->pc, std::nullopt);
    EXPECT_EQ(unknown[0]->symbol, std::nullopt);
    EXPECT_EQ(unknown[0]->operation, std::nullopt);
    EXPECT_FALSE(unknown[0]->disagree);
    EXPECT_FALSE(result->all_finished);
    // Each tile keeps its own word.
    for (const std::uint32_t t : c.garbage) EXPECT_EQ(result->tiles[t].state, TileState{0x1000 + t});
  }

  // Garbage that repeats one word keeps it on the group.
  std::map<std::uint32_t, std::vector<std::byte>> same;
  for (std::uint32_t t = 0; t < kTiles; ++t) same[t] = triage_dump(TileState{0xFFFFFFFF}, 0x4c000 + 4 * t, 0xFF);
  const auto result = triage(app, memory_of(same));
  ASSERT_TRUE(result) << result.error();
  ASSERT_FALSE(result->groups.empty());
  EXPECT_TRUE(result->groups[0].unknown_states);
  EXPECT_EQ(result->groups[0].state, TileState{0xFFFFFFFF});
  EXPECT_EQ(result->groups[0].tiles, (std::vector<std::uint32_t>{0, 1, 2, 3, 4, 6}));
}

}  // namespace
}  // namespace kiv_package::testing

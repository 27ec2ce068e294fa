// The figures the report draws, computed by the library: per-tile memory use, the tiles a
// binding touches, and the totals of a profile plan.

#include <gtest/gtest.h>

#include "kiv_package/profile_totals.hpp"
#include "kiv_package/tile_memory.hpp"
#include "support/report_fixture.hpp"

namespace kiv_package {
namespace {

// The expected figures are spelled out and compared as whole values, so one changed number fails
// its test. Package-wide cases decode the shared fixture first and take their figures from the
// result. The others build a small value in place to reach saturation, repeated tiles and reversed
// cycle ranges.
Application fixture() {
  auto app = testing::read_bytes(testing::report_fixture_package());
  EXPECT_TRUE(app.has_value()) << app.error().debug();
  return std::move(*app);
}

TEST(TileMemoryUse, SegmentsAndSlicesOfEveryKindPerTile) {
  EXPECT_EQ(tile_memory_use(fixture()), (std::vector<TileMemoryUse>{
                                            {0, 0x50000, 0x900, 0x100 + 0x80 + 8, 0x50000 + 0x180},
                                            {1, 0x9c000, 0x9c000, 0x100, 0x9c000},
                                            {2, 0x1000, 0, 16, 0x1000},
                                            {5, 0, 0, 8, 8},
                                        }));
}

TEST(TileMemoryUse, SaturatesAndSkipsTilesWithoutAnImage) {
  Application app;
  app.tiles = {{.physical_tile = 3}};
  app.inputs = {{"a", "u8", {}, {{3, 0x4c000, 0, UINT64_MAX}, {3, 0x4c000, 0, 5}, {9, 0, 0, 7}}}};
  // What a slice covers stops at the end of the 32-bit tile address space.
  EXPECT_EQ(tile_memory_use(app),
            (std::vector<TileMemoryUse>{{3, 0, 0, UINT64_MAX, (std::uint64_t{1} << 32) - 0x4c000}}));
}

TEST(BindingTileCount, DistinctTiles) {
  EXPECT_EQ(binding_tile_count({}), 0u);
  // Tile 4 repeats with tile 2 between, so dropping only adjacent repeats would give 4.
  EXPECT_EQ(binding_tile_count({"b", "u8", {}, {{4, 0, 0, 1}, {2, 0, 0, 1}, {4, 8, 0, 1}, {0, 0, 0, 1}}}),
            3u);
}

TEST(ProfilePlanTotals, StepsByKindAndCyclesByActivityKind) {
  const Application app = fixture();
  ProfilePlanTotals tile0{.physical_tile = 0, .steps_by_kind = {2, 1, 0, 0}};
  tile0.send_cycles = 400;
  tile0.receive_cycles = 1200;
  tile0.partner_busy_cycles = 150;
  EXPECT_EQ(profile_plan_totals(app.profile_tiles[0]), tile0);
  // The receive that ends before it starts lasts zero cycles and is counted apart.
  ProfilePlanTotals tile2{.physical_tile = 2, .steps_by_kind = {1, 0, 1, 0}};
  tile2.backward_activities = 1;
  EXPECT_EQ(profile_plan_totals(app.profile_tiles[1]), tile2);
}

TEST(ActivityCycles, NeverWraps) {
  EXPECT_EQ(activity_cycles({ProfileExchangeActivityKind::Send, 10, 25}), 15u);
  // Plain 32-bit subtraction would give 4294967281.
  EXPECT_EQ(activity_cycles({ProfileExchangeActivityKind::Send, 25, 10}), 0u);
  EXPECT_EQ(activity_cycles({ProfileExchangeActivityKind::Send, 0, UINT32_MAX}), UINT32_MAX);
}

}  // namespace
}  // namespace kiv_package

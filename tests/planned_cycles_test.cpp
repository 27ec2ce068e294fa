// A run beside its plan's own cycle figures: what a step's plan gives it, the sums per
// operation, and the steps that took more than twice their plan.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_package/planned_cycles.hpp"
#include "kiv_package/profile_report.hpp"

namespace kiv_package::testing {
namespace {

constexpr std::uint64_t kUnset = kProfileCounterUnset;
using Activity = ProfileExchangeActivityKind;

ProfileStep step(std::string operation, std::uint32_t event_cycles,
                 std::vector<ProfileExchangeActivity> activities = {}) {
  return ProfileStep{.operation = std::move(operation),
                     .kind = ProfileStepKind::Exchange,
                     .exchange_activities = std::move(activities),
                     .exchange_event_cycles = event_cycles};
}

TEST(PlannedCycles, AStepsPlanIsItsLatestFigure) {
  const struct {
    const char* name;
    ProfileStep step;
    std::optional<std::uint64_t> planned;
  } cases[] = {
      {"event cycles alone", step("x", 700), 700},
      {"activities alone: the latest end", step("x", 0, {{Activity::Send, 0, 300}, {Activity::Receive, 100, 900}}),
       900},
      {"the greater of the two", step("x", 1000, {{Activity::Send, 200, 400}}), 1000},
      {"an activity ending before it starts still ends where it says", step("x", 0, {{Activity::Receive, 500, 300}}),
       300},
      {"no figure: no plan", step("x", 0), std::nullopt},
      {"activities ending at 0: no plan", step("x", 0, {{Activity::PartnerBusy, 0, 0}}), std::nullopt},
      {"the largest figures", step("x", 0xffffffff, {{Activity::Send, 0, 0xffffffff}}), 0xffffffff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(planned_cycles(c.step), c.planned);
  }
}

// Counters as the device writes them.
std::vector<std::byte> bytes_of(const std::vector<std::uint64_t>& counters) {
  std::vector<std::byte> bytes;
  for (std::uint64_t value : counters) {
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<std::byte>(value >> (8 * b)));
  }
  return bytes;
}

// Tile 4: load (plan 100), conv (no plan), store (plan 50). Tile 9: load (plan 100), store
// (plan 40), load (plan 100, never ends).
Application package() {
  Application app;
  app.profile_tiles.push_back({4, {step("load", 100), step("conv", 0), step("store", 0, {{Activity::Send, 10, 50}})}});
  app.profile_tiles.push_back({9, {step("load", 60, {{Activity::Receive, 0, 100}}), step("store", 40), step("load", 100)}});
  for (TileProfilePlan& plan : app.profile_tiles) {
    for (std::uint32_t i = 0; i < plan.steps.size(); ++i) plan.steps[i].local_index = i;
  }
  return app;
}

TEST(PlannedCycles, SumsPerOperationAndCountsOverruns) {
  const Application app = package();
  // Tile 4: load 150, conv 5000, store 101 (more than twice 50). Tile 9: load 200 (exactly
  // twice: not more), store 400 (ten times 40), then load begins and never ends.
  const std::vector<std::uint64_t> counters{0, 150, 5150, 5251, 0, 200, 600, kUnset};
  const auto report = profile_report(app, bytes_of(counters), Clock::hertz(1e9));
  ASSERT_TRUE(report) << report.error();

  const auto result = planned_against_measured(app, *report, 10);
  ASSERT_TRUE(result) << result.error();
  // store: 50 + 40 planned, 101 + 400 measured (5.57×); load: 100 + 100, 150 + 200 (1.75×).
  EXPECT_EQ(result->operations,
            (std::vector<PlannedOperation>{{"store", 90, 501, 2, false}, {"load", 200, 350, 2, false}}));
  EXPECT_EQ(result->overruns, 2u);
  EXPECT_EQ(result->worst, (std::vector<StepOverrun>{{9, 1, "store", 40, 400}, {4, 2, "store", 50, 101}}));

  const auto one = planned_against_measured(app, *report, 1);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->overruns, 2u);
  EXPECT_EQ(one->worst, (std::vector<StepOverrun>{{9, 1, "store", 40, 400}}));
  EXPECT_TRUE(planned_against_measured(app, *report, 0)->worst.empty());
}

TEST(PlannedCycles, RefusesAReportOfOtherPlans) {
  const Application app = package();
  const auto report = profile_report(app, bytes_of({0, 1, 2, 3, 0, 1, 2, 3}), Clock::hertz(1e9));
  ASSERT_TRUE(report) << report.error();
  ProfileReport other = *report;
  other.tiles.pop_back();
  const auto refused = planned_against_measured(app, other, 10);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), PackageError::Kind::Argument);
  EXPECT_EQ(refused.error().detail(), "the run has 1 tiles, its package 2 profile plans");
}

}  // namespace
}  // namespace kiv_package::testing

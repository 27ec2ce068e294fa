// Profile plans (one per existing tile, steps in position) and bindings (unique names, slices
// inside the tile memory window of existing tiles).

#include <gtest/gtest.h>

#include "support/validation_fixtures.hpp"

namespace kiv_package::testing {
namespace {

// One message serves for an unknown tile, a repeated tile and a misplaced step; it names neither
// the tile nor the step.
constexpr const char* kBadPlan = "invalid tile profile plan";

// Without the second argument the plan has no steps, which validation accepts.
TileProfilePlan plan(std::uint32_t tile, std::vector<ProfileStep> steps = {}) {
  return TileProfilePlan{.physical_tile = tile, .steps = std::move(steps)};
}

// A row without a message expects the application to be accepted. Tiles 0 and 1 exist in the
// fixture, and 9 does not.
TEST(ValidateProfilePlans, OnePlanPerTileWithStepsInPosition) {
  const ValidationCase cases[] = {
      {"no plans", [](Application& a) { a.profile_tiles.clear(); }, std::nullopt},
      {"plan for a tile without an image",
       [](Application& a) { a.profile_tiles.push_back(plan(9)); }, kBadPlan},
      {"second plan for one tile",
       [](Application& a) {
         // The two plans for tile 1 are kept apart, so comparing neighbours alone would miss the
         // repeat.
         a.profile_tiles = {plan(1), plan(0), plan(1)};
       },
       kBadPlan},
      {"plan for every tile",
       [](Application& a) {
         // Listed in descending order, since plans need not be sorted by tile.
         a.profile_tiles = {plan(1), plan(0)};
       },
       std::nullopt},
      {"steps 0, 1, 2",
       [](Application& a) {
         a.profile_tiles = {plan(1, {step(0), step(1), step(2)})};
       },
       std::nullopt},
      {"steps 0, 2",
       [](Application& a) {
         // The step at position 1 carries index 2, so the gap is found there.
         a.profile_tiles = {plan(1, {step(0), step(2)})};
       },
       kBadPlan},
      {"single step 1", [](Application& a) { a.profile_tiles = {plan(1, {step(1)})}; }, kBadPlan},
      {"steps 1, 0",
       [](Application& a) {
         // Both indexes are present, but not in their places: order matters, not just
         // completeness.
         a.profile_tiles = {plan(1, {step(1), step(0)})};
       },
       kBadPlan},
      {"plan without steps", [](Application& a) { a.profile_tiles = {plan(0)}; }, std::nullopt},
      {"other step fields are not examined",
       [](Application& a) {
         ProfileStep odd = step(0);
         odd.phase = 0xFFFFFFFF;
         // An activity that ends before it starts passes validation, so code that reads the plans
         // has to cope with it, as the trace writer does by counting it and giving it no duration.
         odd.exchange_activities = {{.start_cycle = 9, .end_cycle = 1}};
         a.profile_tiles = {plan(0, {odd})};
       },
       std::nullopt},
  };
  expect_cases(cases);
}

// Plants two faults at once, a plan for an unknown tile and a segment at address 0, far below tile
// memory. Only the segment is reported, which fixes the order of the two checks.
TEST(ValidateProfilePlans, CheckedAfterTileImages) {
  Application app = valid_application();
  app.profile_tiles.push_back(plan(9));
  app.tiles.front().segments.push_back(segment(0, 4));
  EXPECT_EQ(
      verdict(app),
      R"(Invalid("invalid segment on tile 0: address=0x0 end=0x4 memory_size=4 data_size=0"))");
}

// Names share one space across inputs, outputs and weights, and the first fault ends the check.
// The bindings are visited in the order inputs, outputs, weights, as the last two rows show. In
// the fixture the input is x, the output y and the weight w.
TEST(ValidateBindings, Names) {
  const ValidationCase cases[] = {
      {"input and weight share a name", [](Application& a) { a.weights.push_back(binding("x")); },
       "empty or duplicate binding x"},
      {"output repeats an input", [](Application& a) { a.outputs.push_back(binding("x")); },
       "empty or duplicate binding x"},
      {"repeat within one list", [](Application& a) { a.weights.push_back(binding("w")); },
       "empty or duplicate binding w"},
      {"names differ only in case", [](Application& a) { a.weights.push_back(binding("X")); },
       std::nullopt},
      {"empty input name", [](Application& a) { a.inputs.front().name.clear(); },
       "empty or duplicate binding "},
      {"name with braces is inserted unchanged",
       [](Application& a) {
         // A name that looks like a format string must come out as it is, not be read as
         // placeholders.
         a.inputs.push_back(binding("t{}{:x}"));
         a.weights.push_back(binding("t{}{:x}"));
       },
       "empty or duplicate binding t{}{:x}"},
      {"non-ASCII names compare as bytes",
       [](Application& a) {
         // The two names look alike when displayed, one with a single accented character and one
         // with a letter plus a combining accent. No normalization is done, so they count as
         // different.
         a.inputs.push_back(binding("\xc3\xa9"));
         a.outputs.push_back(binding("e\xcc\x81"));
       },
       std::nullopt},
      {"duplicate on a weight is reached after a bad output slice",
       [](Application& a) {
         // The address lies inside the window, so the missing tile 4 is what makes this slice
         // invalid.
         a.outputs.front().slices.push_back(region_slice(4, 0x60000, 4));
         a.weights.push_back(binding("x"));
       },
       "binding y references invalid tile memory"},
      {"a binding's slices are examined before the next binding's name",
       [](Application& a) {
         // This address is 0x1000 below the window, and the fault is reported before the empty
         // output name is seen.
         a.inputs.front().slices.push_back(region_slice(0, 0x4b000, 4));
         a.outputs.push_back(binding(""));
       },
       "binding x references invalid tile memory"},
  };
  expect_cases(cases);
}

// The checks run in a fixed order: size over 32 bits, then overflow of the end, then window and
// tile. A size of 0x100000000 at 0x4c000 would break all three and is reported as too large.
TEST(ValidateBindings, Slices) {
  // The slice is captured by value because the returned function runs after this call has ended.
  // It replaces the input's slices, so each row tests just one.
  auto with_slice = [](RegionSlice slice) {
    return [slice](Application& a) { a.inputs.front().slices = {slice}; };
  };
  // The window runs from 0x4c000 up to but not including 0xe8000, and 0x4c000 + 0x9c000 lands
  // exactly on that end. An empty slice may sit on the end but not beyond it. The end must also
  // stay below 2^32: 0xFFFFFF00 + 0x100 reaches it and counts as overflow, while 0 + 0xFFFFFFFF
  // does not and fails only on the window.
  const ValidationCase cases[] = {
      {"size beyond 32 bits", with_slice(region_slice(0, 0x4c000, 0x100000000)),
       "binding x slice is too large"},
      {"size beyond 32 bits at address 0", with_slice(region_slice(0, 0, 0xFFFFFFFFFFFFFFFF)),
       "binding x slice is too large"},
      {"largest size overflows the end", with_slice(region_slice(0, 0x4c000, 0xFFFFFFFF)),
       "binding address overflow"},
      {"end reaching exactly 2^32 overflows", with_slice(region_slice(0, 0xFFFFFF00, 0x100)),
       "binding address overflow"},
      {"largest size at address 0 stays in range but leaves the window",
       with_slice(region_slice(0, 0, 0xFFFFFFFF)), "binding x references invalid tile memory"},
      {"whole window", with_slice(region_slice(0, 0x4c000, 0x9c000)), std::nullopt},
      {"one byte past the window", with_slice(region_slice(0, 0x4c000, 0x9c001)),
       "binding x references invalid tile memory"},
      {"empty slice at the window's end", with_slice(region_slice(0, 0xe8000, 0)), std::nullopt},
      {"empty slice past the window's end", with_slice(region_slice(0, 0xe8001, 0)),
       "binding x references invalid tile memory"},
      {"one byte below the window", with_slice(region_slice(0, 0x4bfff, 1)),
       "binding x references invalid tile memory"},
      {"tile without an image", with_slice(region_slice(4, 0x60000, 0x10)),
       "binding x references invalid tile memory"},
      {"tile 0xFFFFFFFF has no exemption", with_slice(region_slice(0xFFFFFFFF, 0x60000, 0x10)),
       "binding x references invalid tile memory"},
      {"bindings covering the same bytes",
       [](Application& a) { a.weights.front().slices = a.inputs.front().slices; }, std::nullopt},
      {"slices overlapping segments", with_slice(region_slice(0, 0x4c000, 0x100)), std::nullopt},
      {"binding without slices", [](Application& a) { a.outputs.front().slices.clear(); },
       std::nullopt},
  };
  expect_cases(cases);
}

}  // namespace
}  // namespace kiv_package::testing

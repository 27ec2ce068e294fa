// Debug map: named symbols; named, non-empty, non-wrapping regions on known tiles.

#include <gtest/gtest.h>

#include "support/validation_fixtures.hpp"

namespace kiv_package::testing {
namespace {

// Checks the rules for debug symbols and debug regions by editing an application and comparing its
// verdict. One message serves for each fault in the map, so a case alters a single property to
// show which rule it hits. The last test combines faults from neighbouring rule groups to fix
// where the debug map is checked.
constexpr const char* kBadMap = "invalid package debug map";

// The default name keeps a region valid in that respect, so a case fails for its tile, address or
// size unless it passes an empty name.
DebugRegion region(std::uint32_t tile, std::uint32_t address, std::uint32_t size,
                   std::string name = "r") {
  return DebugRegion{
      .physical_tile = tile, .address = address, .size = size, .name = std::move(name)};
}

TEST(ValidateDebugMap, SymbolsAndRegions) {
  // A region's address plus size must stay below 2^32: 0xFFFFFFFF + 1 wraps and fails, while
  // 0xFFFFFFFE + 1 gives 0xFFFFFFFF and passes. Tile 0xFFFFFFFF stands for no particular tile and
  // needs no image.
  const ValidationCase cases[] = {
      {"empty tables",
       [](Application& a) {
         a.debug_symbols.clear();
         a.debug_regions.clear();
       },
       std::nullopt},
      {"symbol without a name",
       [](Application& a) { a.debug_symbols.push_back({.name = "", .address = 4}); }, kBadMap},
      {"two symbols with the same name and address",
       [](Application& a) {
         a.debug_symbols = {{"main", 0x10}, {"main", 0x10}};
       },
       std::nullopt},
      {"region on no particular tile",
       [](Application& a) { a.debug_regions = {region(0xFFFFFFFF, 0x4c000, 4)}; }, std::nullopt},
      {"region on a tile without an image",
       [](Application& a) { a.debug_regions = {region(9, 0x4c000, 4)}; }, kBadMap},
      {"region on the tile just past the last image",
       [](Application& a) { a.debug_regions = {region(2, 0x4c000, 4)}; }, kBadMap},
      {"region of size 0", [](Application& a) { a.debug_regions = {region(0, 0x4c000, 0)}; },
       kBadMap},
      {"region without a name",
       [](Application& a) { a.debug_regions = {region(0, 0x4c000, 4, "")}; }, kBadMap},
      {"region wrapping past the top",
       [](Application& a) { a.debug_regions = {region(0, 0xFFFFFFFF, 1)}; }, kBadMap},
      {"region ending at the top",
       [](Application& a) { a.debug_regions = {region(0, 0xFFFFFFFE, 1)}; }, std::nullopt},
      {"region of the whole address space but one byte",
       [](Application& a) { a.debug_regions = {region(1, 0, 0xFFFFFFFF)}; }, std::nullopt},
      {"region outside the tile memory window",
       [](Application& a) { a.debug_regions = {region(0, 0x10, 4)}; }, std::nullopt},
      {"regions with the same name overlapping",
       [](Application& a) {
         // The ranges 0x50000..0x50008 and 0x50004..0x5000c share four bytes; unlike segments,
         // regions may overlap.
         a.debug_regions = {region(0, 0x50000, 8, "x"), region(0, 0x50004, 8, "x")};
       },
       std::nullopt},
      {"bad region after good ones",
       [](Application& a) { a.debug_regions.push_back(region(0, 0x50000, 0)); }, kBadMap},
  };
  expect_cases(cases);
}

TEST(ValidateDebugMap, ReportedAfterProfilePlansAndBeforeBindings) {
  Application app = valid_application();
  app.debug_symbols.push_back({.name = ""});
  app.inputs.front().name.clear();
  EXPECT_EQ(verdict(app), PackageError::invalid(kBadMap).debug());
  // The symbol and input faults stay in place, so the changed message shows that profile plans are
  // checked earlier than both.
  app.profile_tiles.front().physical_tile = 9;
  EXPECT_EQ(verdict(app), R"(Invalid("invalid tile profile plan"))");
}

}  // namespace
}  // namespace kiv_package::testing

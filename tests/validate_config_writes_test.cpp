// Device configuration writes: aligned offsets, each written once.

#include <gtest/gtest.h>

#include "support/validation_fixtures.hpp"

namespace kiv_package::testing {
namespace {

// Edits an application's device configuration writes and compares the validation verdict with the
// expected one. A list passes when its offsets are multiples of 4 and no offset occurs twice,
// whatever the values are. A table covers that rule, and a second test puts a later fault beside a
// bad offset to pin the order of checks.
constexpr const char* kBadWrite = "unaligned or duplicate device configuration write";

TEST(ValidateConfigWrites, OffsetsAlignedAndUnique) {
  using W = DeviceConfigWrite;
  // std::nullopt marks a case that must pass. 0xFFFFFFFC is a multiple of 4, while 0xFFFFFFFF
  // leaves remainder 3.
  const ValidationCase cases[] = {
      {"no writes", [](Application& a) { a.device_config_writes.clear(); }, std::nullopt},
      {"offset 0 once", [](Application& a) { a.device_config_writes = {W{.offset = 0}}; },
       std::nullopt},
      {"offset 0 twice",
       [](Application& a) {
         a.device_config_writes = {W{.offset = 0}, W{.offset = 0}};
       },
       kBadWrite},
      {"offset 6 is unaligned", [](Application& a) { a.device_config_writes = {W{.offset = 6}}; },
       kBadWrite},
      {"offset 1 is unaligned", [](Application& a) { a.device_config_writes = {W{.offset = 1}}; },
       kBadWrite},
      {"highest aligned offset",
       [](Application& a) { a.device_config_writes = {W{.offset = 0xFFFFFFFC}}; }, std::nullopt},
      {"highest offset is unaligned",
       [](Application& a) { a.device_config_writes = {W{.offset = 0xFFFFFFFF}}; }, kBadWrite},
      {"offset 8 twice with equal values",
       [](Application& a) {
         // The write at 4 separates the two at 8, so comparing neighbours alone would miss the
         // repeat.
         a.device_config_writes = {W{8, 1}, W{4, 1}, W{8, 1}};
       },
       kBadWrite},
      {"offset 8 twice with different values",
       [](Application& a) {
         a.device_config_writes = {W{8, 1}, W{8, 2}};
       },
       kBadWrite},
      {"equal values at different offsets",
       [](Application& a) {
         a.device_config_writes = {W{8, 1}, W{12, 1}};
       },
       std::nullopt},
  };
  expect_cases(cases);
}

TEST(ValidateConfigWrites, CheckedBeforeTileImages) {
  Application app = valid_application();
  app.device_config_writes = {{.offset = 2}};
  // The copied image repeats a tile number, a fault of its own, so the verdict shows which check
  // runs first.
  app.tiles.push_back(app.tiles.front());
  EXPECT_EQ(verdict(app), PackageError::invalid(kBadWrite).debug());
}

}  // namespace
}  // namespace kiv_package::testing

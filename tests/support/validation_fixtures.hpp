#pragma once

// Validation tests build Application records directly: a package that passes every rule, which
// each table row then breaks in exactly one place.

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kiv_package/application.hpp"

namespace kiv_package::testing {

inline Segment segment(std::uint32_t address, std::uint32_t memory_size,
                       std::size_t data_size = 0) {
  return Segment{.address = address,
                 .memory_size = memory_size,
                 .data = SharedBytes(std::vector<std::byte>(data_size, std::byte{0x5a}))};
}

inline ProfileStep step(std::uint32_t local_index) {
  return ProfileStep{.local_index = local_index};
}

inline RegionSlice region_slice(std::uint32_t tile, std::uint32_t tile_address,
                                std::uint64_t size) {
  return RegionSlice{.tile = tile, .tile_address = tile_address, .size = size};
}

inline Binding binding(std::string name, std::vector<RegionSlice> slices = {}) {
  return Binding{
      .name = std::move(name), .dtype = "f32", .shape = {4}, .slices = std::move(slices)};
}

inline HostSlice host_slice(std::uint32_t page, std::uint64_t page_offset, std::uint64_t size) {
  return HostSlice{.page = page, .page_offset = page_offset, .size = size};
}

// Tiles 0 and 1 with segments at the same addresses; every section present and valid. Host
// page 0 (0x1000 bytes) holds the command word, page 1 (0x2000 bytes) the slices of call fwd:
// two inputs in two batches and one output.
inline Application valid_application() {
  Application app;
  app.compiler_version = "kivc 1.0";
  app.tiles = {
      TileImage{.physical_tile = 0,
                .segments = {segment(0x4c000, 0x100, 0x10), segment(0x50000, 0x100)}},
      TileImage{.physical_tile = 1, .segments = {segment(0x4c000, 0x100, 0x100)}},
  };
  app.device_config_writes = {{.offset = 0, .value = 1}, {.offset = 4, .value = 2}};
  app.profile_tiles = {TileProfilePlan{.physical_tile = 0, .steps = {step(0), step(1)}}};
  app.debug_symbols = {{.name = "main", .address = 0x4c000}};
  app.debug_regions = {
      {.physical_tile = 0, .address = 0x4c000, .size = 0x100, .name = "text"},
      {.physical_tile = 0xFFFFFFFF, .address = 0x10, .size = 4, .name = "mailbox"}};
  app.inputs = {binding("x", {region_slice(0, 0x60000, 0x10)})};
  app.outputs = {binding("y", {region_slice(1, 0x60000, 0x10)})};
  app.weights = {binding("w", {region_slice(0, 0x70000, 0x40), region_slice(1, 0x70000, 0x40)})};
  app.host_exchange = HostExchange{
      .command_page = 0,
      .command_offset = 0,
      .pages = {{.index = 0, .size = 0x1000}, {.index = 1, .size = 0x2000}},
      .attach_order = {0, 1},
      .calls = {HostCall{.name = "fwd",
                         .inputs = {host_slice(1, 0, 0x10), host_slice(1, 0x10, 0x10)},
                         .outputs = {host_slice(1, 0x100, 0x10)},
                         .invocations = 1,
                         .input_batch_ends = {1, 2},
                         .output_batch_ends = {1}}},
  };
  return app;
}

// "ok", or the debug rendering of the error.
inline std::string verdict(const Application& app) {
  auto result = app.validate();
  return result ? std::string("ok") : result.error().debug();
}

// One row: a name, how it breaks the valid package, and the message it must fail with
// (none: it must pass).
struct ValidationCase {
  const char* name;
  std::function<void(Application&)> mutate;
  std::optional<std::string> message;
};

inline void expect_cases(std::span<const ValidationCase> cases) {
  for (const ValidationCase& c : cases) {
    SCOPED_TRACE(c.name);
    Application app = valid_application();
    c.mutate(app);
    const std::string expected =
        c.message ? PackageError::invalid(*c.message).debug() : std::string("ok");
    EXPECT_EQ(verdict(app), expected);
  }
}

}  // namespace kiv_package::testing

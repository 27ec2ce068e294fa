// Binding sizes (host buffer and tile bytes) and the package summary built on them.

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_package/binding_size.hpp"
#include "kiv_package/summary.hpp"
#include "support/built_package.hpp"
#include "support/validation_fixtures.hpp"

namespace kiv_package::testing {
namespace {

// Largest 64-bit value, 2^64 - 1; adding 1 to it wraps to 0.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The two values the size rules depend on. Tile and tile address are the same for all slices and
// are set by fill_binding.
struct SliceShape {
  std::uint64_t file_offset = 0;
  std::uint64_t size = 0;
};

// Writes to the wire builder directly, so a test controls the exact offsets a later read will
// meet.
void fill_binding(wire::Binding::Builder binding, std::string_view name,
                  const std::vector<SliceShape>& shapes) {
  // StringPtr needs a NUL after the last character, which a string_view does not promise. Callers
  // must pass a view of a literal or a std::string, not part of a longer text.
  binding.setName(kj::StringPtr(name.data(), name.size()));
  binding.setDtype("u8");
  auto slices = binding.initSlices(static_cast<unsigned>(shapes.size()));
  for (unsigned i = 0; i < shapes.size(); ++i) {
    slices[i].setTile(0);
    // Slices may share an address here, but each size has to fit in tile memory from the base, or
    // the read would refuse the package.
    slices[i].setTileAddress(kTileMemoryBase);
    slices[i].setFileOffset(shapes[i].file_offset);
    slices[i].setSize(shapes[i].size);
  }
}

// Weight "w" of a read package. Validation bounds slices on their tile, never in the file, so
// any file offset comes through a read.
Binding read_weight(const std::vector<SliceShape>& shapes) {
  Application app = read_built([&](wire::Application::Builder root) {
    fill_binding(root.initWeights(1)[0], "w", shapes);
  });
  // If the read gave no weights, an empty binding is returned, because front() on an empty vector
  // is undefined.
  return app.weights.empty() ? Binding{} : app.weights.front();
}

// Sets two measures side by side: the size is the largest file offset plus size over the slices,
// the tile bytes are the sum of their sizes. For the unsorted case the ends are 0x110, 0x40, 0x180
// and 0x128, giving 0x180, while the sizes add up to 0x158.
TEST(BindingSize, LargestEndOfItsSlices) {
  const struct {
    const char* name;
    std::vector<SliceShape> slices;
    std::optional<std::uint64_t> size;  // none: the overflow error
    // Expected even where the size overflows, since offsets play no part in it: 0x10 + 0x10 + 1 =
    // 0x21 in the last case.
    std::uint64_t tile_bytes;
  } cases[] = {
      {"no slices", {}, 0, 0},
      {"one slice", {{0x10, 0x20}}, 0x30, 0x20},
      {"unsorted slices: neither the last nor the highest offset ends last",
       {{0x100, 0x10}, {0, 0x40}, {0x80, 0x100}, {0x120, 0x8}}, 0x180, 0x158},
      {"ending exactly at 2^64 - 1", {{kMax - 1, 1}}, kMax, 1},
      {"one past the 64-bit range", {{kMax, 1}}, std::nullopt, 1},
      {"an overflowing slice after fitting ones", {{0, 0x10}, {kMax - 0xf, 0x10}, {0, 1}},
       std::nullopt, 0x21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Binding binding = read_weight(c.slices);
    auto size = binding_size(binding);
    if (c.size) {
      ASSERT_TRUE(size) << size.error();
      EXPECT_EQ(*size, *c.size);
    } else {
      // The message must name the binding, so that a user can tell which of many is at fault.
      ASSERT_FALSE(size);
      EXPECT_EQ(size.error().debug(),
                R"(Invalid("binding w extends past the 64-bit offset range"))");
    }
    EXPECT_EQ(binding_tile_bytes(binding), c.tile_bytes);
  }
}

// Built by hand to get sizes far beyond a tile's memory. The sum passes 2^64 at the second slice
// and must then stay at the cap when the third is added; plain arithmetic would wrap to 0 and end
// at 5.
TEST(BindingSize, TileBytesSaturateForHandMadeBindings) {
  const Binding binding =
      testing::binding("huge", {region_slice(0, 0, kMax - 1), region_slice(0, 0, 2),
                                region_slice(0, 0, 5)});
  EXPECT_EQ(binding_tile_bytes(binding), kMax);
}

// Extends the shared fixture so that figures that could be confused differ from each other, then
// compares the whole summary at once.
TEST(Summary, CountsAndTotals) {
  Application app = valid_application();
  // Has no data, so it adds 0x40 to the reserved bytes and nothing to the initialised ones.
  app.tiles[1].segments.push_back(segment(0x50000, 0x40, 0));
  app.profile_tiles.push_back(TileProfilePlan{.physical_tile = 1, .steps = {step(0)}});
  app.entry_points = {{.name = "main"}};
  // Ends at 0x100 + 0x8 = 0x108, which becomes the output's size. Adding up the slice sizes would
  // give a different figure.
  app.outputs.front().slices.push_back(
      RegionSlice{.tile = 1, .tile_address = 0x60100, .file_offset = 0x100, .size = 0x8});

  EXPECT_EQ(summarize(app), (PackageSummary{.compiler_version = "kivc 1.0",
                                      .tiles = 2,
                                      .segments = 4,
                                      .initialised_bytes = 0x10 + 0x100,
                                      .reserved_bytes = 0x100 + 0x100 + 0x100 + 0x40,
                                      .inputs = 1,
                                      .input_bytes = {0x10},
                                      .outputs = 1,
                                      .output_bytes = {0x108},
                                      .weights = 1,
                                      .weight_bytes = {0x40},
                                      .host_pages = 2,
                                      .host_calls = 1,
                                      .entry_points = 1,
                                      .device_config_writes = 2,
                                      .profile_plans = 2,
                                      .profile_steps = 3,
                                      .debug_symbols = 1,
                                      .debug_regions = 2}));
  // An empty application has zero totals, not capped ones, and keeps its default compiler version.
  EXPECT_EQ(summarize(Application{}), PackageSummary{.compiler_version = "0.1.0"});
}

// A total that cannot be told is capped at 2^64 - 1, each kind on its own; the rest stay counts.
TEST(Summary, ByteTotalsAreCappedWhenTheyCannotBeTold) {
  struct Case {
    std::string_view name;
    std::vector<std::vector<SliceShape>> inputs;  // one list of slices per input
    // The second member marks a capped total. It separates {kMax}, a sum that really is 2^64 - 1,
    // from {kMax, true}, a sum that did not fit.
    ByteTotal expected;
  };
  // Each input contributes its largest slice end. In the second case that is max(0x50, 0x20) =
  // 0x50 for the first input and 0x10 for the other, 0x60 in all. In the last case one overflowing
  // binding is enough to cap the total, whatever follows it.
  const Case cases[] = {
      {"none", {}, {0}},
      {"the largest binding's end, summed", {{{0x40, 0x10}, {0, 0x20}}, {{0x8, 0x8}}}, {0x50 + 0x10}},
      {"a sum reaching 2^64 - 1 exactly", {{{kMax - 0x10, 0x10}}}, {kMax}},
      {"a sum one past 2^64 - 1", {{{1ull << 63, 0x10}}, {{1ull << 63, 0x10}}}, {kMax, true}},
      {"a binding whose end passes 2^64", {{{0, 0x10}}, {{kMax, 1}}, {{0, 0}}}, {kMax, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Application app = read_built([&](wire::Application::Builder root) {
      auto inputs = root.initInputs(static_cast<unsigned>(c.inputs.size()));
      // The temporary string lives until the call returns, long enough for fill_binding to copy
      // the name into the message.
      for (unsigned i = 0; i < c.inputs.size(); ++i) fill_binding(inputs[i], "in" + std::to_string(i), c.inputs[i]);
      fill_binding(root.initOutputs(1)[0], "y", {{0x40, 0x10}});
      // Ends at exactly 2^64 - 1, so the weights reach the largest count without being capped,
      // next to inputs that may be.
      fill_binding(root.initWeights(1)[0], "w", {{kMax - 1, 1}});
    });
    const PackageSummary summary = summarize(app);
    EXPECT_EQ(summary.inputs, c.inputs.size());
    // Checked together with outputs and weights, whose totals stay the same in each case, so an
    // overflow among the inputs cannot leak into the other kinds.
    EXPECT_EQ(summary.input_bytes, c.expected);
    EXPECT_EQ(summary.output_bytes, (ByteTotal{0x50}));
    EXPECT_EQ(summary.weight_bytes, (ByteTotal{kMax}));  // at 2^64 - 1 but a count
  }
}

}  // namespace
}  // namespace kiv_package::testing

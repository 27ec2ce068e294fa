/*
 * Lays out one small package in a Cap'n Proto message and returns it as framed bytes or as a
 * decoded Application. size_fixture reads back the bytes size_fixture_package makes, so both forms
 * share one layout. The shape varies the weight's slice on tile 0, tile 3's memory size and the
 * second input.
 */
#include "support/size_report_fixture.hpp"

#include <memory>

#include <capnp/message.h>
#include <gtest/gtest.h>

#include "kiv_package/input.hpp"
#include "kiv_package/unvalidated_read.hpp"
#include "support/package_builders.hpp"

namespace kiv_package::testing {

Bytes size_fixture_package(const SizeFixtureShape& shape) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<wire::Application>();
  set_valid_header(root);
  root.setCompilerVersion("kivc 1.0");
  auto tiles = root.initTiles(4);
  const std::uint32_t numbers[] = {0, 3, 5, 7};
  // List position is not tile number: tiles[1] is tile 3, tiles[3] is tile 7, and tiles[2] (tile
  // 5) gets no segments.
  for (unsigned i = 0; i < 4; ++i) tiles[i].setPhysicalTile(numbers[i]);
  auto t0 = tiles[0].initSegments(2);
  set_segment(t0[0], 0x4c000, 0x3000);
  t0[0].initData(0x1000);
  set_segment(t0[1], 0x60000, 0x800);
  auto t3 = tiles[1].initSegments(1);
  set_segment(t3[0], 0x4c000, shape.tile3_code);
  t3[0].initData(0x400);
  set_segment(tiles[3].initSegments(1)[0], 0x4c000, 0x9c000);

  // A list's length is fixed when it is initialised, so the count and the fill below test the same
  // flag.
  auto inputs = root.initInputs(shape.old_input ? 2 : 1);
  set_binding(inputs[0], kSizeInputName.c_str(), "u8", {});
  auto in_slices = inputs[0].initSlices(2);
  set_slice(in_slices[0], 0, 0x70000, 0, 0x200);
  set_slice(in_slices[1], 3, 0x70000, 0x200, 0x100);
  if (shape.old_input) {
    set_binding(inputs[1], kSizeOldInputName.c_str(), "u8", {});
    set_slice(inputs[1].initSlices(1)[0], 0, 0x72000, 0, 0x80);
  }
  auto output = root.initOutputs(1)[0];
  set_binding(output, kSizeOutputName.c_str(), "u8", {});
  // Starts where tile 3's 0x400 stored bytes end and stops at 0x4c500, inside the segment even at
  // 0x800 bytes.
  set_slice(output.initSlices(1)[0], 3, 0x4c400, 0, 0x100);
  auto weight = root.initWeights(1)[0];
  set_binding(weight, kSizeWeightName.c_str(), "u8", {});
  auto w_slices = weight.initSlices(2);
  set_slice(w_slices[0], 0, 0x71000, 0, shape.weight_bytes);
  set_slice(w_slices[1], 9, 0x71000, 0, 0x40);
  set_region(root.initDebugRegions(1)[0], 0, 0x4c000, 0x2000, kSizeRegionName.c_str());
  return frame(message);
}

Application size_fixture(const SizeFixtureShape& shape) {
  auto package = read_unvalidated(std::make_unique<MemoryInput>(size_fixture_package(shape)));
  EXPECT_TRUE(package.has_value()) << package.error().debug();
  return std::move(package->application);
}

}  // namespace kiv_package::testing

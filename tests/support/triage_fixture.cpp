/*
 * Makes a seven-tile package and, separately, memory dumps that match it. Both sides take their
 * addresses from the constants in triage_fixture and repeat the same 16 code bytes, so a change to
 * the layout on one side must be made on the other.
 */
#include "support/triage_fixture.hpp"

#include <cstring>

namespace kiv_package::testing {

using namespace triage_fixture;

Bytes triage_fixture_package(bool every_tile_diagnosed,
                             const std::function<void(wire::Application::Builder)>& change) {
  capnp::MallocMessageBuilder message;
  auto root = minimal_package(message);
  auto tiles = root.initTiles(kTiles);
  const std::vector<unsigned char> code(16, 0xAA);
  for (std::uint32_t t = 0; t < kTiles; ++t) {
    tiles[t].setPhysicalTile(t);
    // Address 0 stands for a tile without diagnostic words.
    tiles[t].setDiagnosticAddress(t == kNoDiagnosticsTile && !every_tile_diagnosed ? 0 : kDiagnostics);
    auto segment = tiles[t].initSegments(1)[0];
    set_segment(segment, 0x4c000, 0x200);
    segment.setData(kj::arrayPtr(reinterpret_cast<const kj::byte*>(code.data()), code.size()));
  }
  auto out = root.initOutputs(1)[0];
  set_binding(out, "out", "u8", {kTiles * 8});
  auto slices = out.initSlices(kTiles);
  // Each tile holds its own 8 bytes of the 56-byte output: tile 3 has bytes 24 to 31.
  for (std::uint32_t t = 0; t < kTiles; ++t) set_slice(slices[t], t, kOutput, t * 8, 8);
  auto symbols = root.initDebugSymbols(2);
  set_symbol(symbols[0], "main", 0x4c000);
  set_symbol(symbols[1], "kernel", 0x4c040);
  set_region(root.initDebugRegions(1)[0], 0xFFFFFFFF, 0x4c000, 0x100, "code");
  auto plans = root.initProfileTiles(4);
  for (std::uint32_t t = 0; t < 4; ++t) {
    plans[t].setPhysicalTile(t);
    auto steps = plans[t].initSteps(2);
    steps[0].setLocalIndex(0);
    steps[0].setOperation("load");
    steps[0].setKind(application_capnp::ProfileStepKind::EXCHANGE);
    steps[1].setLocalIndex(1);
    steps[1].setOperation("conv");
    steps[1].setKind(application_capnp::ProfileStepKind::COMPUTE);
    steps[1].setKernel("conv_k");
  }
  // Runs last, so it can override anything set above; an empty function would throw if called.
  if (change) change(root);
  return frame(message);
}

Bytes triage_dump(TileState state, std::uint32_t pc, std::uint8_t output, std::size_t written) {
  Bytes bytes(0x200);
  const auto word = static_cast<std::uint32_t>(state);
  std::memset(bytes.data(), 0xAA, 16);
  // Both words are stored low byte first: pc 0x4c040 becomes 40 c0 04 00 at dump offsets 0x104 to
  // 0x107.
  for (int i = 0; i < 4; ++i) {
    bytes[kDiagnostics - 0x4c000 + i] = std::byte(word >> (8 * i));
    bytes[kDiagnostics - 0x4c000 + 4 + i] = std::byte(pc >> (8 * i));
  }
  // The output starts at dump offset 0x180, so `written` may be at most 0x80.
  std::memset(bytes.data() + (kOutput - 0x4c000), output, written);
  return bytes;
}

}  // namespace kiv_package::testing

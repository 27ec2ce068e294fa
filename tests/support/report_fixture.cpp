/*
 * Builds one fixed package in a single Cap'n Proto message and returns it framed, and packs
 * counter values into a buffer that can serve as a run of its profile plans. Local helpers each
 * fill one record from a row of plain values, sizing its lists from the braces at the call. The
 * parts refer to one another by number: slices, plans and debug regions name physical tiles, and
 * host slices name page indices. A changed tile or page number therefore has to be followed
 * through the later parts.
 */
#include "support/report_fixture.hpp"

#include <capnp/message.h>

namespace kiv_package::testing {

namespace {

// The data is data_size zero bytes, which may be fewer than memory_size: 0x800 of 0x2000 in tile
// 0's first segment.
void segment(wire::Segment::Builder s, std::uint32_t address, std::uint32_t memory_size,
             std::size_t data_size, std::uint32_t flags) {
  set_segment(s, address, memory_size, flags);
  s.initData(static_cast<unsigned>(data_size));
}

struct SliceRow {
  std::uint32_t tile;
  std::uint32_t address;
  std::uint64_t file_offset;
  std::uint64_t size;
};

// Empty braces still create the lists, with no elements, so a binding without shape or slices goes
// through the same path.
void binding(wire::Binding::Builder b, const std::string& name, const char* dtype,
             std::initializer_list<std::uint32_t> shape, std::initializer_list<SliceRow> slices) {
  b.setName(name);
  b.setDtype(dtype);
  auto extents = b.initShape(static_cast<unsigned>(shape.size()));
  unsigned i = 0;
  for (std::uint32_t e : shape) extents.set(i++, e);
  auto list = b.initSlices(static_cast<unsigned>(slices.size()));
  i = 0;
  for (const SliceRow& s : slices) set_slice(list[i++], s.tile, s.address, s.file_offset, s.size);
}

struct ActivityRow {
  wire::ProfileExchangeActivityKind kind;
  std::uint32_t start;
  std::uint32_t end;
};

// Metadata and the exchange event cycles are not set, so they keep the schema's defaults.
void step(wire::ProfileStepPlan::Builder s, std::uint32_t index, std::uint32_t phase,
          std::uint32_t epoch, const char* operation, wire::ProfileStepKind kind,
          const char* kernel, std::initializer_list<ActivityRow> activities) {
  s.setLocalIndex(index);
  s.setPhase(phase);
  s.setEpoch(epoch);
  s.setOperation(operation);
  s.setKind(kind);
  s.setKernel(kernel);
  auto list = s.initExchangeActivities(static_cast<unsigned>(activities.size()));
  unsigned i = 0;
  for (const ActivityRow& a : activities) {
    list[i].setKind(a.kind);
    list[i].setStartCycle(a.start);
    list[i].setEndCycle(a.end);
    ++i;
  }
}

}  // namespace

Bytes report_fixture_package() {
  using Activity = wire::ProfileExchangeActivityKind;
  using Kind = wire::ProfileStepKind;
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<wire::Application>();
  set_valid_header(root);
  root.setCompilerVersion("kivc 9.9 <report>");

  auto tiles = root.initTiles(4);
  // The numbers skip 3 and 4, so position and tile number differ: tiles[3] is tile 5. Code that
  // mixes up the two shows here.
  const std::uint32_t numbers[] = {0, 1, 2, 5};
  for (unsigned i = 0; i < 4; ++i) tiles[i].setPhysicalTile(numbers[i]);
  auto t0 = tiles[0].initSegments(2);
  segment(t0[0], 0x4c000, 0x2000, 0x800, 0x5);
  // 0x2000 + 0x4e000 = 0x50000 of the window's 0x9c000, about 51%.
  segment(t0[1], 0x60000, 0x4e000, 0x100, 0x3);  // with the first, about half the window
  segment(tiles[1].initSegments(1)[0], 0x4c000, 0x9c000, 0x9c000, 0x1);  // the whole window
  // Takes up memory but carries no data.
  segment(tiles[2].initSegments(1)[0], 0x80000, 0x1000, 0, 0);
  // Tile 5 has no segments.

  binding(root.initInputs(1)[0], "image", "f16", {1, 3, 8, 8},
          {{0, 0x4e000, 0, 0x100}, {1, 0x4e000, 0x100, 0x100}, {0, 0x4e100, 0x200, 0x80}});
  auto outputs = root.initOutputs(2);
  // Four f32 values of 4 bytes fill the slice's 16 bytes.
  binding(outputs[0], kScriptName, "f32", {4}, {{2, 0x80000, 0, 16}});
  binding(outputs[1], kSeparatorName, "i8", {}, {});
  binding(root.initWeights(1)[0], kImageName, "bf16", {2, 2},
          {{0, 0x70000, 0, 8}, {5, 0x70000, 8, 8}});

  auto host = root.initHostExchange();
  host.setStartupMark(0x4b495630);
  host.setCommandPage(0);
  host.setCommandOffset(0x40);
  auto pages = host.initPages(2);
  pages[0].setIndex(0), pages[0].setSize(0x1000);
  pages[1].setIndex(7), pages[1].setSize(0x10000);
  // Holds page indices, not positions in the list: page 7 first, then page 0.
  auto order = host.initAttachOrder(2);
  order.set(0, 7), order.set(1, 0);
  auto calls = host.initCalls(2);
  calls[0].setName("forward <b>");
  calls[0].setCommand(0x20);
  calls[0].setPhases(2);
  calls[0].setInvocations(3);
  auto inputs = calls[0].initInputs(3);
  set_host_slice(inputs[0], 7, 0, 0, 0x100);
  set_host_slice(inputs[1], 7, 0x100, 0x100, 0x100);
  set_host_slice(inputs[2], 7, 0x200, 0, 0x80);
  // Each entry is the end of a batch, counted in slices: 2 and 3 put inputs 0 and 1 in the first
  // batch and input 2 in the second.
  auto input_ends = calls[0].initInputBatchEnds(2);
  input_ends.set(0, 2), input_ends.set(1, 3);
  set_host_slice(calls[0].initOutputs(1)[0], 0, 0x100, 0, 16);
  // One batch of outputs against two of inputs, so the two sides differ in length.
  calls[0].initOutputBatchEnds(1).set(0, 1);
  // This call has no slices or batches, and its phases and invocations keep their defaults.
  calls[1].setName("reset");
  calls[1].setCommand(0x40);

  auto plans = root.initProfileTiles(2);
  plans[0].setPhysicalTile(0);
  // Three steps here and two on tile 2 take 4 + 3 counters in profile_counters.
  auto steps0 = plans[0].initSteps(3);
  step(steps0[0], 0, 0, 0, "load_input", Kind::EXCHANGE, "dma_in",
       {{Activity::RECEIVE, 0, 1200}, {Activity::PARTNER_BUSY, 1200, 1350}});
  step(steps0[1], 1, 1, 0, "conv1", Kind::COMPUTE, "conv2d", {});
  // The quote and the line break in the name must be escaped wherever it is written into JSON.
  step(steps0[2], 2, 2, 1, "store \"out\"\n", Kind::EXCHANGE, "dma_out",
       {{Activity::SEND, 1400, 1800}});
  plans[1].setPhysicalTile(2);
  auto steps2 = plans[1].initSteps(2);
  step(steps2[0], 0, 0, 0, "wait", Kind::SYNCHRONIZATION, "sync", {});
  // The phase jumps from 0 to 3 and the epoch from 0 to 2, so neither can be taken for the step's
  // index.
  step(steps2[1], 1, 3, 2, "odd", Kind::EXCHANGE, "dma_in", {{Activity::RECEIVE, 500, 300}});

  auto regions = root.initDebugRegions(3);
  regions[0].setPhysicalTile(0), regions[0].setAddress(0x4c000), regions[0].setSize(0x2000);
  regions[0].setName("code");
  // This number matches none of the four tiles above.
  regions[1].setPhysicalTile(0xFFFFFFFF), regions[1].setAddress(0), regions[1].setSize(0x1000);
  regions[1].setName("mmio");
  // Covers the first half of tile 2's 0x1000-byte segment.
  regions[2].setPhysicalTile(2), regions[2].setAddress(0x80000), regions[2].setSize(0x800);
  regions[2].setName("<b>bold</b>");
  return frame(message);
}

Bytes profile_counters(const std::vector<std::uint64_t>& counters) {
  Bytes buffer;
  for (const std::uint64_t value : counters) {
    // Lowest byte first whatever the host's byte order: 0x1234 becomes 34 12 and six zero bytes.
    for (int b = 0; b < 8; ++b) buffer.push_back(static_cast<std::byte>(value >> (8 * b)));
  }
  return buffer;
}

}  // namespace kiv_package::testing

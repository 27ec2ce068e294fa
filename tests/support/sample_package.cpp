/*
 * Builds one fixed package in a single message, lets the caller alter it, and frames the result.
 * Records refer to each other by plain numbers, such as tile 7 or command 0x20, so changing one
 * value may require changing its counterparts. Fields not set here keep their schema defaults.
 */
#include "support/sample_package.hpp"

namespace kiv_package::testing {

Bytes sample_package(const std::function<void(wire::Application::Builder)>& change) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<wire::Application>();
  set_valid_header(root);
  root.setCompilerVersion("kivc 1.0");

  auto tiles = root.initTiles(2);
  tiles[0].setPhysicalTile(0);
  tiles[0].setEntryPoint(0x4c000);
  tiles[0].setCommandAddress(0x4e000);
  tiles[0].setDiagnosticAddress(0x4e010);
  auto segments = tiles[0].initSegments(2);
  segments[0].setAddress(0x4c000);
  segments[0].setMemorySize(0x100);
  const kj::byte bytes[] = {0xde, 0xad, 0xbe, 0xef};
  // Only 4 of the segment's 0x100 bytes carry data.
  segments[0].setData(kj::arrayPtr(bytes, 4));
  segments[0].setFlags(0x5);
  segments[1].setAddress(0x4e000);
  segments[1].setMemorySize(0x20);
  segments[1].setFlags(0x3);
  tiles[1].setPhysicalTile(7);

  auto input = root.initInputs(1)[0];
  input.setName("in");
  input.setDtype("f32");
  input.setShape({2, 3});
  auto in_slice = input.initSlices(1)[0];
  in_slice.setTile(0);
  in_slice.setTileAddress(0x60000);
  // Shape 2 by 3 in f32 takes 6 * 4 = 24 bytes, the same size as the call's input slice below.
  in_slice.setSize(24);

  auto output = root.initOutputs(1)[0];
  output.setName(kAwkwardName);
  output.setDtype("f16");
  output.setShape({4});
  auto out_slice = output.initSlices(1)[0];
  out_slice.setTile(7);
  out_slice.setTileAddress(0x70000);
  out_slice.setFileOffset(8);
  out_slice.setSize(16);

  auto host = root.initHostExchange();
  host.setStartupMark(0x4b495630);
  host.setCommandOffset(0x40);
  auto page = host.initPages(1)[0];
  page.setIndex(0);
  page.setSize(0x1000);
  host.setAttachOrder({0});
  auto call = host.initCalls(1)[0];
  call.setName("fwd");
  call.setCommand(0x20);
  call.setPhases(3);
  auto call_input = call.initInputs(1)[0];
  // The slice covers 0x100 to 0x118 of page 0, clear of the command offset 0x40 and well inside
  // the 0x1000-byte page.
  call_input.setPageOffset(0x100);
  call_input.setSize(24);
  call.setInvocations(2);
  // One batch, ending after the single input.
  call.setInputBatchEnds({1});

  auto entry = root.initEntryPoints(1)[0];
  entry.setName("main");
  // The same command number as the call fwd.
  entry.setCommand(0x20);
  entry.setExternalSyncs(2);
  auto write = root.initDeviceConfigWrites(1)[0];
  write.setOffset(0x10);
  write.setValue(0xffff);

  auto plan = root.initProfileTiles(1)[0];
  plan.setPhysicalTile(0);
  auto step = plan.initSteps(1)[0];
  step.setPhase(1);
  step.setOperation("conv");
  step.setKind(wire::ProfileStepKind::COMPUTE);
  step.setKernel("conv2d");
  auto metadata = step.initMetadata(1)[0];
  metadata.setName("flops");
  metadata.setValue("100");
  auto activity = step.initExchangeActivities(1)[0];
  activity.setKind(wire::ProfileExchangeActivityKind::PARTNER_BUSY);
  activity.setStartCycle(10);
  activity.setEndCycle(20);
  // Equals the end cycle of the step's only activity.
  step.setExchangeEventCycles(20);

  auto symbols = root.initDebugSymbols(2);
  symbols[0].setName("_start");
  symbols[0].setAddress(0x4c000);
  symbols[1].setName("main");
  symbols[1].setAddress(0x4c010);
  auto regions = root.initDebugRegions(3);
  regions[0].setPhysicalTile(0);
  regions[0].setAddress(0x4c000);
  regions[0].setSize(0x100);
  regions[0].setName("code");
  // This region, 0x4c010 to 0x4c030, lies inside code and starts at the symbol main, so an address
  // there falls in two regions of tile 0.
  regions[1].setPhysicalTile(0);
  regions[1].setAddress(0x4c010);
  regions[1].setSize(0x20);
  regions[1].setName("kernels");
  // No tile in the package has this number.
  regions[2].setPhysicalTile(0xffffffff);
  regions[2].setAddress(0x4c000);
  regions[2].setSize(0x1000);
  regions[2].setName("window");

  // Runs last so that the caller sees the complete package and its edits win. The test is needed
  // because calling an empty std::function throws.
  if (change) change(root);
  return frame(message);
}

}  // namespace kiv_package::testing

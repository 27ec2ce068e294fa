/*
 * Builds a small package with fixed values, lets the caller edit it, and returns it framed. The
 * records are filled from the tiles outwards, and later ones refer back to earlier ones by tile
 * number, page index, command or address. The kivpkg tests compare against these values, so a
 * changed number here may need the same change in what they expect.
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
  // This address and the diagnostic one below lie in the second segment, which spans 0x4e000 to
  // 0x4e020.
  tiles[0].setCommandAddress(0x4e000);
  tiles[0].setDiagnosticAddress(0x4e010);
  auto segments = tiles[0].initSegments(2);
  set_segment(segments[0], 0x4c000, 0x100, 0x5);
  const kj::byte bytes[] = {0xde, 0xad, 0xbe, 0xef};
  // setData copies the four bytes into the message, so the local array need not outlive it. They
  // fill only the start of the segment's 0x100 bytes.
  segments[0].setData(kj::arrayPtr(bytes, 4));
  set_segment(segments[1], 0x4e000, 0x20, 0x3);
  // Position 1 but tile 7; the output's slice below uses the tile number.
  tiles[1].setPhysicalTile(7);

  auto input = root.initInputs(1)[0];
  set_binding(input, "in", "f32", {2, 3});
  // 2 * 3 values of 4 bytes make the 24 bytes, the same size as the call's input slice.
  set_slice(input.initSlices(1)[0], 0, 0x60000, 0, 24);

  auto output = root.initOutputs(1)[0];
  set_binding(output, kAwkwardName, "f16", {4});
  set_slice(output.initSlices(1)[0], 7, 0x70000, 8, 16);

  auto host = root.initHostExchange();
  host.setStartupMark(0x4b495630);
  host.setCommandOffset(0x40);
  set_page(host.initPages(1)[0], 0, 0x1000);
  host.setAttachOrder({0});
  auto call = host.initCalls(1)[0];
  call.setName("fwd");
  call.setCommand(0x20);
  call.setPhases(3);
  set_host_slice(call.initInputs(1)[0], 0, 0x100, 0, 24);
  call.setInvocations(2);
  // One batch, ending after the call's single input slice.
  call.setInputBatchEnds({1});

  auto entry = root.initEntryPoints(1)[0];
  entry.setName("main");
  // The same command as the call "fwd" above.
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
  // Equal to the end of the activity above.
  step.setExchangeEventCycles(20);

  auto symbols = root.initDebugSymbols(2);
  set_symbol(symbols[0], "_start", 0x4c000);
  set_symbol(symbols[1], "main", 0x4c010);
  auto regions = root.initDebugRegions(3);
  set_region(regions[0], 0, 0x4c000, 0x100, "code");
  // Lies inside "code": 0x4c010 to 0x4c030 within 0x4c000 to 0x4c100. The symbol main starts at
  // the same address.
  set_region(regions[1], 0, 0x4c010, 0x20, "kernels");
  set_region(regions[2], 0xffffffff, 0x4c000, 0x1000, "window");

  // The default argument is an empty function, and calling that would throw.
  if (change) change(root);
  return frame(message);
}

}  // namespace kiv_package::testing

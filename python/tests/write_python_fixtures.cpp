// write_python_fixtures DIR: writes the packages of the Python tests that Python cannot make
// itself, built with Cap'n Proto's own builders and framed by its own serializer: one with every
// field set, so the module is checked against the wire layout itself and not against our writer,
// one whose text is not UTF-8, which a Python str cannot hold, one with a step kind the schema
// lacks, which a record cannot hold, and one with the header of another device layout.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <capnp/message.h>
#include <capnp/serialize.h>

#include "support/package_builders.hpp"

namespace {

using namespace kiv_package::testing;

// Every section filled, with values the tests check field by field.
void rich(capnp::MallocMessageBuilder& message) {
  auto root = message.initRoot<wire::Application>();
  set_valid_header(root);
  root.setCompilerVersion("kivc 2.3 \xc3\xbc");  // "kivc 2.3 ü"

  auto tiles = root.initTiles(2);
  tiles[0].setPhysicalTile(7);
  tiles[0].setEntryPoint(0x4c000);
  tiles[0].setCommandAddress(0x4e000);
  tiles[0].setDiagnosticAddress(0x4e010);
  auto segments = tiles[0].initSegments(3);
  set_segment(segments[0], 0x4c000, 0x100, 0x5);
  auto code = segments[0].initData(16);
  for (std::size_t i = 0; i < code.size(); ++i) code[i] = static_cast<kj::byte>(i);
  set_segment(segments[1], 0x4c200, 0x20, 0x3);
  auto data = segments[1].initData(4);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<kj::byte>(0xa0 + i);
  segments[2].setAddress(0x4c400);  // reserves nothing, holds nothing
  tiles[1].setPhysicalTile(3);

  auto input = root.initInputs(1)[0];
  set_binding(input, "image", "uint8", {2, 3});
  auto input_slices = input.initSlices(2);
  set_slice(input_slices[0], 7, 0x60000, 0, 4);
  set_slice(input_slices[1], 3, 0x60000, 4, 2);

  auto output = root.initOutputs(1)[0];
  set_binding(output, "logits", "float32", {4});
  set_slice(output.initSlices(1)[0], 3, 0x70000, 16, 16);

  // File offsets are not judged by validation; this one makes the host buffer size overflow.
  auto weight = root.initWeights(1)[0];
  weight.setName("huge");
  weight.setDtype("int8");
  auto weight_slices = weight.initSlices(2);
  set_slice(weight_slices[0], 7, 0x80000, 0xfffffffffffffff8ull, 16);
  set_slice(weight_slices[1], 3, 0x80000, 0, 8);

  auto host = root.initHostExchange();
  host.setStartupMark(0x4b495630);
  host.setCommandPage(0);
  host.setCommandOffset(0x40);
  auto pages = host.initPages(2);
  set_page(pages[0], 0, 0x1000);
  set_page(pages[1], 1, 0x2000);
  auto attach = host.initAttachOrder(2);
  attach.set(0, 1);
  attach.set(1, 0);
  auto call = host.initCalls(1)[0];
  call.setName("run");
  call.setCommand(0x10);
  call.setPhases(2);
  set_host_slice(call.initInputs(1)[0], 1, 0, 0, 6);
  auto outputs = call.initOutputs(2);
  set_host_slice(outputs[0], 1, 0x100, 0, 32);
  set_host_slice(outputs[1], 1, 0x200, 32, 8);
  call.setInvocations(3);
  call.initInputBatchEnds(1).set(0, 1);
  auto output_ends = call.initOutputBatchEnds(2);
  output_ends.set(0, 1);
  output_ends.set(1, 2);

  auto entry = root.initEntryPoints(1)[0];
  entry.setName("main");
  entry.setCommand(0x10);
  entry.setExternalSyncs(2);

  auto write = root.initDeviceConfigWrites(1)[0];
  write.setOffset(0x100);
  write.setValue(0xdeadbeef);

  auto plan = root.initProfileTiles(1)[0];
  plan.setPhysicalTile(7);
  auto steps = plan.initSteps(2);
  steps[0].setLocalIndex(0);
  steps[0].setPhase(1);
  steps[0].setEpoch(2);
  steps[0].setOperation("matmul");
  steps[0].setKind(wire::ProfileStepKind::COMPUTE);
  steps[0].setKernel("k_mm");
  auto metadata = steps[0].initMetadata(1)[0];
  metadata.setName("m");
  metadata.setValue("64");
  steps[1].setLocalIndex(1);
  steps[1].setPhase(1);
  steps[1].setEpoch(2);
  steps[1].setOperation("send");
  steps[1].setKind(wire::ProfileStepKind::EXCHANGE);
  auto activities = steps[1].initExchangeActivities(2);
  activities[0].setKind(wire::ProfileExchangeActivityKind::SEND);
  activities[0].setStartCycle(10);
  activities[0].setEndCycle(20);
  activities[1].setKind(wire::ProfileExchangeActivityKind::PARTNER_BUSY);
  activities[1].setStartCycle(20);
  activities[1].setEndCycle(25);
  steps[1].setExchangeEventCycles(5);

  auto symbols = root.initDebugSymbols(3);
  set_symbol(symbols[0], "_start", 0x4c000);
  set_symbol(symbols[1], "main", 0x4c100);
  set_symbol(symbols[2], "main_alias", 0x4c100);
  auto regions = root.initDebugRegions(3);
  set_region(regions[0], 0xffffffff, 0x4c000, 0x1000, "all_code");
  set_region(regions[1], 7, 0x4c000, 0x100, "code");
  set_region(regions[2], 7, 0x4c080, 0x10, "hot_loop");
}

bool write(const std::filesystem::path& path, capnp::MessageBuilder& message) {
  const kj::Array<capnp::word> words = capnp::messageToFlatArray(message);
  const auto bytes = words.asBytes();
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.begin()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_python_fixtures DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  bool ok = true;
  {
    capnp::MallocMessageBuilder message;
    rich(message);
    ok &= write(dir / "rich.kivpkg", message);
  }
  {
    capnp::MallocMessageBuilder message;
    auto root = minimal_package(message);
    // A lone continuation byte: the read must refuse the text rather than pass it on.
    root.setCompilerVersion(capnp::Text::Reader("kivc \xff", 6));
    ok &= write(dir / "not_utf8.kivpkg", message);
  }
  {
    capnp::MallocMessageBuilder message;
    auto root = minimal_package(message);
    // A step kind the schema does not have, which records refuse to hold.
    root.initProfileTiles(1)[0].initSteps(1)[0].setKind(static_cast<wire::ProfileStepKind>(9));
    ok &= write(dir / "schema_enum.kivpkg", message);
  }
  {
    capnp::MallocMessageBuilder message;
    auto root = minimal_package(message);
    // Another device layout, which our writer never writes.
    root.setTileMemoryBase(0x80000);
    ok &= write(dir / "foreign_header.kivpkg", message);
  }
  {
    capnp::MallocMessageBuilder message;
    auto root = minimal_package(message);
    // Another layout and a text that is not UTF-8: the header is judged first.
    root.setTileMemoryBase(0x80000);
    root.setCompilerVersion(capnp::Text::Reader("kivc \xff", 6));
    ok &= write(dir / "foreign_header_not_utf8.kivpkg", message);
  }
  return ok ? 0 : 1;
}

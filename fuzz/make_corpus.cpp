// make_corpus DIR: writes the fuzzer's seed packages into DIR, the same bytes every run.
//
// Seeds are built with Cap'n Proto's own builders and serializer (or word by word where the case
// is malformed), never with our writer: a valid package in one and in many segments, and one
// package for each kind of error a read can end with from memory (reader fault, UTF-8, enumerant
// not in the schema, header mismatch, each validation group).

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <capnp/message.h>
#include <capnp/serialize.h>

#include "kiv_package/application.capnp.h"
#include "support/fixtures.hpp"

namespace {

// Framing, pointer words and record builders come from the tests' fixture helpers, which build
// with Cap'n Proto's own builders and serializer too.
using namespace kiv_package::testing;

void fill_binding(wire::Binding::Builder b, const char* name, std::uint32_t tile,
                  std::uint32_t address, std::uint64_t size) {
  set_binding(b, name, "f32", {4, 0});
  set_slice(b.initSlices(1)[0], tile, address, 0, size);
}

// Every section present and every rule satisfied: two tiles, bindings, a host exchange with one
// call in two input batches, a profile plan with metadata and activities, debug tables.
void fill_valid(wire::Application::Builder root) {
  set_valid_header(root);
  root.setCompilerVersion("kivc 1.0");
  auto tiles = root.initTiles(2);
  for (std::uint32_t t = 0; t < 2; ++t) {
    tiles[t].setPhysicalTile(t);
    tiles[t].setEntryPoint(0x4c000);
    auto segments = tiles[t].initSegments(2);
    set_segment(segments[0], 0x4c000, 0x100);
    auto data = segments[0].initData(16);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + t);
    set_segment(segments[1], 0x50000, 0x40, 1);
  }
  fill_binding(root.initInputs(1)[0], "x", 0, 0x60000, 0x10);
  fill_binding(root.initOutputs(1)[0], "y", 1, 0x60000, 0x10);
  fill_binding(root.initWeights(1)[0], "w", 0, 0x70000, 0x40);

  auto host = root.initHostExchange();
  host.setCommandPage(0);
  auto pages = host.initPages(2);
  set_page(pages[0], 0, 0x1000);
  set_page(pages[1], 1, 0x2000);
  auto attach = host.initAttachOrder(2);
  attach.set(0, 0);
  attach.set(1, 1);
  auto call = host.initCalls(1)[0];
  call.setName("fwd");
  call.setInvocations(1);
  auto inputs = call.initInputs(2);
  set_host_slice(inputs[0], 1, 0, 0, 0x10);
  set_host_slice(inputs[1], 1, 0x10, 0, 0x10);
  set_host_slice(call.initOutputs(1)[0], 1, 0x100, 0, 0x10);
  auto input_ends = call.initInputBatchEnds(2);
  input_ends.set(0, 1);
  input_ends.set(1, 2);
  call.initOutputBatchEnds(1).set(0, 1);

  auto entry = root.initEntryPoints(1)[0];
  entry.setName("main");
  entry.setCommand(1);
  auto writes = root.initDeviceConfigWrites(2);
  writes[0].setOffset(0);
  writes[0].setValue(1);
  writes[1].setOffset(4);
  writes[1].setValue(2);

  auto plan = root.initProfileTiles(1)[0];
  plan.setPhysicalTile(0);
  auto steps = plan.initSteps(2);
  for (std::uint32_t i = 0; i < 2; ++i) {
    steps[i].setLocalIndex(i);
    steps[i].setOperation("conv");
    steps[i].setKernel("k0");
    steps[i].setKind(i == 0 ? wire::ProfileStepKind::EXCHANGE : wire::ProfileStepKind::COMPUTE);
    auto metadata = steps[i].initMetadata(1)[0];
    metadata.setName("layer");
    metadata.setValue("1");
    auto activity = steps[i].initExchangeActivities(1)[0];
    activity.setKind(wire::ProfileExchangeActivityKind::RECEIVE);
    activity.setStartCycle(10);
    activity.setEndCycle(20);
  }
  set_symbol(root.initDebugSymbols(1)[0], "main", 0x4c000);
  set_region(root.initDebugRegions(1)[0], 0, 0x4c000, 0x100, "text");
}

Bytes built(const std::function<void(wire::Application::Builder)>& mutate) {
  capnp::MallocMessageBuilder message;
  auto root = message.initRoot<wire::Application>();
  fill_valid(root);
  mutate(root);
  return frame(message);
}

// The header with target "kiv30" in words: root struct (2 data words, 12 pointers) then the text.
std::vector<std::uint64_t> header_words(std::uint32_t target_bytes) {
  std::vector<std::uint64_t> words(16, 0);
  words[0] = struct_pointer(0, 2, 12);
  words[1] = 5 | std::uint64_t{0x4c000} << 32;
  words[2] = 0x9c000;
  words[4] = list_pointer(11, 2, target_bytes);  // pointer 1 (target) at word 4, text at word 16
  words.push_back(0x00303376696bull);          // "kiv30" and a NUL
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus DIR\n");
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);

  std::vector<std::pair<std::string, Bytes>> seeds;
  seeds.emplace_back("valid", built([](auto) {}));
  {
    capnp::MallocMessageBuilder message;
    auto root = message.initRoot<wire::Application>();
    set_valid_header(root);
    root.initTiles(1)[0].setPhysicalTile(0);
    seeds.emplace_back("valid-minimal", frame(message));
  }
  {
    // Tiny fixed-size segments force the message across many segments and far pointers.
    capnp::MallocMessageBuilder message(16, capnp::AllocationStrategy::FIXED_SIZE);
    fill_valid(message.initRoot<wire::Application>());
    seeds.emplace_back("valid-many-segments", frame(message));
  }
  {
    Bytes truncated = built([](auto) {});
    truncated.resize(truncated.size() - 24);
    seeds.emplace_back("capnp-premature-end", std::move(truncated));
  }
  seeds.emplace_back("capnp-text-without-nul", frame_words({header_words(5)}));
  seeds.emplace_back("capnp-root-out-of-bounds", frame_words({{struct_pointer(100, 2, 12)}}));
  // A far pointer (tag 2) into segment 7 of a one-segment message.
  seeds.emplace_back("capnp-far-to-missing-segment",
                     frame_words({{2 | std::uint64_t{7} << 32, 0}}));
  seeds.emplace_back("capnp-wrong-pointer-kind", built([](auto root) {
                       capnp::AnyStruct::Builder any = capnp::toAny(kj::mv(root));
                       any.getPointerSection()[2].initAsAnyStruct(1, 0);  // a struct where tiles are listed
                     }));
  seeds.emplace_back("utf8-binding-name", built([](auto root) {
                       root.getInputs()[0].setName(capnp::Text::Reader("x\xff", 2));
                     }));
  seeds.emplace_back("schema-enum-step-kind", built([](auto root) {
                       root.getProfileTiles()[0].getSteps()[1].setKind(
                           static_cast<wire::ProfileStepKind>(7));
                     }));
  seeds.emplace_back("invalid-header", built([](auto root) { root.setSchemaVersion(4); }));
  seeds.emplace_back("invalid-no-tiles", built([](auto root) { root.disownTiles(); }));
  seeds.emplace_back("invalid-segment-overlap", built([](auto root) {
                       root.getTiles()[0].getSegments()[1].setAddress(0x4c080);
                     }));
  seeds.emplace_back("invalid-config-write", built([](auto root) {
                       root.getDeviceConfigWrites()[1].setOffset(2);
                     }));
  seeds.emplace_back("invalid-profile-index", built([](auto root) {
                       root.getProfileTiles()[0].getSteps()[1].setLocalIndex(5);
                     }));
  seeds.emplace_back("invalid-debug-region", built([](auto root) {
                       root.getDebugRegions()[0].setSize(0);
                     }));
  seeds.emplace_back("invalid-binding-slice", built([](auto root) {
                       root.getOutputs()[0].getSlices()[0].setTileAddress(0xe7ff8);
                     }));
  seeds.emplace_back("invalid-host-page", built([](auto root) {
                       root.getHostExchange().getAttachOrder().set(1, 9);
                     }));
  seeds.emplace_back("invalid-batch-ends", built([](auto root) {
                       root.getHostExchange().getCalls()[0].getInputBatchEnds().set(1, 1);
                     }));
  seeds.emplace_back("zero-sized-element-list", built([](auto root) {
                       capnp::AnyStruct::Builder any = capnp::toAny(kj::mv(root));
                       any.getPointerSection()[7].initAsListOfAnyStruct(0, 0, 1u << 20);
                     }));

  for (const auto& [name, bytes] : seeds) {
    std::ofstream out(dir / (name + ".kivpkg"), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", (dir / name).c_str());
      return 1;
    }
  }
  std::printf("%zu seeds in %s\n", seeds.size(), dir.c_str());
  return 0;
}

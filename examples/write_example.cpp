// write_example [--broken | --grown] PATH: writes a small but realistic package to PATH, the
// same bytes every run. With --broken, the same package as a compiler that got it wrong might
// write it: tile 0's data segment starts inside its code segment, so the package does not
// validate (for kivpkg's --no-validate and the README's repair of it). With --grown, the next
// compilation of it, where fc.weight and tile 0's code grew (for kivpkg size --baseline).
//
// It stands for an image classifier compiled for a 1472-tile device: every tile carries a code
// and a data segment, the input image and the weights are spread over many tiles, and the host
// stages tensors through a few pages and drives the device with four host calls.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kiv_package/application.hpp"
#include "kiv_package/writer.hpp"

namespace {

using namespace kiv_package;

constexpr std::uint32_t kTiles = 1472;
constexpr std::uint32_t kCodeAddress = 0x4c000;
constexpr std::uint32_t kDataAddress = 0x4e000;
constexpr std::uint32_t kInputAddress = 0x60000;
constexpr std::uint32_t kOutputAddress = 0x70000;
constexpr std::uint32_t kWeightAddress = 0x80000;

// A fixed pseudo-random stream, so that segment bytes look like code and data yet never change.
SharedBytes bytes_for(std::uint32_t tile, std::uint32_t salt, std::size_t size) {
  std::uint64_t state = 0x9e3779b97f4a7c15ull ^ (std::uint64_t{tile} << 20) ^ salt;
  std::vector<std::byte> out(size);
  for (std::byte& b : out) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    b = static_cast<std::byte>(state >> 56);
  }
  return SharedBytes(std::move(out));
}

std::vector<TileImage> tile_images() {
  std::vector<TileImage> tiles;
  tiles.reserve(kTiles);
  for (std::uint32_t tile = 0; tile < kTiles; ++tile) {
    tiles.push_back({
        .physical_tile = tile,
        .entry_point = kCodeAddress,
        .command_address = kDataAddress,
        .diagnostic_address = kDataAddress + 0x10,
        .segments = {{kCodeAddress, 0x2000, bytes_for(tile, 1, 1024), 0x5},
                     {kDataAddress, 0x1000, bytes_for(tile, 2, 256), 0x3}},
    });
  }
  return tiles;
}

// `total` bytes cut into equal pieces on `count` consecutive tiles from `first_tile`.
Binding spread(std::string name, std::string dtype, std::vector<std::uint32_t> shape,
               std::uint64_t total, std::uint32_t first_tile, std::uint32_t count,
               std::uint32_t tile_address) {
  Binding binding{std::move(name), std::move(dtype), std::move(shape), {}};
  const std::uint64_t piece = total / count;
  for (std::uint32_t i = 0; i < count; ++i) {
    binding.slices.push_back({first_tile + i, tile_address, i * piece, piece});
  }
  return binding;
}

HostExchange host_exchange() {
  HostExchange h;
  h.startup_mark = 0x4b495630;  // "KIV0"
  h.command_page = 0;
  h.command_offset = 0x40;
  h.pages = {{0, 0x1000}, {1, 0x60000}, {2, 0x20000}, {3, 0x110000}};
  h.attach_order = {0, 3, 1, 2};
  h.calls = {
      {.name = "load_weights",
       .command = 0x10,
       .phases = 1,
       .inputs = {{3, 0, 0, 18816}, {3, 18816, 0, 1024000}, {3, 1042816, 0, 4000}},
       .invocations = 1,
       .input_batch_ends = {1, 3}},
      {.name = "forward",
       .command = 0x20,
       .phases = 3,
       .inputs = {{1, 0, 0, 150528}, {1, 150528, 150528, 150528}, {1, 301056, 0, 4096}},
       .outputs = {{2, 0, 0, 32000}, {2, 32000, 0, 32000}, {2, 64000, 0, 2048}},
       .invocations = 8,
       .input_batch_ends = {2, 3},
       .output_batch_ends = {2, 3}},
      {.name = "readback",
       .command = 0x30,
       .phases = 1,
       .outputs = {{2, 66048, 0, 2048}, {2, 68096, 0, 2048}, {2, 70144, 0, 32}},
       .invocations = 1,
       .output_batch_ends = {2, 3}},
      {.name = "reset", .command = 0x40, .phases = 0, .invocations = 1},
  };
  return h;
}

std::vector<TileProfilePlan> profile_plans() {
  std::vector<TileProfilePlan> plans;
  for (std::uint32_t tile : {0u, 1u, 63u, 1471u}) {
    plans.push_back({tile,
                     {{0, 0, 0, "load_input", ProfileStepKind::Exchange, "dma_in",
                       {{"bytes", "4704"}},
                       {{ProfileExchangeActivityKind::Receive, 0, 1200},
                        {ProfileExchangeActivityKind::PartnerBusy, 1200, 1350}},
                       1350},
                      {1, 1, 0, "conv1", ProfileStepKind::Compute, "conv2d_7x7",
                       {{"flops", "118013952"}, {"layout", "nhwc"}},
                       {},
                       0},
                      {2, 1, 1, "barrier", ProfileStepKind::Synchronization, "sync", {}, {}, 0},
                      {3, 2, 1, "store_output", ProfileStepKind::Exchange, "dma_out",
                       {{"bytes", "1000"}},
                       {{ProfileExchangeActivityKind::Send, 0, 400}},
                       400}}});
  }
  return plans;
}

// What a compiler change made of the example: fc.weight a tenth larger (1024 bytes a tile become 1126),
// and tile 0's code segment 0x1000 bytes longer, its data segment (and the words in it) moved up.
void grow(Application& app) {
  for (Binding& weight : app.weights) {
    if (weight.name == "fc.weight") weight = spread("fc.weight", "f16", {1000, 563}, 1126000, 64, 1000, kWeightAddress);
  }
  TileImage& tile = app.tiles[0];
  constexpr std::uint32_t kMoved = 0x1000;
  tile.segments[0] = {kCodeAddress, 0x2000 + kMoved, bytes_for(0, 1, 1536), 0x5};
  tile.segments[1].address += kMoved;
  tile.command_address += kMoved;
  tile.diagnostic_address += kMoved;
  for (DebugRegion& region : app.debug_regions) {
    if (region.physical_tile != 0) continue;
    if (region.name == "code") region.size += kMoved;
    if (region.name == "data") region.address += kMoved;
  }
}

Application example() {
  Application app;
  app.compiler_version = "kivc 3.1.0 (example)";
  app.tiles = tile_images();
  app.inputs = {
      spread("image", "f16", {1, 3, 224, 224}, 301056, 0, 64, kInputAddress),
      spread("tokens", "i32", {8, 128}, 4096, 1408, 8, kInputAddress),
  };
  // `features` lies in four pieces on tile 63.
  Binding features{"features", "f16", {4, 256}, {}};
  for (std::uint32_t i = 0; i < 4; ++i) {
    features.slices.push_back({63, kOutputAddress + i * 0x200, i * 512u, 512});
  }
  app.outputs = {
      spread("logits", "f32", {8, 1000}, 32000, 0, 32, kOutputAddress),
      spread("probabilities", "f32", {8, 1000}, 32000, 1440, 32, kOutputAddress),
      std::move(features),
      spread("attention.weights", "bf16", {16, 64}, 2048, 64, 4, kOutputAddress),
      spread("kv_cache", "f16", {2, 8, 64}, 2048, 1408, 4, kOutputAddress),
      spread("top1", "i32", {8}, 32, 0, 1, kOutputAddress + 0x1000),
  };
  app.weights = {
      spread("conv1.weight", "f16", {64, 3, 7, 7}, 18816, 0, 64, kWeightAddress),
      spread("fc.weight", "f16", {1000, 512}, 1024000, 64, 1000, kWeightAddress),
      spread("fc.bias", "f32", {1000}, 4000, 1064, 8, kWeightAddress),
  };
  app.host_exchange = host_exchange();
  app.entry_points = {{"main", 0x20, 2}, {"load", 0x10, 1}, {"reset", 0x40, 0}};
  app.device_config_writes = {{0x0, 0x1}, {0x4, 0x5c0}, {0x10, 0xffff}, {0x100, 0x80000001}};
  app.profile_tiles = profile_plans();
  app.debug_symbols = {{"_start", 0x4c000},
                       {"main_loop", 0x4c120},
                       {"conv2d_7x7", 0x4c400},
                       {"sync", 0x4c800}};
  app.debug_regions = {{0, kCodeAddress, 0x2000, "code"},
                       {0, kDataAddress, 0x1000, "data"},
                       {kiv_package::kAnyTile, 0x0, 0x1000, "mmio"}};
  return app;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view flag = argc == 3 ? std::string_view(argv[1]) : std::string_view();
  const bool broken = flag == "--broken";
  const bool grown = flag == "--grown";
  if (argc != 2 && !broken && !grown) {
    std::fprintf(stderr, "usage: write_example [--broken | --grown] PATH\n");
    return 2;
  }
  const char* target = argv[argc - 1];
  Application app = example();
  if (grown) grow(app);
  // The example is meant to be a package that reads; a rule it breaks is a bug here.
  if (auto valid = app.validate(); !valid) {
    std::fprintf(stderr, "write_example: %s\n", valid.error().debug().c_str());
    return 1;
  }
  if (broken) app.tiles[0].segments[1].address = kCodeAddress + 0x1000;
  // Written beside the target and renamed into place, so that an interrupted run never leaves a
  // truncated package where a later run would take it for a finished one.
  const std::filesystem::path path(target);
  std::filesystem::path partial = path;
  partial += ".partial";
  if (auto written = write_package(app, partial); !written) {
    std::fprintf(stderr, "write_example: %s: %s\n", partial.c_str(),
                 written.error().detail().c_str());
    std::filesystem::remove(partial);
    return 1;
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  if (error) {
    std::fprintf(stderr, "write_example: %s: %s\n", target, error.message().c_str());
    std::filesystem::remove(partial);
    return 1;
  }
  return 0;
}

// make_workloads [images|records]...: writes the benchmark packages into bench/workloads/ with
// the package writer, the same bytes every run. With no argument it writes both.
//
// images: 1472 tiles, each with one segment of 600 KiB of bytes (about 880 MiB in all) and one
// zero-filled segment over the rest of tile memory, written without bytes as a `.bss` is; and an
// input, an output and weights spread over every tile (207 MiB, see workloads.hpp).
// records: many small records: 1472 profile plans of 200 steps with metadata and activities,
// 20,000 bindings of 50 slices each, 2,000 host calls of 64 slices each with batch boundaries.
// Both are valid packages, so a read runs through every step including validation.
// Not the tests' shared builders: the read benchmarks time packages as our writer lays them out.

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv_package/writer.hpp"
#include "workloads.hpp"

namespace {

using namespace kiv_package;
using namespace kiv_bench;

constexpr std::uint32_t kCodeAddress = 0x4c000;

// Bytes that look like code and data (a fixed xorshift stream), never all zero.
std::vector<std::byte> pseudo_random(std::uint64_t seed, std::size_t size) {
  std::vector<std::byte> out(size);
  std::uint64_t state = 0x9e3779b97f4a7c15ull ^ (seed * 0xbf58476d1ce4e5b9ull);
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    for (int b = 0; b < 8; ++b) out[i + b] = static_cast<std::byte>(state >> (8 * b));
  }
  return out;
}

Application base(std::string compiler) {
  Application app;
  app.compiler_version = std::move(compiler);
  app.entry_points = {{.name = "main", .command = 1, .external_syncs = 0}};
  app.device_config_writes = {{.offset = 0, .value = 1}, {.offset = 4, .value = 0x20}};
  app.debug_symbols = {{.name = "_start", .address = kCodeAddress}};
  return app;
}

// A tensor of `per_tile` slices on every tile from `address` on, slice j of every tile before
// slice j + 1 of any in the host buffer.
Binding spread(std::string name, std::uint32_t address, std::uint32_t per_tile) {
  Binding binding{.name = std::move(name), .dtype = "f16", .shape = {per_tile * kTiles, kImageSliceBytes / 2},
                  .slices = {}};
  binding.slices.reserve(std::size_t{per_tile} * kTiles);
  for (std::uint32_t j = 0; j < per_tile; ++j) {
    for (std::uint32_t t = 0; t < kTiles; ++t) {
      binding.slices.push_back(RegionSlice{.tile = t,
                                           .tile_address = address + j * kImageSliceBytes,
                                           .file_offset = (std::uint64_t{j} * kTiles + t) * kImageSliceBytes,
                                           .size = kImageSliceBytes});
    }
  }
  return binding;
}

Application images() {
  Application app = base("kivc bench images");
  app.tiles.reserve(kTiles);
  for (std::uint32_t t = 0; t < kTiles; ++t) {
    app.tiles.push_back(TileImage{
        .physical_tile = t,
        .entry_point = kCodeAddress,
        .command_address = 0xe7000,
        .diagnostic_address = 0xe7800,
        .segments = {Segment{.address = kCodeAddress,
                             .memory_size = kImageSegmentBytes,
                             .data = SharedBytes(pseudo_random(t, kImageSegmentBytes)),
                             .flags = 5},
                     // The rest of tile memory is zero-filled, written with no bytes.
                     Segment{.address = kCodeAddress + kImageSegmentBytes,
                             .memory_size = kTileMemorySize - kImageSegmentBytes,
                             .flags = 6}}});
  }
  app.inputs = {spread("images_input", kImageInputAddress, 1)};
  app.outputs = {spread("images_output", kImageOutputAddress, 1)};
  app.weights = {spread("images_weights", kImageWeightAddress, kImageWeightSlicesPerTile)};
  return app;
}

std::string numbered(std::string_view prefix, std::uint32_t n) {
  std::string s(prefix);
  s += std::to_string(n);
  return s;
}

Application records() {
  Application app = base("kivc bench records");
  app.tiles.reserve(kTiles);
  for (std::uint32_t t = 0; t < kTiles; ++t) {
    app.tiles.push_back(TileImage{
        .physical_tile = t,
        .entry_point = kCodeAddress,
        .segments = {Segment{.address = kCodeAddress,
                             .memory_size = 0x1000,
                             .data = SharedBytes(pseudo_random(t, 64))}}});
  }

  // Profile plans: every step with an operation, a kernel, two metadata pairs and two
  // activity intervals.
  const char* operations[] = {"conv2d", "matmul", "relu", "softmax", "layer_norm", "gather"};
  app.profile_tiles.reserve(kTiles);
  for (std::uint32_t t = 0; t < kTiles; ++t) {
    TileProfilePlan plan{.physical_tile = t, .steps = {}};
    plan.steps.reserve(kStepsPerPlan);
    for (std::uint32_t s = 0; s < kStepsPerPlan; ++s) {
      const std::uint32_t cycle = s * 1000;
      plan.steps.push_back(ProfileStep{
          .local_index = s,
          .phase = s / 20,
          .epoch = s / 100,
          .operation = numbered(operations[s % 6], s / 6),
          .kind = static_cast<ProfileStepKind>(s % 4),
          .kernel = numbered("kernel_", (t + s) % 97),
          .metadata = {{.name = "layer", .value = std::to_string(s / 10)},
                       {.name = "shape", .value = "1x224x224x3"}},
          .exchange_activities = {{.kind = ProfileExchangeActivityKind::Send,
                                   .start_cycle = cycle,
                                   .end_cycle = cycle + 300},
                                  {.kind = ProfileExchangeActivityKind::Receive,
                                   .start_cycle = cycle + 300,
                                   .end_cycle = cycle + 700}},
          .exchange_event_cycles = 400});
    }
    app.profile_tiles.push_back(std::move(plan));
  }

  // Bindings: 2,000 inputs, 2,000 outputs, 16,000 weights, each spread over 50 tiles.
  for (std::uint32_t b = 0; b < kBindings; ++b) {
    Binding binding{.name = numbered("tensor_", b), .dtype = "f16", .shape = {64, 25, 16}, .slices = {}};
    binding.slices.reserve(kSlicesPerBinding);
    for (std::uint32_t s = 0; s < kSlicesPerBinding; ++s) {
      binding.slices.push_back(RegionSlice{.tile = (b * kSlicesPerBinding + s) % kTiles,
                                           .tile_address = 0x60000 + 0x100 * (b % 256),
                                           .file_offset = (std::uint64_t{b} * kSlicesPerBinding + s) * 0x100,
                                           .size = 0x100});
    }
    auto& list = b < 2000 ? app.inputs : b < 4000 ? app.outputs : app.weights;
    list.push_back(std::move(binding));
  }

  // Host exchange: 16 pages of 1 MiB; every call has 32 input and 32 output slices in batches
  // of 8.
  auto& host = app.host_exchange;
  host.command_page = 0;
  host.command_offset = 0;
  for (std::uint32_t p = 0; p < 16; ++p) {
    host.pages.push_back({.index = p, .size = 1 << 20});
    host.attach_order.push_back(p);
  }
  const std::uint32_t half = kSlicesPerHostCall / 2;
  host.calls.reserve(kHostCalls);
  for (std::uint32_t c = 0; c < kHostCalls; ++c) {
    HostCall call{.name = numbered("call_", c),
                  .command = c,
                  .phases = 3,
                  .inputs = {},
                  .outputs = {},
                  .invocations = 1,
                  .input_batch_ends = {},
                  .output_batch_ends = {}};
    for (std::uint32_t s = 0; s < half; ++s) {
      const std::uint64_t offset = 0x1000 + 0x400 * s;
      call.inputs.push_back({.page = 1 + s % 15, .page_offset = offset, .file_offset = offset, .size = 0x400});
      call.outputs.push_back({.page = 1 + (s + 7) % 15, .page_offset = offset, .file_offset = offset, .size = 0x400});
    }
    for (std::uint32_t end = 8; end <= half; end += 8) {
      call.input_batch_ends.push_back(end);
      call.output_batch_ends.push_back(end);
    }
    host.calls.push_back(std::move(call));
  }
  app.debug_regions = {{.physical_tile = 0, .address = kCodeAddress, .size = 0x1000, .name = "text"}};
  return app;
}

int write(const char* name, const Application& app, const std::filesystem::path& path) {
  if (auto valid = app.validate(); !valid) {
    std::fprintf(stderr, "%s workload is not valid: %s\n", name, valid.error().debug().c_str());
    return 1;
  }
  if (auto written = write_package(app, path); !written) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), written.error().detail().c_str());
    return 1;
  }
  std::printf("%s: %s, %ju bytes, %ju records\n", name, path.c_str(),
              static_cast<std::uintmax_t>(std::filesystem::file_size(path)),
              static_cast<std::uintmax_t>(count_records(app)));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::filesystem::create_directories(workload_dir());
  std::vector<std::string_view> wanted(argv + 1, argv + argc);
  if (wanted.empty()) wanted = {"images", "records"};
  for (std::string_view w : wanted) {
    int rc = 0;
    if (w == "images") {
      rc = write("images", images(), images_path());
    } else if (w == "records") {
      rc = write("records", records(), records_path());
    } else {
      std::fprintf(stderr, "unknown workload %.*s (images, records)\n", static_cast<int>(w.size()), w.data());
      rc = 2;
    }
    if (rc != 0) return rc;
  }
  return 0;
}

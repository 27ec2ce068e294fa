// write_example_profile PACKAGE PATH [RUN [OPERATION PERCENT]]: a plausible profile buffer for the
// example package's plans, as the device would leave it (docs/profile-buffer.md). Deterministic:
// the same package and arguments give the same bytes. RUN (default 0) varies the spread from run
// to run, as repeated runs on a device differ; OPERATION's steps take PERCENT percent longer, as
// after a recompilation that made it slower. Tiles start a few cycles apart, exchange steps take about their planned length,
// compute steps tens of thousands of cycles, a synchronisation step ends for every tile at once,
// when the last one reaches it, and the last plan's tile hangs in its last step.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <filesystem>
#include <fstream>
#include <vector>

#include "kiv_package/application.hpp"
#include "kiv_package/input.hpp"
#include "kiv_package/planned_cycles.hpp"
#include "kiv_package/profile_report.hpp"

namespace {

using namespace kiv_package;

struct Variant {
  std::uint64_t run = 0;
  std::string slower;        // an operation made slower
  std::uint64_t percent = 0;  // by this much
};
Variant variant;

// A small, fixed spread per tile, step and run, so that tiles differ without a random source.
std::uint64_t jitter(std::uint32_t tile, std::size_t step, std::uint64_t range) {
  std::uint64_t x = ((std::uint64_t{tile} << 32 | step) + variant.run * 0xD1B54A32D192ED03ull) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  return x % range;
}

std::uint64_t usual_cycles(std::uint32_t tile, std::size_t index, const ProfileStep& step) {
  switch (step.kind) {
    case ProfileStepKind::Exchange: return planned_cycles(step).value_or(1) + jitter(tile, index, 200);
    case ProfileStepKind::Compute: return 40'000 + jitter(tile, index, 8'000);
    case ProfileStepKind::Idle: return 100 + jitter(tile, index, 50);
    case ProfileStepKind::Synchronization: return 0;  // set by the barrier below
  }
  return 1;
}

std::uint64_t measured_cycles(std::uint32_t tile, std::size_t index, const ProfileStep& step) {
  const std::uint64_t cycles = usual_cycles(tile, index, step);
  return step.operation == variant.slower ? cycles + cycles * variant.percent / 100 : cycles;
}

std::vector<std::uint64_t> counters(const Application& app) {
  std::vector<std::vector<std::uint64_t>> blocks;
  for (const TileProfilePlan& plan : app.profile_tiles) {
    blocks.emplace_back(plan.steps.size() + 1, 0);
    blocks.back()[0] = 10'000 + jitter(plan.physical_tile, 0xffff, 300);
  }
  // Steps run one after the other; at each synchronisation step every tile waits for the last.
  std::size_t longest = 0;
  for (const TileProfilePlan& plan : app.profile_tiles) longest = std::max(longest, plan.steps.size());
  for (std::size_t i = 0; i < longest; ++i) {
    std::uint64_t barrier = 0;
    for (std::size_t t = 0; t < blocks.size(); ++t) {
      const auto& steps = app.profile_tiles[t].steps;
      if (i < steps.size() && steps[i].kind == ProfileStepKind::Synchronization) {
        barrier = std::max(barrier, blocks[t][i] + 40);
      }
    }
    for (std::size_t t = 0; t < blocks.size(); ++t) {
      const TileProfilePlan& plan = app.profile_tiles[t];
      if (i >= plan.steps.size()) continue;
      const bool sync = plan.steps[i].kind == ProfileStepKind::Synchronization;
      blocks[t][i + 1] = sync ? barrier + jitter(plan.physical_tile, i, 8)
                              : blocks[t][i] + measured_cycles(plan.physical_tile, i, plan.steps[i]);
    }
  }
  // The last tile hangs in its last step: its end is never written.
  if (!blocks.empty() && !blocks.back().empty() && blocks.back().size() > 1) {
    blocks.back().back() = kProfileCounterUnset;
  }
  std::vector<std::uint64_t> all;
  for (const auto& block : blocks) all.insert(all.end(), block.begin(), block.end());
  return all;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: write_example_profile PACKAGE PATH [RUN [OPERATION PERCENT]]\n");
    return 2;
  }
  if (argc >= 4) variant.run = std::strtoull(argv[3], nullptr, 10);
  if (argc == 6) {
    variant.slower = argv[4];
    variant.percent = std::strtoull(argv[5], nullptr, 10);
  }
  auto input = FileInput::open(argv[1]);
  if (!input) {
    std::fprintf(stderr, "write_example_profile: %s: %s\n", argv[1], input.error().detail().c_str());
    return 1;
  }
  auto app = Application::read(std::move(*input));
  if (!app) {
    std::fprintf(stderr, "write_example_profile: %s: %s\n", argv[1], app.error().message().c_str());
    return 1;
  }
  std::vector<unsigned char> bytes;
  for (std::uint64_t value : counters(*app)) {
    for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<unsigned char>(value >> (8 * b)));
  }
  // Written beside the target and renamed into place, as the example package is.
  const std::filesystem::path path(argv[2]);
  std::filesystem::path partial = path;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "write_example_profile: %s: cannot write\n", partial.c_str());
      std::filesystem::remove(partial);
      return 1;
    }
  }
  std::error_code error;
  std::filesystem::rename(partial, path, error);
  if (error) {
    std::fprintf(stderr, "write_example_profile: %s: %s\n", argv[2], error.message().c_str());
    std::filesystem::remove(partial);
    return 1;
  }
  return 0;
}

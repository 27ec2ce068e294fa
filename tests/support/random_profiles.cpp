/*
 * Draws profile plans and then counter buffers that fit them, all from the caller's generator, so
 * a given generator state gives the same data again. random_plans builds the tiles, their steps
 * and the activities in each step; random_buffer walks those plans in the same order and writes
 * the counters of each tile one after another. Adding, removing or reordering a draw changes
 * everything drawn after it.
 */
#include "support/random_profiles.hpp"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "kiv_package/profile_report.hpp"

namespace kiv_package::testing {

Application random_plans(std::mt19937_64& random) {
  // Gives 0 to n - 1. n must be at least 1, since n - 1 would wrap around for 0.
  auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random); };
  const char* operations[] = {"load", "conv", "sync", "store"};
  const char* kernels[] = {"dma_in", "conv2d", "dma_out"};
  // "bytes" stands twice, so one step often gets two entries of the same name.
  const char* names[] = {"bytes", "flops", "bytes"};
  Application app;
  std::vector<std::uint32_t> tiles;
  const std::size_t count = 1 + pick(6);
  while (tiles.size() < count) {
    const auto tile = static_cast<std::uint32_t>(pick(5000));
    if (std::ranges::find(tiles, tile) == tiles.end()) tiles.push_back(tile);
  }
  for (std::uint32_t tile : tiles) {
    TileProfilePlan plan{tile, {}};
    const std::size_t steps = pick(9);
    for (std::uint32_t i = 0; i < steps; ++i) {
      ProfileStep step;
      step.local_index = i;
      step.phase = static_cast<std::uint32_t>(pick(4));
      step.epoch = static_cast<std::uint32_t>(pick(3));
      step.operation = operations[pick(4)];
      step.kind = static_cast<ProfileStepKind>(pick(4));
      step.kernel = kernels[pick(3)];
      for (std::size_t m = pick(3); m > 0; --m) step.metadata.push_back({names[pick(3)], std::to_string(pick(10000))});
      step.exchange_event_cycles = static_cast<std::uint32_t>(pick(2) ? pick(700) : 0);
      // The furthest end cycle of the step's activities so far, which cases 0 and 2 build on.
      std::uint32_t cursor = 0;
      for (std::size_t a = pick(5); a > 0; --a) {
        ProfileExchangeActivity activity{static_cast<ProfileExchangeActivityKind>(pick(3)), 0, 0};
        switch (pick(4)) {
          case 0:  // after the one before, touching it
            activity.start_cycle = cursor;
            activity.end_cycle = cursor + static_cast<std::uint32_t>(pick(300));
            break;
          case 1:  // anywhere
            activity.start_cycle = static_cast<std::uint32_t>(pick(600));
            // Drawn apart from the start, so it may come before it.
            activity.end_cycle = static_cast<std::uint32_t>(pick(600));
            break;
          case 2:  // the whole of the step so far
            activity.start_cycle = 0;
            activity.end_cycle = std::max<std::uint32_t>(cursor, step.exchange_event_cycles);
            break;
          default:  // a copy of the one before
            // The first activity has nothing to copy and stays at 0 to 0 with the kind drawn
            // above.
            if (!step.exchange_activities.empty()) activity = step.exchange_activities.back();
        }
        // The maximum keeps an activity that ends early from pulling the cursor back.
        cursor = std::max(cursor, activity.end_cycle);
        step.exchange_activities.push_back(activity);
      }
      plan.steps.push_back(std::move(step));
    }
    app.profile_tiles.push_back(std::move(plan));
  }
  return app;
}

std::vector<std::byte> random_buffer(const Application& app, std::mt19937_64& random) {
  auto pick = [&](std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(random); };
  std::vector<std::byte> buffer;
  auto put = [&](std::uint64_t value) {
    for (int b = 0; b < 8; ++b) buffer.push_back(static_cast<std::byte>(value >> (8 * b)));
  };
  for (const TileProfilePlan& plan : app.profile_tiles) {
    // One counter for the start and one after each step: 3 steps take 4 counters, and a plan
    // without steps still takes 1.
    const std::size_t counters = plan.steps.size() + 1;
    // One tile in four gets a random number of set counters, from 0 (never started) to all of them
    // (a full run after all). The others run to the end.
    const std::size_t set = pick(4) == 0 ? pick(counters + 1) : counters;
    std::uint64_t cycle = 5000 + pick(3000);
    for (std::size_t i = 0; i < counters; ++i) {
      put(i < set ? cycle : kProfileCounterUnset);
      // Lengths of nothing, one cycle, under 50, under 5000, or 40000 to 48999. The three random
      // ones are drawn on each pass, whichever is then chosen.
      const std::uint64_t lengths[] = {0, 1, pick(50), pick(5000), 40000 + pick(9000)};
      cycle += lengths[pick(5)];
    }
  }
  return buffer;
}

}  // namespace kiv_package::testing

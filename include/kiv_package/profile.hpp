/*
 * Plain value records for what a tile is planned to run: a plan owns its steps, and a step owns
 * its metadata and exchange activities, so copies and comparisons go all the way down.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kiv_package {

// The values index PerStepKind arrays, so they run from 0 without gaps.
enum class ProfileStepKind : std::uint16_t {
  Exchange = 0,
  Compute = 1,
  Synchronization = 2,
  Idle = 3,
};

// How many kinds of step there are. Every tally by kind is a PerStepKind, indexed by the kind.
inline constexpr std::size_t kStepKindCount = 4;
// Checks only that Idle is 3 and the count 4; a kind added after Idle would still pass.
static_assert(static_cast<std::size_t>(ProfileStepKind::Idle) + 1 == kStepKindCount);
// For plain integers, initialize with `{}`: a bare std::array local holds indeterminate values.
template <typename T>
using PerStepKind = std::array<T, kStepKindCount>;

enum class ProfileExchangeActivityKind : std::uint16_t {
  Send = 0,
  Receive = 1,
  PartnerBusy = 2,
};

struct ProfileMetadata {
  std::string name;
  std::string value;
  friend bool operator==(const ProfileMetadata&, const ProfileMetadata&) = default;
};

// Offsets from the step's start, end exclusive: 10 to 25 lasts 15 cycles. An end before the start
// is representable, and `activity_cycles` counts it as 0.
struct ProfileExchangeActivity {
  ProfileExchangeActivityKind kind = ProfileExchangeActivityKind::Send;
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;
  friend bool operator==(const ProfileExchangeActivity&, const ProfileExchangeActivity&) = default;
};

struct ProfileStep {
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::string operation;
  ProfileStepKind kind = ProfileStepKind::Exchange;
  std::string kernel;
  std::vector<ProfileMetadata> metadata;
  std::vector<ProfileExchangeActivity> exchange_activities;
  std::uint32_t exchange_event_cycles = 0;
  friend bool operator==(const ProfileStep&, const ProfileStep&) = default;
};

struct TileProfilePlan {
  std::uint32_t physical_tile = 0;
  // Order matters: the profile buffer holds one counter per step plus one, so 3 steps take 32
  // bytes.
  std::vector<ProfileStep> steps;
  friend bool operator==(const TileProfilePlan&, const TileProfilePlan&) = default;
};

}  // namespace kiv_package

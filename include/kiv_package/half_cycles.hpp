#pragma once

// A count of cycles exact to the half. The median of an even number of runs is the mean of the
// two middle runs, and two medians differ by a half as often as not; their sum can pass what 64
// bits hold, so the half is kept beside the whole cycles rather than in a doubled count.

#include <compare>
#include <cstdint>
#include <string>

namespace kiv_package {

struct HalfCycles {
  std::uint64_t whole = 0;
  bool half = false;  // half a cycle more than `whole`
  friend constexpr auto operator<=>(const HalfCycles&, const HalfCycles&) = default;
};

// The mean of two counts, exactly (their sum may pass 2^64 - 1; their mean never does).
[[nodiscard]] constexpr HalfCycles mean_of(std::uint64_t a, std::uint64_t b) {
  return {.whole = a / 2 + b / 2 + (a & b & 1), .half = ((a ^ b) & 1) != 0};
}

// "54", "54.5": the whole cycles in decimal, then ".5" for a half.
[[nodiscard]] inline std::string decimal_text(HalfCycles cycles) {
  return std::to_string(cycles.whole) + (cycles.half ? ".5" : "");
}

}  // namespace kiv_package

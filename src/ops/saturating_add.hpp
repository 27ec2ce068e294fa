#pragma once

#include <cstdint>
#include <limits>

namespace kiv_package::ops {

// Totals over hand-made records can pass 2^64 - 1; the operations then report the ceiling
// instead of a wrapped, plausible-looking figure.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return b > kMax - a ? kMax : a + b;
}

}  // namespace kiv_package::ops

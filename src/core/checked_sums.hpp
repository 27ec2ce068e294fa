#pragma once

// Sums of sizes and counters that cannot wrap: hand-made or hostile records carry any values.

#include <cstdint>
#include <limits>

namespace kiv_package::detail {

// Totals over hand-made records can pass 2^64 - 1; the operations then report the ceiling
// instead of a wrapped, plausible-looking figure.
constexpr std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  return b > kMax - a ? kMax : a + b;
}

// Whether `offset` + `size` stays within `limit`, computed so that no sum can wrap.
constexpr bool fits_within(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
  return offset <= limit && size <= limit - offset;
}

}  // namespace kiv_package::detail

#pragma once

// A sweep over ranked intervals of a tile's window: for each stretch between two ends, the
// least rank covering it and how many cover it. Time follows the number of intervals (a radix
// sort of their ends, a small tree of bit masks for the ranks open), never the bytes.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <vector>

namespace kiv_package::size_sweep {

inline constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// An interval of tile memory and its rank: where several cover a byte, the least rank wins.
struct Ranked {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint32_t rank = 0;
};

// The ranks open at a point of the sweep: one bit each, and above each level of 64-bit masks
// one bit per non-zero mask, so that the least open rank is a few bit scans away.
class OpenRanks {
 public:
  explicit OpenRanks(std::uint32_t ranks) {
    std::size_t words = ranks;
    do {
      words = std::max<std::size_t>(1, (words + 63) / 64);
      levels_.emplace_back(words, 0);
    } while (words > 1);
  }

  void insert(std::uint32_t rank) {
    for (std::vector<std::uint64_t>& level : levels_) {
      std::uint64_t& word = level[rank / 64];
      const bool was_empty = word == 0;
      word |= std::uint64_t{1} << (rank % 64);
      if (!was_empty) return;
      rank /= 64;
    }
  }

  void erase(std::uint32_t rank) {
    for (std::vector<std::uint64_t>& level : levels_) {
      std::uint64_t& word = level[rank / 64];
      word &= ~(std::uint64_t{1} << (rank % 64));
      if (word != 0) return;
      rank /= 64;
    }
  }

  std::uint32_t least() const {
    if (levels_.back()[0] == 0) return kNone;
    std::uint64_t at = 0;
    for (auto level = levels_.rbegin(); level != levels_.rend(); ++level) {
      at = at * 64 + static_cast<std::uint64_t>(std::countr_zero((*level)[at]));
    }
    return static_cast<std::uint32_t>(at);
  }

 private:
  std::vector<std::vector<std::uint64_t>> levels_;  // the bits of the ranks first
};

// Each end packed in one number: its offset in the window (below 2^20) above whether it opens
// and its rank.
inline constexpr int kOffsetShift = 33;
inline constexpr std::uint64_t kOpens = std::uint64_t{1} << 32;

// `ends` ordered by offset. Ends at one offset all apply before the stretch that follows them,
// so their order among themselves does not matter: two passes of ten bits sort a tile's window.
inline void sort_by_offset(std::vector<std::uint64_t>& ends, std::vector<std::uint64_t>& scratch) {
  if (ends.size() < 256) {
    std::sort(ends.begin(), ends.end());
    return;
  }
  scratch.resize(ends.size());
  for (int shift = kOffsetShift; shift < kOffsetShift + 20; shift += 10) {
    std::array<std::uint32_t, 1025> at{};
    for (const std::uint64_t end : ends) ++at[((end >> shift) & 1023) + 1];
    for (std::size_t b = 1; b < at.size(); ++b) at[b] += at[b - 1];
    for (const std::uint64_t end : ends) scratch[at[(end >> shift) & 1023]++] = end;
    ends.swap(scratch);
  }
}

// Calls `piece(begin, end, winner, covering)` for consecutive stretches of [lo, hi) (a tile's
// window at most), `winner` the least rank covering the stretch (kNone when none does) and
// `covering` how many do. Ranks are below `ranks`.
template <typename Piece>
void sweep(const std::vector<Ranked>& items, std::uint64_t lo, std::uint64_t hi, std::uint32_t ranks,
           Piece&& piece) {
  std::vector<std::uint64_t> ends;
  std::vector<std::uint64_t> scratch;
  ends.reserve(items.size() * 2);
  for (const Ranked& item : items) {
    const std::uint64_t begin = std::max(item.begin, lo);
    const std::uint64_t end = std::min(item.end, hi);
    if (begin >= end) continue;
    ends.push_back((begin - lo) << kOffsetShift | kOpens | item.rank);
    ends.push_back((end - lo) << kOffsetShift | item.rank);
  }
  sort_by_offset(ends, scratch);
  const auto address = [&](std::uint64_t packed) { return lo + (packed >> kOffsetShift); };
  std::vector<std::uint32_t> open(ranks, 0);
  OpenRanks least(ranks);
  std::uint64_t covering = 0;
  std::uint64_t at = lo;
  std::size_t i = 0;
  while (at < hi) {
    for (; i < ends.size() && address(ends[i]) == at; ++i) {
      const auto rank = static_cast<std::uint32_t>(ends[i]);
      if (ends[i] & kOpens) {
        if (open[rank]++ == 0) least.insert(rank);
        ++covering;
      } else {
        if (--open[rank] == 0) least.erase(rank);
        --covering;
      }
    }
    const std::uint64_t next = i < ends.size() ? address(ends[i]) : hi;
    piece(at, next, least.least(), covering);
    at = next;
  }
}

}  // namespace kiv_package::size_sweep

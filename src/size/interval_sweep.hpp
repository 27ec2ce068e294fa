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

#include "kiv_package/application.hpp"

namespace kiv_package::size_sweep {

inline constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// The ranks open at a point of the sweep: one bit each, and above each level of 64-bit masks
// one bit per non-zero mask, so that the least open rank is a few bit scans away.
class OpenRanks {
 public:
  // Room for ranks below `ranks`, none open.
  void reset(std::uint32_t ranks) {
    levels_ = 0;
    std::size_t words = ranks;
    std::size_t at = 0;
    do {
      words = std::max<std::size_t>(1, (words + 63) / 64);
      begin_[levels_++] = at;
      at += words;
    } while (words > 1);
    bits_.assign(at, 0);
  }

  void insert(std::uint32_t rank) {
    for (std::size_t level = 0; level < levels_; ++level, rank /= 64) {
      std::uint64_t& word = bits_[begin_[level] + rank / 64];
      const bool was_empty = word == 0;
      word |= std::uint64_t{1} << (rank % 64);
      if (!was_empty) return;
    }
  }

  void erase(std::uint32_t rank) {
    for (std::size_t level = 0; level < levels_; ++level, rank /= 64) {
      std::uint64_t& word = bits_[begin_[level] + rank / 64];
      word &= ~(std::uint64_t{1} << (rank % 64));
      if (word != 0) return;
    }
  }

  std::uint32_t least() const {
    if (bits_[begin_[levels_ - 1]] == 0) return kNone;
    std::uint64_t at = 0;
    for (std::size_t level = levels_; level-- > 0;) {
      at = at * 64 + static_cast<std::uint64_t>(std::countr_zero(bits_[begin_[level] + at]));
    }
    return static_cast<std::uint32_t>(at);
  }

 private:
  std::vector<std::uint64_t> bits_;  // the levels one after another, the ranks' own bits first
  std::array<std::size_t, 6> begin_{};  // 64^6 masks hold any 32-bit rank
  std::size_t levels_ = 0;
};

// The intervals of one sweep over the window [kTileMemoryBase, kTileMemoryEnd), kept between
// sweeps so that a tile after another reuses their buffers.
class Sweep {
 public:
  // Adds [begin, end) clipped to the window; nothing when no byte of it is inside.
  void add(std::uint64_t begin, std::uint64_t end, std::uint32_t rank) {
    begin = std::max<std::uint64_t>(begin, kLo);
    end = std::min<std::uint64_t>(end, kHi);
    if (begin >= end) return;
    ends_.push_back((begin - kLo) << kOffsetShift | kOpens | rank);
    ends_.push_back((end - kLo) << kOffsetShift | rank);
  }

  // Calls `piece(begin, end, winner, covering)` for consecutive stretches of the window,
  // `winner` the least rank covering the stretch (kNone when none does) and `covering` how many
  // do, then forgets the intervals. Every rank added is below `ranks`.
  template <typename Piece>
  void run(std::uint32_t ranks, Piece&& piece) {
    sort_by_offset();
    open_.assign(ranks, 0);
    least_.reset(ranks);
    std::uint64_t covering = 0;
    std::uint64_t at = 0;  // offsets in the window
    std::size_t i = 0;
    while (at < kHi - kLo) {
      for (; i < ends_.size() && (ends_[i] >> kOffsetShift) == at; ++i) {
        const auto rank = static_cast<std::uint32_t>(ends_[i]);
        if (ends_[i] & kOpens) {
          if (open_[rank]++ == 0) least_.insert(rank);
          ++covering;
        } else {
          if (--open_[rank] == 0) least_.erase(rank);
          --covering;
        }
      }
      const std::uint64_t next = i < ends_.size() ? ends_[i] >> kOffsetShift : kHi - kLo;
      piece(kLo + at, kLo + next, least_.least(), covering);
      at = next;
    }
    ends_.clear();
  }

 private:
  static constexpr std::uint64_t kLo = kTileMemoryBase;
  static constexpr std::uint64_t kHi = kTileMemoryEnd;
  // Each end packed in one number: its offset in the window (below 2^20) above whether it opens
  // and its rank.
  static constexpr int kOffsetShift = 33;
  static constexpr std::uint64_t kOpens = std::uint64_t{1} << 32;
  static_assert(kHi - kLo <= std::uint64_t{1} << 20);

  // The ends ordered by offset. Ends at one offset all apply before the stretch that follows
  // them, so their order among themselves does not matter: two passes of ten bits.
  void sort_by_offset() {
    if (ends_.size() < 256) {
      std::sort(ends_.begin(), ends_.end());
      return;
    }
    scratch_.resize(ends_.size());
    for (int shift = kOffsetShift; shift < kOffsetShift + 20; shift += 10) {
      std::array<std::size_t, 1025> at{};
      for (const std::uint64_t end : ends_) ++at[((end >> shift) & 1023) + 1];
      for (std::size_t b = 1; b < at.size(); ++b) at[b] += at[b - 1];
      for (const std::uint64_t end : ends_) scratch_[at[(end >> shift) & 1023]++] = end;
      ends_.swap(scratch_);
    }
  }

  std::vector<std::uint64_t> ends_;
  std::vector<std::uint64_t> scratch_;
  std::vector<std::uint32_t> open_;  // by rank, how many of its intervals are open
  OpenRanks least_;
};

}  // namespace kiv_package::size_sweep

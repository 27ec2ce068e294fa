#pragma once

// Every overlapping pair among a set of ranges, each pair once, in O(n log n + reported): the
// ranges are sorted by start, and each range is told how many ranges before it in that order it
// overlaps and which are the first few. Counting needs no pair: the ranges before range i that
// do not reach it are exactly those ending at or before its start, found by binary search in
// the sorted ends. Naming the first few walks a list of the ranges still reaching forward, from
// which a range that ends is unlinked the first time a walk meets it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace kiv_package::detail {

struct PlacedRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;   // exclusive, above start
  std::size_t owner = 0;   // with `other_owners_only`, ranges of one owner never count
  std::size_t item = 0;    // the caller's index of the range
  friend bool operator<(const PlacedRange& a, const PlacedRange& b) {
    return std::tie(a.start, a.end, a.owner, a.item) < std::tie(b.start, b.end, b.owner, b.item);
  }
};

// How many ranges are named per overlapping range.
inline constexpr std::size_t kOverlapsNamed = 3;

struct Overlaps {
  std::uint64_t count = 0;  // ranges before this one in address order that it overlaps
  std::array<const PlacedRange*, kOverlapsNamed> first{};  // the first of them in that order
  std::size_t named = 0;
};

// Sorts `ranges` (start, end, owner, item) and calls `report(range, overlaps)` for each range
// that overlaps an earlier one, in that order, so each overlapping pair is counted once, at
// the later of the two. Returns false as soon as `report` does.
template <typename Report>
bool for_each_overlap(std::vector<PlacedRange>& ranges, bool other_owners_only, Report&& report) {
  std::sort(ranges.begin(), ranges.end());
  const std::size_t n = ranges.size();
  // Most sets overlap nowhere: then no range starts before the furthest end seen so far.
  {
    std::uint64_t furthest = 0;
    bool any = false;
    for (std::size_t i = 0; i < n && !any; ++i) {
      any = i != 0 && ranges[i].start < furthest;
      furthest = std::max(furthest, ranges[i].end);
    }
    if (!any) return true;
  }

  std::vector<std::uint64_t> ends(n);
  for (std::size_t i = 0; i < n; ++i) ends[i] = ranges[i].end;
  std::sort(ends.begin(), ends.end());

  // For ranges of one owner: each range's rank among its owner's, and the owners' ends sorted.
  std::vector<std::size_t> rank;
  std::vector<std::pair<std::size_t, std::uint64_t>> owner_ends;
  if (other_owners_only) {
    // Usually each owner has one range here, and then none has another to leave out.
    std::vector<std::size_t> owners(n);
    for (std::size_t i = 0; i < n; ++i) owners[i] = ranges[i].owner;
    std::sort(owners.begin(), owners.end());
    other_owners_only = std::adjacent_find(owners.begin(), owners.end()) != owners.end();
  }
  if (other_owners_only) {
    std::vector<std::size_t> order(n);
    for (std::size_t i = 0; i < n; ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return ranges[a].owner < ranges[b].owner;
    });
    rank.resize(n);
    for (std::size_t k = 0; k < n; ++k) {
      const bool first_of_owner = k == 0 || ranges[order[k - 1]].owner != ranges[order[k]].owner;
      rank[order[k]] = first_of_owner ? 0 : rank[order[k - 1]] + 1;
    }
    owner_ends.reserve(n);
    for (const PlacedRange& r : ranges) owner_ends.emplace_back(r.owner, r.end);
    std::sort(owner_ends.begin(), owner_ends.end());
  }

  // The ranges that may still reach forward, in address order, singly linked.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  // A walk passes at most this many ranges of the same owner before it gives up naming more.
  constexpr std::size_t kWalkLimit = 64;
  std::vector<std::size_t> next(n, kNone);
  std::size_t head = kNone;
  std::size_t tail = kNone;

  for (std::size_t i = 0; i < n; ++i) {
    const PlacedRange& range = ranges[i];
    const auto ended = static_cast<std::size_t>(
        std::upper_bound(ends.begin(), ends.end(), range.start) - ends.begin());
    std::uint64_t count = i - ended;
    if (other_owners_only && count != 0) {
      const auto group = std::lower_bound(owner_ends.begin(), owner_ends.end(),
                                          std::pair{range.owner, std::uint64_t{0}});
      const auto past = std::upper_bound(group, owner_ends.end(), std::pair{range.owner, range.start});
      count -= rank[i] - static_cast<std::size_t>(past - group);
    }
    if (count != 0) {
      Overlaps overlaps{.count = count};
      std::size_t previous = kNone;
      std::size_t walked = 0;
      for (std::size_t j = head; j != kNone && overlaps.named < kOverlapsNamed && walked < kWalkLimit;) {
        const std::size_t after = next[j];
        if (ranges[j].end <= range.start) {  // ended: no later range reaches it either
          (previous == kNone ? head : next[previous]) = after;
          if (tail == j) tail = previous;
        } else {
          if (!other_owners_only || ranges[j].owner != range.owner) {
            overlaps.first[overlaps.named++] = &ranges[j];
          } else {
            ++walked;
          }
          previous = j;
        }
        j = after;
      }
      if (!report(range, overlaps)) return false;
    }
    (tail == kNone ? head : next[tail]) = i;
    tail = i;
  }
  return true;
}

// "a, b, c" for the named ranges, with ", …" when the count is larger.
template <typename Name>
std::string overlap_names(const Overlaps& overlaps, Name&& name) {
  std::string names;
  for (std::size_t k = 0; k < overlaps.named; ++k) {
    if (k != 0) names += ", ";
    names += name(*overlaps.first[k]);
  }
  if (overlaps.count > overlaps.named) names += overlaps.named == 0 ? "…" : ", …";
  return names;
}

}  // namespace kiv_package::detail

#pragma once

// Which ranges of a set overlap others: each such range is told once, with how many owners'
// ranges it overlaps on both sides and which are the first few, in O(n log n + reported).
// Counting needs no pair: of the other n - 1 ranges, those that miss range i end at or before
// its start or start at or after its end, two binary searches. An owner with several ranges
// (which never overlap one another) counts once: each gap between two of its ranges that lies
// strictly inside range i means one more of its ranges meets i, and those gaps are counted
// for every range at once with a Fenwick tree. Naming the first few walks a list of the earlier
// ranges still reaching forward, unlinking one that ended the first time a walk meets it, then
// the later ranges that start inside range i, which are contiguous in address order.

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
  std::size_t owner = 0;   // ranges of one owner are apart from one another, and count once
  std::size_t item = 0;    // the caller's index of the range
  friend bool operator<(const PlacedRange& a, const PlacedRange& b) {
    return std::tie(a.start, a.end, a.owner, a.item) < std::tie(b.start, b.end, b.owner, b.item);
  }
};

// The bytes between two neighbouring ranges of one owner.
struct OwnerGap {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};

// How many owners are named per overlapping range.
inline constexpr std::size_t kOverlapsNamed = 3;

struct Overlaps {
  std::uint64_t count = 0;  // other owners with a range overlapping this one
  std::array<const PlacedRange*, kOverlapsNamed> first{};  // a range of each of the first few,
                                                           // in address order
  std::size_t named = 0;
};

namespace overlaps_internal {

// Per range of `ranges` (sorted by start), the gaps strictly inside it.
inline std::vector<std::size_t> gaps_inside(const std::vector<PlacedRange>& ranges,
                                              std::vector<OwnerGap>& gaps) {
  std::vector<std::size_t> inside(ranges.size());
  std::vector<std::uint64_t> gap_ends(gaps.size());
  for (std::size_t g = 0; g < gaps.size(); ++g) gap_ends[g] = gaps[g].end;
  std::sort(gap_ends.begin(), gap_ends.end());
  std::sort(gaps.begin(), gaps.end(),
            [](const OwnerGap& a, const OwnerGap& b) { return a.start > b.start; });
  // Ranges by descending start: the gaps starting after a range's start join the tree (keyed by
  // the rank of their end) before it asks how many of them end before its own end.
  std::vector<std::size_t> tree(gaps.size() + 1);
  std::size_t joined = 0;
  for (std::size_t i = ranges.size(); i-- > 0;) {
    for (; joined < gaps.size() && gaps[joined].start > ranges[i].start; ++joined) {
      const auto rank = std::lower_bound(gap_ends.begin(), gap_ends.end(), gaps[joined].end) -
                        gap_ends.begin();
      for (std::size_t k = static_cast<std::size_t>(rank) + 1; k < tree.size(); k += k & -k) {
        ++tree[k];
      }
    }
    const auto below = std::lower_bound(gap_ends.begin(), gap_ends.end(), ranges[i].end) -
                       gap_ends.begin();
    for (std::size_t k = static_cast<std::size_t>(below); k != 0; k -= k & -k) inside[i] += tree[k];
  }
  return inside;
}

}  // namespace overlaps_internal

// Sorts `ranges` (start, end, owner, item) and calls `report(range, overlaps)` for each range
// that overlaps a range of another owner, in that order. `gaps` lists every gap between
// neighbouring ranges of one owner (none when each owner has one range). Returns false as
// soon as `report` does.
template <typename Report>
bool for_each_overlap(std::vector<PlacedRange>& ranges, std::vector<OwnerGap>& gaps,
                      Report&& report) {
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
  const std::vector<std::size_t> inside =
      gaps.empty() ? std::vector<std::size_t>() : overlaps_internal::gaps_inside(ranges, gaps);

  // The earlier ranges that may still reach forward, in address order, singly linked. Of
  // those that reach a range's start, no two have one owner: an owner's ranges are apart.
  constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();
  // A walk of the later ranges passes at most this many of owners already named.
  constexpr std::size_t kWalkLimit = 64;
  std::vector<std::size_t> next(n, kNone);
  std::size_t head = kNone;
  std::size_t tail = kNone;

  for (std::size_t i = 0; i < n; ++i) {
    const PlacedRange& range = ranges[i];
    const auto ended = static_cast<std::size_t>(
        std::upper_bound(ends.begin(), ends.end(), range.start) - ends.begin());
    const auto later = static_cast<std::size_t>(
        std::lower_bound(ranges.begin() + static_cast<std::ptrdiff_t>(i), ranges.end(), range.end,
                         [](const PlacedRange& r, std::uint64_t end) { return r.start < end; }) -
        ranges.begin());
    // `later` is the first range starting at or after this one's end; this one is not counted.
    const std::uint64_t count = later - 1 - ended - (inside.empty() ? 0 : inside[i]);
    if (count != 0) {
      Overlaps overlaps{.count = count};
      std::size_t previous = kNone;
      for (std::size_t j = head; j != kNone && overlaps.named < kOverlapsNamed;) {
        const std::size_t after = next[j];
        if (ranges[j].end <= range.start) {  // ended: no later range reaches it either
          (previous == kNone ? head : next[previous]) = after;
          if (tail == j) tail = previous;
        } else {
          overlaps.first[overlaps.named++] = &ranges[j];
          previous = j;
        }
        j = after;
      }
      std::size_t passed = 0;
      for (std::size_t j = i + 1; j < later && overlaps.named < kOverlapsNamed && passed < kWalkLimit;
           ++j) {
        const auto named = overlaps.first.begin() + static_cast<std::ptrdiff_t>(overlaps.named);
        if (std::find_if(overlaps.first.begin(), named, [&](const PlacedRange* r) {
              return r->owner == ranges[j].owner;
            }) == named) {
          overlaps.first[overlaps.named++] = &ranges[j];
        } else {
          ++passed;
        }
      }
      if (!report(range, overlaps)) return false;
    }
    (tail == kNone ? head : next[tail]) = i;
    tail = i;
  }
  return true;
}

// Each owner with one range.
template <typename Report>
bool for_each_overlap(std::vector<PlacedRange>& ranges, Report&& report) {
  std::vector<OwnerGap> none;
  return for_each_overlap(ranges, none, std::forward<Report>(report));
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

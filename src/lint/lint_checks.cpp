// Lint's own checks. Each sorts once and sweeps, so none compares every pair of slices, and
// each hands its findings to the sink as it finds them: one per item, never one per pair.

#include "lint/lint_checks.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <optional>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/checked_sums.hpp"
#include "core/message_text.hpp"
#include "core/overlaps.hpp"
#include "kiv_package/dtype.hpp"
#include "kiv_package/record_path.hpp"
#include "kiv_package/tile_memory.hpp"

namespace kiv_package::lint_checks {

namespace {

using detail::format_text;
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// Every binding with the list it belongs to, in validation's order.
struct BindingRef {
  std::string_view list;
  const Binding* binding;
  std::string path() const { return named_path(list, "name", binding->name); }
  std::string slice_path(std::size_t slice) const {
    return child_path(path(), indexed_path("slices", slice));
  }
};

std::vector<BindingRef> all_bindings(const Application& app) {
  std::vector<BindingRef> refs;
  refs.reserve(app.inputs.size() + app.outputs.size() + app.weights.size());
  for (const Binding& b : app.inputs) refs.push_back({"inputs", &b});
  for (const Binding& b : app.outputs) refs.push_back({"outputs", &b});
  for (const Binding& b : app.weights) refs.push_back({"weights", &b});
  return refs;
}

// A size worked out from the package's figures, stopping at 2^64 - 1: once there, the true size
// is at least that, and a message says so rather than show the ceiling as the size.
struct Size {
  std::uint64_t value = 0;
  bool capped = false;
  friend bool operator==(const Size&, const Size&) = default;
};

Size times(Size a, std::uint64_t b) {
  if (b == 0) return {};  // whatever the other factors, there is nothing
  if (a.value != 0 && b > kMax / a.value) return {kMax, true};
  return {a.value * b, a.capped || a.value * b == kMax};
}

Size plus(Size a, std::uint64_t b) {
  const std::uint64_t sum = detail::saturating_add(a.value, b);
  return {sum, a.capped || sum == kMax};
}

std::string text_of(Size size) { return (size.capped ? "at least " : "") + std::to_string(size.value); }

// A slice's tile bytes, when validation accepts its size and end; otherwise it has its own
// finding and takes no part in the overlap checks.
std::optional<std::pair<std::uint32_t, std::uint32_t>> tile_range(const RegionSlice& slice) {
  if (slice.size == 0 || !detail::fits_within(slice.tile_address, slice.size, UINT32_MAX)) {
    return std::nullopt;
  }
  return std::pair{slice.tile_address, static_cast<std::uint32_t>(slice.tile_address + slice.size)};
}

}  // namespace

bool check_binding_sizes(const Application& app, FindingSink& sink) {
  const std::vector<BindingRef> bindings = all_bindings(app);
  for (const BindingRef& ref : bindings) {
    const Binding& b = *ref.binding;
    const auto size = element_size(b.dtype);
    if (!size) {
      if (!sink.warning("binding-unknown-dtype", ref.path(),
           format_text("binding {} has dtype {}, whose element size is unknown",
                       {std::string_view(b.name), std::string_view(quote_debug(b.dtype))}))) {
        return false;
      }
      continue;
    }
    Size elements{1};
    for (std::uint32_t extent : b.shape) elements = times(elements, extent);
    const Size expected = times(elements, std::uint64_t{*size});
    Size total;
    for (const RegionSlice& slice : b.slices) total = plus(total, slice.size);
    // Two capped sizes may or may not match; neither can be checked.
    if (total != expected &&
        !sink.warning("binding-size-mismatch", ref.path(),
           format_text("binding {} has slices of {} bytes in all, its shape of {} elements of {} "
                       "bytes needs {}",
                       {std::string_view(b.name), std::string_view(text_of(total)),
                        std::string_view(text_of(elements)), std::uint64_t{*size},
                         std::string_view(text_of(expected))}))) {
      return false;
    }
  }
  for (const BindingRef& ref : bindings) {
    for (std::size_t i = 0; i < ref.binding->slices.size(); ++i) {
      const RegionSlice& slice = ref.binding->slices[i];
      if (!detail::fits_within(slice.file_offset, slice.size, kMax) &&
          !sink.warning("binding-offset-overflow", ref.slice_path(i),
             format_text("slice {} of binding {} at file_offset {} with size {} ends beyond "
                         "64 bits",
                         {std::uint64_t{i}, std::string_view(ref.binding->name), slice.file_offset,
                          slice.size}))) {
        return false;
      }
    }
  }
  return true;
}

bool check_binding_overlaps(const Application& app, FindingSink& sink) {
  const std::vector<BindingRef> bindings = all_bindings(app);
  std::vector<detail::PlacedRange> placed;

  // The host buffer of each binding: each slice is its own owner.
  for (std::size_t b = 0; b < bindings.size(); ++b) {
    const BindingRef& ref = bindings[b];
    const Binding& binding = *ref.binding;
    placed.clear();
    for (std::size_t i = 0; i < binding.slices.size(); ++i) {
      const RegionSlice& slice = binding.slices[i];
      if (slice.size == 0 || !detail::fits_within(slice.file_offset, slice.size, kMax)) continue;
      placed.push_back({slice.file_offset, slice.file_offset + slice.size, i, i});
    }
    const bool go_on = detail::for_each_overlap(
        placed, [&](const detail::PlacedRange& p, const detail::Overlaps& overlaps) {
          return sink.warning_of("binding-host-overlap", [&] {
            const detail::PlacedRange& other = *overlaps.first[0];
            return std::pair{
                ref.slice_path(p.item),
                overlaps.count == 1
                    ? format_text("slice {} of binding {} [{}, {}) in the host buffer overlaps "
                                  "slice {} [{}, {})",
                                  {std::uint64_t{p.item}, std::string_view(binding.name), p.start,
                                   p.end, std::uint64_t{other.item}, other.start, other.end})
                    : format_text("slice {} of binding {} [{}, {}) in the host buffer overlaps {} "
                                  "other slices ({})",
                                  {std::uint64_t{p.item}, std::string_view(binding.name), p.start,
                                   p.end, overlaps.count,
                                   std::string_view(detail::overlap_names(
                                       overlaps, [](const detail::PlacedRange& r) {
                                         return std::to_string(r.item);
                                       }))})};
          });
        });
    if (!go_on) return false;
  }

  // Tile memory, per tile across bindings. The slices are dealt to their tiles in two passes
  // (count, then place), tiles in ascending order.
  std::unordered_map<std::uint32_t, std::size_t> tile_slot;
  std::vector<std::uint32_t> tile_numbers;
  for (const BindingRef& ref : bindings) {
    for (const RegionSlice& slice : ref.binding->slices) {
      if (tile_range(slice) && tile_slot.try_emplace(slice.tile, 0).second) {
        tile_numbers.push_back(slice.tile);
      }
    }
  }
  std::sort(tile_numbers.begin(), tile_numbers.end());
  for (std::size_t i = 0; i < tile_numbers.size(); ++i) tile_slot[tile_numbers[i]] = i;
  std::vector<std::size_t> starts(tile_numbers.size() + 1);
  for (const BindingRef& ref : bindings) {
    for (const RegionSlice& slice : ref.binding->slices) {
      if (tile_range(slice)) ++starts[tile_slot[slice.tile] + 1];
    }
  }
  for (std::size_t i = 1; i < starts.size(); ++i) starts[i] += starts[i - 1];
  std::vector<detail::PlacedRange> on_tiles(starts.back());
  {
    std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
    for (std::size_t b = 0; b < bindings.size(); ++b) {
      const Binding& binding = *bindings[b].binding;
      for (std::size_t i = 0; i < binding.slices.size(); ++i) {
        if (auto range = tile_range(binding.slices[i])) {
          on_tiles[next[tile_slot[binding.slices[i].tile]]++] = {range->first, range->second, b, i};
        }
      }
    }
  }
  std::vector<detail::OwnerGap> gaps;
  for (std::size_t t = 0; t < tile_numbers.size(); ++t) {
    const std::uint32_t tile = tile_numbers[t];
    // A binding's own slices never count against it: on each tile, its slices that touch or
    // overlap are one stretch, and it is one finding per stretch.
    const auto first = on_tiles.begin() + static_cast<std::ptrdiff_t>(starts[t]);
    const auto last = on_tiles.begin() + static_cast<std::ptrdiff_t>(starts[t + 1]);
    std::sort(first, last, [](const detail::PlacedRange& a, const detail::PlacedRange& b) {
      return std::tie(a.owner, a.start) < std::tie(b.owner, b.start);
    });
    placed.clear();
    gaps.clear();
    for (auto r = first; r != last; ++r) {
      if (!placed.empty() && placed.back().owner == r->owner && r->start <= placed.back().end) {
        placed.back().end = std::max(placed.back().end, r->end);
        continue;
      }
      if (!placed.empty() && placed.back().owner == r->owner) {
        gaps.push_back({placed.back().end, r->start});
      }
      placed.push_back(*r);
    }
    const bool go_on = detail::for_each_overlap(
        placed, gaps, [&](const detail::PlacedRange& p, const detail::Overlaps& overlaps) {
          return sink.warning_of("binding-tile-overlap", [&] {
            const BindingRef& mine = bindings[p.owner];
            const detail::PlacedRange& other = *overlaps.first[0];
            return std::pair{
                mine.path(),
                overlaps.count == 1
                    ? format_text("binding {} [0x{:x}, 0x{:x}) overlaps binding {} [0x{:x}, 0x{:x}) "
                                  "on tile {}",
                                  {std::string_view(mine.binding->name), p.start, p.end,
                                   std::string_view(bindings[other.owner].binding->name),
                                   other.start, other.end, tile})
                    : format_text("binding {} [0x{:x}, 0x{:x}) overlaps {} other bindings on "
                                  "tile {} ({})",
                                  {std::string_view(mine.binding->name), p.start, p.end,
                                   overlaps.count, tile,
                                   std::string_view(detail::overlap_names(
                                       overlaps, [&](const detail::PlacedRange& r) {
                                         return bindings[r.owner].binding->name;
                                       }))})};
          });
        });
    if (!go_on) return false;
  }
  return true;
}

bool check_slices_over_segments(const Application& app, FindingSink& sink) {
  // Per tile, the initialised bytes of its segments sorted by start, their ends sorted, and the
  // furthest end reached up to each position. Of the ranges starting before a slice's end,
  // those that miss it end at or before its start; the first that does not is where the
  // furthest end first passes the slice's start.
  struct Initialised {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::size_t segment = 0;
  };
  struct TileRanges {
    std::vector<Initialised> ranges;    // sorted by start
    std::vector<std::uint64_t> ends;    // sorted
    std::vector<std::uint64_t> furthest;  // furthest[i]: the furthest end of ranges[0..i]
  };
  // Walking from the first range that meets a slice to name a few, passing at most this many
  // that do not (only segments overlapping one another, an error of their own, interleave).
  constexpr std::size_t kWalkLimit = 64;
  std::unordered_map<std::uint32_t, TileRanges> tiles;
  for (const TileImage& tile : app.tiles) {
    // A repeated tile number has its own finding; the first image stands for the tile.
    auto [it, fresh] = tiles.try_emplace(tile.physical_tile);
    if (!fresh) continue;
    TileRanges& t = it->second;
    for (std::size_t i = 0; i < tile.segments.size(); ++i) {
      const Segment& s = tile.segments[i];
      if (s.data.size() == 0) continue;
      t.ranges.push_back({s.address, std::uint64_t{s.address} + s.data.size(), i});
      t.ends.push_back(t.ranges.back().end);
    }
    std::sort(t.ranges.begin(), t.ranges.end(),
              [](const Initialised& a, const Initialised& b) { return a.start < b.start; });
    std::sort(t.ends.begin(), t.ends.end());
    t.furthest.reserve(t.ranges.size());
    for (const Initialised& r : t.ranges) {
      t.furthest.push_back(t.furthest.empty() ? r.end : std::max(r.end, t.furthest.back()));
    }
  }
  for (const BindingRef& ref : all_bindings(app)) {
    for (std::size_t i = 0; i < ref.binding->slices.size(); ++i) {
      const RegionSlice& slice = ref.binding->slices[i];
      const auto range = tile_range(slice);
      const auto found = tiles.find(slice.tile);
      if (!range || found == tiles.end()) continue;
      const TileRanges& t = found->second;
      const std::uint64_t start = range->first;
      const std::uint64_t end = range->second;
      const auto before_end = static_cast<std::size_t>(
          std::lower_bound(t.ranges.begin(), t.ranges.end(), end,
                           [](const Initialised& r, std::uint64_t e) { return r.start < e; }) -
          t.ranges.begin());
      const auto ended = static_cast<std::size_t>(
          std::upper_bound(t.ends.begin(), t.ends.end(), start) - t.ends.begin());
      const std::uint64_t count = before_end - std::min(before_end, ended);
      if (count == 0) continue;
      const bool go_on = sink.warning_of("slice-over-segment-data", [&] {
        std::array<const Initialised*, detail::kOverlapsNamed> first{};
        std::size_t named = 0;
        const auto reach = std::upper_bound(t.furthest.begin(), t.furthest.end(), start);
        std::size_t passed = 0;
        for (auto j = static_cast<std::size_t>(reach - t.furthest.begin());
             j < before_end && named < first.size() && passed < kWalkLimit; ++j) {
          if (t.ranges[j].end > start) {
            first[named++] = &t.ranges[j];
          } else {
            ++passed;
          }
        }
        std::string names;
        for (std::size_t k = 0; k < named; ++k) {
          names += (k == 0 ? "" : ", ") + std::to_string(first[k]->segment);
        }
        if (count > named) names += named == 0 ? "…" : ", …";
        return std::pair{
            ref.slice_path(i),
            count == 1
                ? format_text("slice {} of binding {} on tile {} [0x{:x}, 0x{:x}) lies on the "
                              "data of segment {} [0x{:x}, 0x{:x})",
                              {std::uint64_t{i}, std::string_view(ref.binding->name), slice.tile,
                               start, end, std::uint64_t{first[0]->segment}, first[0]->start,
                               first[0]->end})
                : format_text("slice {} of binding {} on tile {} [0x{:x}, 0x{:x}) lies on the "
                              "data of {} segments ({})",
                              {std::uint64_t{i}, std::string_view(ref.binding->name), slice.tile,
                               start, end, count, std::string_view(names)})};
      });
      if (!go_on) return false;
    }
  }
  return true;
}

bool check_tile_memory_usage(const Application& app, double max_usage_percent,
                             FindingSink& sink) {
  for (const TileMemoryUse& use : tile_memory_use(app)) {
    const double percent = 100.0 * static_cast<double>(use.used_bytes) / kTileMemorySize;
    if (percent <= max_usage_percent) continue;
    char share[32];
    std::snprintf(share, sizeof share, "%.1f%%", percent);
    char budget[32];
    std::snprintf(budget, sizeof budget, "%g%%", max_usage_percent);
    if (!sink.warning("tile-memory-usage", keyed_path("tiles", "physical_tile", use.physical_tile),
                      format_text("tile {} uses {} of {} bytes of tile memory ({}), above {}",
                                  {use.physical_tile, use.used_bytes, kTileMemorySize,
                                   std::string_view(share), std::string_view(budget)}))) {
      return false;
    }
  }
  return true;
}

}  // namespace kiv_package::lint_checks

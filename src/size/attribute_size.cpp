// Every byte of a tile's window under one leaf, from the items' intervals: a sweep over their
// ends finds, for each stretch between two ends, the item the rule puts it under. Time and memory
// follow the number of slices, segments, regions and symbols, never the bytes.

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <queue>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "kiv_package/size.hpp"
#include "kiv_package/tables.hpp"

namespace kiv_package {
namespace {

constexpr std::uint64_t kWindowBegin = kTileMemoryBase;
constexpr std::uint64_t kWindowEnd = kTileMemoryEnd;
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

enum Kind : std::uint32_t { kInput, kOutput, kWeight, kSegment, kFree, kNoImage };
constexpr std::string_view kKindNames[] = {"input", "output", "weight", "segment", "free", kSizeNoTileImage};

// An interval of tile memory and its rank: where several cover a byte, the least rank wins.
struct Ranked {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint32_t rank = 0;
};

// Calls `piece(begin, end, winner, covering)` for consecutive stretches of [lo, hi) (a tile's
// window at most), `winner`
// the least rank covering the stretch (kNone when none does) and `covering` how many do.
template <typename Piece>
void sweep(std::vector<Ranked>& items, std::uint64_t lo, std::uint64_t hi, std::uint32_t ranks, Piece&& piece) {
  // Each end packed in one number, so that sorting them is a sort of numbers: its offset in
  // [lo, hi) (a tile window, below 2^20 bytes) above whether it opens and the rank (32 bits).
  constexpr int kOffsetShift = 44;
  constexpr std::uint64_t kOpens = std::uint64_t{1} << 43;
  std::vector<std::uint64_t> ends;
  ends.reserve(items.size() * 2);
  for (const Ranked& item : items) {
    const std::uint64_t begin = std::max(item.begin, lo);
    const std::uint64_t end = std::min(item.end, hi);
    if (begin >= end) continue;
    ends.push_back((begin - lo) << kOffsetShift | kOpens | item.rank);
    ends.push_back((end - lo) << kOffsetShift | item.rank);
  }
  std::sort(ends.begin(), ends.end());
  const auto address = [&](std::uint64_t packed) { return lo + (packed >> kOffsetShift); };
  std::vector<std::uint32_t> open(ranks, 0);
  std::priority_queue<std::uint32_t, std::vector<std::uint32_t>, std::greater<>> heap;
  std::uint64_t covering = 0;
  std::uint64_t at = lo;
  std::size_t i = 0;
  while (at < hi) {
    for (; i < ends.size() && address(ends[i]) == at; ++i) {
      const auto rank = static_cast<std::uint32_t>(ends[i]);
      if (ends[i] & kOpens) {
        if (open[rank]++ == 0) heap.push(rank);
        ++covering;
      } else {
        --open[rank];
        --covering;
      }
    }
    while (!heap.empty() && open[heap.top()] == 0) heap.pop();
    const std::uint64_t next = i < ends.size() ? address(ends[i]) : hi;
    piece(at, next, heap.empty() ? kNone : heap.top(), covering);
    at = next;
  }
}

// A slice as the sweep needs it, carried through the sort so that no slice record is looked
// up again (a million of them lie all over memory).
struct PlacedSlice {
  std::uint64_t key;  // tile << 32 | the slice's number in order
  std::uint64_t end;
  std::uint32_t begin;
  std::uint32_t binding;  // its index
};

// `slices` sorted by tile, stably: a radix sort a byte at a time, skipping bytes every tile
// shares (a package's tile numbers are small).
void sort_by_tile(std::vector<PlacedSlice>& slices) {
  std::vector<PlacedSlice> scratch(slices.size());
  for (int shift = 32; shift < 64; shift += 8) {
    std::array<std::size_t, 257> at{};
    for (const PlacedSlice& s : slices) ++at[((s.key >> shift) & 0xff) + 1];
    if (std::any_of(at.begin() + 1, at.end(), [&](std::size_t n) { return n == slices.size(); })) continue;
    for (std::size_t b = 1; b < at.size(); ++b) at[b] += at[b - 1];
    for (const PlacedSlice& s : slices) scratch[at[(s.key >> shift) & 0xff]++] = s;
    slices.swap(scratch);
  }
}

// A binding and its kind. Slices are numbered in order: inputs, outputs, weights, each in
// package order, a binding's slices in theirs.
struct BoundBinding {
  Kind kind;
  const Binding* binding;
};

class Attributor {
 public:
  explicit Attributor(const Application& app) : app_(app) {
    const std::pair<const std::vector<Binding>*, Kind> lists[] = {
        {&app.inputs, kInput}, {&app.outputs, kOutput}, {&app.weights, kWeight}};
    for (const auto& [list, kind] : lists) {
      for (const Binding& binding : *list) {
        bindings_.push_back({kind, &binding});
        for (const RegionSlice& slice : binding.slices) {
          slices_.push_back({std::uint64_t{slice.tile} << 32 | slices_.size(), std::uint64_t{slice.tile_address} + slice.size,
                           slice.tile_address, static_cast<std::uint32_t>(bindings_.size() - 1)});
        }
      }
    }
    binding_names_.assign(bindings_.size(), kNone);
    // By tile, each tile's slices in their order: a slice is its tile and order packed in one number.
    sort_by_tile(slices_);
    // Symbols by address, the first in package order kept at each.
    for (std::uint32_t i = 0; i < app.debug_symbols.size(); ++i) symbols_.push_back(i);
    std::stable_sort(symbols_.begin(), symbols_.end(), [&](std::uint32_t a, std::uint32_t b) {
      return app.debug_symbols[a].address < app.debug_symbols[b].address;
    });
    symbols_.erase(std::unique(symbols_.begin(), symbols_.end(),
                               [&](std::uint32_t a, std::uint32_t b) {
                                 return app.debug_symbols[a].address == app.debug_symbols[b].address;
                               }),
                   symbols_.end());
    for (std::uint32_t i = 0; i < app.debug_regions.size(); ++i) {
      const DebugRegion& region = app.debug_regions[i];
      if (region.physical_tile == kAnyTile) {
        any_tile_regions_.push_back(i);
      } else {
        tile_regions_[region.physical_tile].push_back(i);
      }
    }
    for (std::string_view kind : kKindNames) kind_ids_.push_back(intern(kind));
    tensor_ = intern(kSizeTensor);
    free_ = intern(kSizeFree);
    no_region_ = intern(kSizeNoRegion);
    no_symbol_ = intern(kSizeNoSymbol);
    no_image_ = intern(kSizeNoTileImage);
  }

  SizeAttribution run(std::optional<std::uint32_t> only_tile) {
    std::vector<std::uint32_t> imaged;
    for (const TileImage& tile : app_.tiles) {
      imaged.push_back(tile.physical_tile);
      if (only_tile && tile.physical_tile != *only_tile) continue;
      attribute_tile(tile);
    }
    std::sort(imaged.begin(), imaged.end());
    // Slices on tiles without an image: their bytes in the window, each once, in one leaf.
    std::uint64_t unplaced = 0;
    for (std::size_t first = 0; first < slices_.size();) {
      const std::uint32_t tile = tile_of(slices_[first]);
      std::size_t last = first;
      while (last < slices_.size() && tile_of(slices_[last]) == tile) ++last;
      if (!std::binary_search(imaged.begin(), imaged.end(), tile) && (!only_tile || *only_tile == tile)) {
        std::vector<Ranked> items;
        for (std::size_t i = first; i < last; ++i) items.push_back(slice_interval(slices_[i], 0));
        sweep(items, kWindowBegin, kWindowEnd, 1, [&](std::uint64_t begin, std::uint64_t end, std::uint32_t winner,
                                                       std::uint64_t covering) {
          if (winner == kNone) return;
          unplaced += end - begin;
          if (covering > 1) result_.overlapping_bytes += end - begin;
        });
      }
      first = last;
    }
    if (unplaced > 0) {
      result_.leaves.push_back({std::nullopt, no_image_, no_image_, no_image_, no_image_, no_image_, unplaced, 0});
    }
    return std::move(result_);
  }

 private:
  // A leaf of the tile being attributed, before equal ones are summed.
  struct Bytes {
    std::uint32_t kind, name, region, symbol, segment;
    std::uint64_t memory, file;
    auto key() const { return std::tie(kind, name, region, symbol, segment); }
  };

  std::uint32_t intern(std::string_view name) {
    const auto [found, added] = ids_.try_emplace(std::string(name), static_cast<std::uint32_t>(result_.names.size()));
    if (added) result_.names.emplace_back(name);
    return found->second;
  }

  void attribute_tile(const TileImage& tile) {
    const std::uint64_t tile_key = std::uint64_t{tile.physical_tile} << 32;
    const auto by_key = [](const PlacedSlice& s, std::uint64_t key) { return s.key < key; };
    const auto first = std::lower_bound(slices_.begin(), slices_.end(), tile_key, by_key);
    const auto last = std::lower_bound(first, slices_.end(), tile_key + (std::uint64_t{1} << 32), by_key);
    const auto slice_count = static_cast<std::uint32_t>(last - first);
    // Ranks: the tile's slices in their order, then its segments in theirs.
    std::vector<Ranked> items;
    items.reserve(slice_count + tile.segments.size());
    for (auto it = first; it != last; ++it) items.push_back(slice_interval(*it, static_cast<std::uint32_t>(it - first)));
    for (std::uint32_t i = 0; i < tile.segments.size(); ++i) {
      const Segment& segment = tile.segments[i];
      items.push_back({segment.address, std::uint64_t{segment.address} + segment.memory_size, slice_count + i});
    }
    const std::vector<Ranked> regions = region_pieces(tile.physical_tile);

    std::vector<Bytes> bytes;
    std::uint64_t free_bytes = 0;
    std::size_t region = 0;  // the region piece holding `begin`: both lists run upwards
    sweep(items, kWindowBegin, kWindowEnd, static_cast<std::uint32_t>(items.size()),
          [&](std::uint64_t begin, std::uint64_t end, std::uint32_t winner, std::uint64_t covering) {
            if (covering > 1) result_.overlapping_bytes += end - begin;
            if (winner == kNone) {
              free_bytes += end - begin;
              return;
            }
            if (winner < slice_count) {
              const std::uint32_t binding = first[winner].binding;
              bytes.push_back({kind_ids_[bindings_[binding].kind], name_of(binding), tensor_, tensor_, tensor_,
                               end - begin, 0});
              return;
            }
            const std::uint32_t index = winner - slice_count;
            while (begin < end) {
              while (regions[region].end <= begin) ++region;
              const std::uint64_t stop = std::min(end, regions[region].end);
              segment_bytes(tile, index, begin, stop, regions[region].rank, bytes);
              begin = stop;
            }
          });
    if (free_bytes > 0) bytes.push_back({kind_ids_[kFree], free_, free_, free_, free_, free_bytes, 0});

    std::sort(bytes.begin(), bytes.end(), [](const Bytes& a, const Bytes& b) { return a.key() < b.key(); });
    for (std::size_t i = 0; i < bytes.size();) {
      SizeLeaf leaf{tile.physical_tile, bytes[i].kind, bytes[i].name, bytes[i].region, bytes[i].symbol,
                    bytes[i].segment, 0, 0};
      std::size_t j = i;
      for (; j < bytes.size() && bytes[j].key() == bytes[i].key(); ++j) {
        leaf.memory_bytes += bytes[j].memory;
        leaf.file_bytes += bytes[j].file;
      }
      result_.leaves.push_back(leaf);
      i = j;
    }
    result_.tiles.push_back({tile.physical_tile, kTileMemorySize - free_bytes, free_bytes});
  }

  // The window in consecutive pieces, each ranked by the index of the region that holds it (the
  // smallest of the tile's or every tile's, ties in package order), kNone where none does.
  std::vector<Ranked> region_pieces(std::uint32_t physical_tile) const {
    std::vector<std::uint32_t> candidates = any_tile_regions_;
    if (const auto found = tile_regions_.find(physical_tile); found != tile_regions_.end()) {
      candidates.insert(candidates.end(), found->second.begin(), found->second.end());
      std::sort(candidates.begin(), candidates.end());
    }
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::uint32_t a, std::uint32_t b) {
      return app_.debug_regions[a].size < app_.debug_regions[b].size;
    });
    std::vector<Ranked> items;
    for (std::uint32_t rank = 0; rank < candidates.size(); ++rank) {
      const DebugRegion& r = app_.debug_regions[candidates[rank]];
      items.push_back({r.address, std::uint64_t{r.address} + r.size, rank});
    }
    std::vector<Ranked> pieces;
    sweep(items, kWindowBegin, kWindowEnd, static_cast<std::uint32_t>(items.size()),
          [&](std::uint64_t begin, std::uint64_t end, std::uint32_t winner, std::uint64_t) {
            pieces.push_back({begin, end, winner == kNone ? kNone : candidates[winner]});
          });
    return pieces;
  }

  // Bytes [begin, end) of segment `index`, all in one region piece, split where symbols begin.
  void segment_bytes(const TileImage& tile, std::uint32_t index, std::uint64_t begin, std::uint64_t end,
                     std::uint32_t region, std::vector<Bytes>& bytes) {
    const Segment& segment = tile.segments[index];
    const std::uint32_t region_name = region == kNone ? no_region_ : intern(app_.debug_regions[region].name);
    const std::uint32_t segment_name = segment_name_of(tile, index);
    const std::uint64_t data_end = std::uint64_t{segment.address} + segment.data.size();
    const auto address = [&](std::uint32_t symbol) -> std::uint64_t { return app_.debug_symbols[symbol].address; };
    // The first symbol above `begin`; the one before it, if any, names `begin`.
    auto next = std::upper_bound(symbols_.begin(), symbols_.end(), begin,
                                 [&](std::uint64_t at, std::uint32_t symbol) { return at < address(symbol); });
    while (begin < end) {
      const std::uint64_t stop = next == symbols_.end() ? end : std::min(end, address(*next));
      std::uint32_t symbol_name = no_symbol_;
      if (next != symbols_.begin() && address(*std::prev(next)) >= segment.address) {
        symbol_name = intern(app_.debug_symbols[*std::prev(next)].name);
      }
      const std::uint64_t stored = data_end > begin ? std::min(stop, data_end) - begin : 0;
      bytes.push_back({kind_ids_[kSegment], region_name, region_name, symbol_name, segment_name, stop - begin, stored});
      begin = stop;
      if (next != symbols_.end() && address(*next) == begin) ++next;
    }
  }

  static std::uint32_t tile_of(const PlacedSlice& slice) { return static_cast<std::uint32_t>(slice.key >> 32); }

  static Ranked slice_interval(const PlacedSlice& slice, std::uint32_t rank) { return {slice.begin, slice.end, rank}; }

  std::uint32_t name_of(std::uint32_t binding) {
    std::uint32_t& name = binding_names_[binding];
    if (name == kNone) name = intern(bindings_[binding].binding->name);
    return name;
  }

  std::uint32_t segment_name_of(const TileImage& tile, std::uint32_t index) {
    if (segment_tile_ != &tile) {
      segment_tile_ = &tile;
      segment_names_.assign(tile.segments.size(), kNone);
    }
    std::uint32_t& name = segment_names_[index];
    if (name == kNone) name = intern("tile " + std::to_string(tile.physical_tile) + " segment " + std::to_string(index));
    return name;
  }

  const Application& app_;
  std::vector<BoundBinding> bindings_;
  std::vector<PlacedSlice> slices_;  // sorted by tile
  std::vector<std::uint32_t> symbols_;
  std::vector<std::uint32_t> any_tile_regions_;
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> tile_regions_;
  std::unordered_map<std::string, std::uint32_t> ids_;
  std::vector<std::uint32_t> binding_names_;  // by binding, kNone until needed
  const TileImage* segment_tile_ = nullptr;
  std::vector<std::uint32_t> segment_names_;
  std::vector<std::uint32_t> kind_ids_;
  std::uint32_t tensor_ = 0, free_ = 0, no_region_ = 0, no_symbol_ = 0, no_image_ = 0;
  SizeAttribution result_;
};

}  // namespace

SizeAttribution attribute_size(const Application& app, std::optional<std::uint32_t> only_tile) {
  return Attributor(app).run(only_tile);
}

}  // namespace kiv_package

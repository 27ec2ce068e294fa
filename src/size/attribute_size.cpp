// Every byte of a tile's window under one leaf, from the items' intervals: a sweep over their
// ends finds, for each stretch between two ends, the item the rule puts it under. Time and memory
// follow the number of slices, segments, regions and symbols, never the bytes.
//
// Each tile is swept on its own into bytes that name items by index; names are given after, in
// tile order, so a name's number does not depend on the order the tiles were swept in.

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "kiv_package/size.hpp"
#include "kiv_package/tables.hpp"
#include "size/interval_sweep.hpp"

namespace kiv_package {
namespace {

using size_sweep::kNone;
using size_sweep::Sweep;

// An interval of tile memory and its rank.
struct Ranked {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::uint32_t rank = 0;
};

constexpr std::uint64_t kWindowBegin = kTileMemoryBase;
constexpr std::uint64_t kWindowEnd = kTileMemoryEnd;

enum Kind : std::uint32_t { kInput, kOutput, kWeight, kSegment, kFree, kNoImage };
constexpr std::string_view kKindNames[] = {"input", "output", "weight", "segment", "free", kSizeNoTileImage};

// A slice's part in the window, carried through the sort so that no slice record is looked up
// again (a million of them lie all over memory).
struct PlacedSlice {
  std::uint32_t tile;
  std::uint32_t begin;
  std::uint32_t end;
  std::uint32_t binding;  // the first binding of its kind and name
};

// `slices` sorted by tile, stably: a radix sort eleven bits at a time, skipping digits every
// slice shares (a package's tile numbers are small: one pass).
void sort_by_tile(std::vector<PlacedSlice>& slices) {
  std::vector<PlacedSlice> scratch;
  for (int shift = 0; shift < 32; shift += 11) {
    std::vector<std::size_t> at(2049, 0);
    for (const PlacedSlice& s : slices) ++at[((s.tile >> shift) & 2047) + 1];
    if (std::any_of(at.begin() + 1, at.end(), [&](std::size_t n) { return n == slices.size(); })) continue;
    for (std::size_t b = 1; b < at.size(); ++b) at[b] += at[b - 1];
    scratch.resize(slices.size());
    for (const PlacedSlice& s : slices) scratch[at[(s.tile >> shift) & 2047]++] = s;
    slices.swap(scratch);
  }
}

// A binding and its kind. Slices are numbered in order: inputs, outputs, weights, each in
// package order, a binding's slices in theirs.
struct BoundBinding {
  Kind kind;
  const Binding* binding;
};

// One tile's bytes before names are given: slice bytes by binding, segment bytes by segment,
// region and symbol (kNone for none).
struct SegmentBytes {
  std::uint32_t segment, region, symbol;
  std::uint64_t memory, file;
};
struct SweptTile {
  // The first binding of each kind and name that has bytes here, and its bytes; each once.
  std::vector<std::pair<std::uint32_t, std::uint64_t>> bindings;
  std::vector<SegmentBytes> segments;
  std::uint64_t free = 0;
  std::uint64_t overlapping = 0;
};

class Attributor {
 public:
  explicit Attributor(const Application& app) : app_(app) {
    const std::pair<const std::vector<Binding>*, Kind> lists[] = {
        {&app.inputs, kInput}, {&app.outputs, kOutput}, {&app.weights, kWeight}};
    // Bindings of one kind and name share their leaves: their slices count under the first.
    std::unordered_map<std::string_view, std::uint32_t> first_named[3];
    std::size_t slices = 0;
    for (const auto& [list, kind] : lists) {
      for (const Binding& binding : *list) slices += binding.slices.size();
    }
    slices_.reserve(slices);
    for (const auto& [list, kind] : lists) {
      for (const Binding& binding : *list) {
        const auto index =
            first_named[kind].try_emplace(binding.name, static_cast<std::uint32_t>(bindings_.size())).first->second;
        bindings_.push_back({kind, &binding});
        for (const RegionSlice& slice : binding.slices) {
          // Only the part in the window counts; a slice with none takes no byte and hides none.
          const std::uint64_t begin = std::max<std::uint64_t>(slice.tile_address, kWindowBegin);
          const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{slice.tile_address} + slice.size, kWindowEnd);
          if (begin >= end) continue;
          slices_.push_back({slice.tile, static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(end), index});
        }
      }
    }
    binding_names_.assign(bindings_.size(), kNone);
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
    symbol_addresses_.reserve(symbols_.size());
    for (const std::uint32_t symbol : symbols_) symbol_addresses_.push_back(app.debug_symbols[symbol].address);
    symbol_names_.assign(app.debug_symbols.size(), kNone);
    region_names_.assign(app.debug_regions.size(), kNone);
    std::vector<std::uint32_t> any_tile_regions;
    for (std::uint32_t i = 0; i < app.debug_regions.size(); ++i) {
      const DebugRegion& region = app.debug_regions[i];
      if (region.physical_tile == kAnyTile) {
        any_tile_regions.push_back(i);
      } else {
        tile_regions_[region.physical_tile].push_back(i);
      }
    }
    Sweep sweep;
    any_tile_pieces_ = region_pieces(std::move(any_tile_regions), sweep);
    for (std::string_view kind : kKindNames) kind_ids_.push_back(intern(kind));
    tensor_ = intern(kSizeTensor);
    free_ = intern(kSizeFree);
    no_region_ = intern(kSizeNoRegion);
    no_symbol_ = intern(kSizeNoSymbol);
    no_image_ = intern(kSizeNoTileImage);
  }

  SizeAttribution run(std::optional<std::uint32_t> only_tile) {
    std::vector<std::uint32_t> imaged;
    std::vector<const TileImage*> chosen;
    for (const TileImage& tile : app_.tiles) {
      imaged.push_back(tile.physical_tile);
      if (!only_tile || tile.physical_tile == *only_tile) chosen.push_back(&tile);
    }
    std::vector<SweptTile> swept(chosen.size());
    sweep_tiles(chosen, swept);
    std::size_t leaves = 1;
    for (const SweptTile& tile : swept) leaves += tile.bindings.size() + tile.segments.size() + 1;
    result_.leaves.reserve(leaves);
    for (std::size_t i = 0; i < chosen.size(); ++i) {
      name_tile(*chosen[i], swept[i]);
      swept[i] = {};
    }
    Sweep sweep;
    std::sort(imaged.begin(), imaged.end());
    // Slices on tiles without an image: their bytes in the window, each once, in one leaf.
    std::uint64_t unplaced = 0;
    for (std::size_t first = 0; first < slices_.size();) {
      const std::uint32_t tile = slices_[first].tile;
      std::size_t last = first;
      while (last < slices_.size() && slices_[last].tile == tile) ++last;
      if (!std::binary_search(imaged.begin(), imaged.end(), tile) && (!only_tile || *only_tile == tile)) {
        for (std::size_t i = first; i < last; ++i) sweep.add(slices_[i].begin, slices_[i].end, 0);
        sweep.run(1, [&](std::uint64_t begin, std::uint64_t end, std::uint32_t winner, std::uint64_t covering) {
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
  // Segment bytes of the tile being named, before those with equal names are summed.
  struct Bytes {
    std::uint32_t region, symbol, segment;
    std::uint64_t memory, file;
    auto key() const { return std::tie(region, symbol, segment); }
  };

  // Sweeps `tiles` into `swept`, side by side on a few threads when there is much to do. Each
  // thread takes the next few tiles and has buffers of its own; what it writes depends on the
  // tile alone.
  void sweep_tiles(const std::vector<const TileImage*>& tiles, std::vector<SweptTile>& swept) const {
    constexpr std::size_t kTilesATurn = 4;
    constexpr std::size_t kItemsForThreads = 1 << 16;  // below that a thread costs more than it saves
    constexpr unsigned kMostThreads = 8;
    const std::size_t turns = (tiles.size() + kTilesATurn - 1) / kTilesATurn;
    const unsigned threads =
        slices_.size() + tiles.size() < kItemsForThreads
            ? 1
            : static_cast<unsigned>(std::min<std::size_t>(
                  turns, std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, kMostThreads)));
    std::atomic<std::size_t> next{0};
    std::mutex failed;
    std::exception_ptr failure;
    const auto work = [&] {
      try {
        std::vector<std::uint32_t> slot(bindings_.size(), kNone);
        Sweep sweep;
        for (std::size_t first; (first = next.fetch_add(kTilesATurn)) < tiles.size();) {
          for (std::size_t i = first; i < std::min(first + kTilesATurn, tiles.size()); ++i) {
            swept[i] = sweep_tile(*tiles[i], slot, sweep);
          }
        }
      } catch (...) {
        const std::lock_guard lock(failed);
        if (!failure) failure = std::current_exception();
        next = tiles.size();
      }
    };
    {
      std::vector<std::jthread> helpers;
      for (unsigned t = 1; t < threads; ++t) {
        try {
          helpers.emplace_back(work);
        } catch (const std::system_error&) {
          break;  // fewer threads, the same result
        }
      }
      work();
    }
    if (failure) std::rethrow_exception(failure);
  }

  // Reads the package and nothing else, so tiles can be swept side by side. `slot` is by
  // binding, kNone throughout, and left so.
  SweptTile sweep_tile(const TileImage& tile, std::vector<std::uint32_t>& slot, Sweep& sweep) const {
    const auto by_tile = [](const PlacedSlice& s, std::uint32_t t) { return s.tile < t; };
    const auto first = std::lower_bound(slices_.begin(), slices_.end(), tile.physical_tile, by_tile);
    auto last = first;
    while (last != slices_.end() && last->tile == tile.physical_tile) ++last;
    const auto slice_count = static_cast<std::uint32_t>(last - first);
    // The tile's own regions are swept alone and laid over the every-tile pieces, swept once for
    // all tiles, only where segment bytes ask: a tile's work follows its own items.
    static constexpr Ranked kNoOwnRegion{kWindowBegin, kWindowEnd, kNone};
    std::vector<Ranked> own_pieces;
    const auto own = tile_regions_.find(tile.physical_tile);
    if (own != tile_regions_.end()) own_pieces = region_pieces(own->second, sweep);
    const std::span<const Ranked> own_regions =
        own != tile_regions_.end() ? std::span<const Ranked>(own_pieces) : std::span(&kNoOwnRegion, 1);
    // Ranks: the tile's slices in their order, then its segments in theirs.
    for (auto it = first; it != last; ++it) sweep.add(it->begin, it->end, static_cast<std::uint32_t>(it - first));
    for (std::uint32_t i = 0; i < tile.segments.size(); ++i) {
      const Segment& segment = tile.segments[i];
      sweep.add(segment.address, std::uint64_t{segment.address} + segment.memory_size, slice_count + i);
    }
    const auto ranks = static_cast<std::uint32_t>(slice_count + tile.segments.size());

    SweptTile swept;
    // The pieces holding `begin`, of both layers: the stretches run upwards.
    std::size_t own_at = 0, any_at = 0;
    sweep.run(ranks, [&](std::uint64_t begin, std::uint64_t end, std::uint32_t winner, std::uint64_t covering) {
      if (covering > 1) swept.overlapping += end - begin;
      if (winner == kNone) {
        swept.free += end - begin;
        return;
      }
      if (winner < slice_count) {
        const std::uint32_t binding = first[winner].binding;
        if (slot[binding] == kNone) {
          slot[binding] = static_cast<std::uint32_t>(swept.bindings.size());
          swept.bindings.push_back({binding, 0});
        }
        swept.bindings[slot[binding]].second += end - begin;
        return;
      }
      const std::uint32_t index = winner - slice_count;
      while (begin < end) {
        while (own_regions[own_at].end <= begin) ++own_at;
        any_at = piece_at(any_tile_pieces_, any_at, begin);
        const Ranked& mine = own_regions[own_at];
        const Ranked& every = any_tile_pieces_[any_at];
        const std::uint64_t stop = std::min({end, mine.end, every.end});
        segment_bytes(tile.segments[index], index, begin, stop, smaller_region(mine.rank, every.rank),
                      swept.segments);
        begin = stop;
      }
    });
    for (const auto& [binding, bytes] : swept.bindings) slot[binding] = kNone;
    return swept;
  }

  // The smaller of two regions (kNone: none), of equal sizes the first in package order.
  std::uint32_t smaller_region(std::uint32_t a, std::uint32_t b) const {
    if (a == kNone || b == kNone) return std::min(a, b);
    const std::uint64_t size_a = app_.debug_regions[a].size;
    const std::uint64_t size_b = app_.debug_regions[b].size;
    return size_a != size_b ? (size_a < size_b ? a : b) : std::min(a, b);
  }

  // The index of the piece holding `at`, looked for upwards from `from`, a piece at or below it:
  // by strides that double, so a jump over many pieces costs their logarithm.
  static std::size_t piece_at(const std::vector<Ranked>& pieces, std::size_t from, std::uint64_t at) {
    if (pieces[from].end > at) return from;
    std::size_t below = from;  // a piece ending at or below `at`
    std::size_t stride = 1;
    while (below + stride < pieces.size() && pieces[below + stride].end <= at) {
      below += stride;
      stride *= 2;
    }
    // The last piece ends with the window, above `at`.
    const auto last = pieces.begin() + static_cast<std::ptrdiff_t>(std::min(below + stride, pieces.size() - 1));
    return static_cast<std::size_t>(
        std::partition_point(pieces.begin() + static_cast<std::ptrdiff_t>(below) + 1, last + 1,
                             [&](const Ranked& piece) { return piece.end <= at; }) -
        pieces.begin());
  }

  // The window in consecutive pieces, each ranked by the index of the region that holds it (the
  // smallest of `candidates`, ties in package order), kNone where none does; neighbours of one
  // rank are one piece.
  std::vector<Ranked> region_pieces(std::vector<std::uint32_t> candidates, Sweep& sweep) const {
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::uint32_t a, std::uint32_t b) {
      return app_.debug_regions[a].size < app_.debug_regions[b].size;
    });
    for (std::uint32_t rank = 0; rank < candidates.size(); ++rank) {
      const DebugRegion& r = app_.debug_regions[candidates[rank]];
      sweep.add(r.address, std::uint64_t{r.address} + r.size, rank);
    }
    std::vector<Ranked> pieces;
    sweep.run(static_cast<std::uint32_t>(candidates.size()),
              [&](std::uint64_t begin, std::uint64_t end, std::uint32_t winner, std::uint64_t) {
            const std::uint32_t region = winner == kNone ? kNone : candidates[winner];
            if (!pieces.empty() && pieces.back().rank == region) {
              pieces.back().end = end;
            } else {
              pieces.push_back({begin, end, region});
            }
          });
    return pieces;
  }

  // Bytes [begin, end) of segment `index`, all in one region piece, split where symbols begin.
  void segment_bytes(const Segment& segment, std::uint32_t index, std::uint64_t begin, std::uint64_t end,
                     std::uint32_t region, std::vector<SegmentBytes>& out) const {
    const std::uint64_t data_end = std::uint64_t{segment.address} + segment.data.size();
    // The first symbol above `begin`; the one before it, if any, names `begin`.
    auto next = std::upper_bound(symbol_addresses_.begin(), symbol_addresses_.end(), begin);
    while (begin < end) {
      const std::uint64_t stop = next == symbol_addresses_.end() ? end : std::min<std::uint64_t>(end, *next);
      std::uint32_t symbol = kNone;
      if (next != symbol_addresses_.begin() && *std::prev(next) >= segment.address) {
        symbol = symbols_[static_cast<std::size_t>(std::prev(next) - symbol_addresses_.begin())];
      }
      const std::uint64_t stored = data_end > begin ? std::min(stop, data_end) - begin : 0;
      out.push_back({index, region, symbol, stop - begin, stored});
      begin = stop;
      if (next != symbol_addresses_.end() && *next == begin) ++next;
    }
  }

  // Gives the tile's bytes their names and sums the ones that share every name into leaves.
  void name_tile(const TileImage& tile, const SweptTile& swept) {
    // Slice bytes are one per kind and name already.
    for (const auto& [binding, memory] : swept.bindings) {
      result_.leaves.push_back({tile.physical_tile, kind_ids_[bindings_[binding].kind], name_of(binding), tensor_,
                                tensor_, tensor_, memory, 0});
    }
    std::vector<Bytes> bytes;
    bytes.reserve(swept.segments.size());
    segment_names_.assign(tile.segments.size(), kNone);
    for (const SegmentBytes& s : swept.segments) {
      const std::uint32_t region = cached_name(region_names_, s.region, no_region_, [&] {
        return std::string_view(app_.debug_regions[s.region].name);
      });
      const std::uint32_t symbol = cached_name(symbol_names_, s.symbol, no_symbol_, [&] {
        return std::string_view(app_.debug_symbols[s.symbol].name);
      });
      std::uint32_t& segment = segment_names_[s.segment];
      if (segment == kNone) {
        segment = intern("tile " + std::to_string(tile.physical_tile) + " segment " + std::to_string(s.segment));
      }
      bytes.push_back({region, symbol, segment, s.memory, s.file});
    }
    std::sort(bytes.begin(), bytes.end(), [](const Bytes& a, const Bytes& b) { return a.key() < b.key(); });
    for (std::size_t i = 0; i < bytes.size();) {
      SizeLeaf leaf{tile.physical_tile, kind_ids_[kSegment], bytes[i].region, bytes[i].region, bytes[i].symbol,
                    bytes[i].segment, 0, 0};
      std::size_t j = i;
      for (; j < bytes.size() && bytes[j].key() == bytes[i].key(); ++j) {
        leaf.memory_bytes += bytes[j].memory;
        leaf.file_bytes += bytes[j].file;
      }
      result_.leaves.push_back(leaf);
      i = j;
    }
    if (swept.free > 0) {
      result_.leaves.push_back({tile.physical_tile, kind_ids_[kFree], free_, free_, free_, free_, swept.free, 0});
    }
    result_.overlapping_bytes += swept.overlapping;
    result_.tiles.push_back({tile.physical_tile, kTileMemorySize - swept.free, swept.free});
  }

  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };

  std::uint32_t intern(std::string_view name) {
    if (const auto found = ids_.find(name); found != ids_.end()) return found->second;
    const auto id = static_cast<std::uint32_t>(result_.names.size());
    result_.names.emplace_back(name);
    ids_.emplace(result_.names.back(), id);
    return id;
  }

  // The name of item `index` (kNone: `none`), interned once per item.
  template <typename Name>
  std::uint32_t cached_name(std::vector<std::uint32_t>& cache, std::uint32_t index, std::uint32_t none,
                            const Name& name) {
    if (index == kNone) return none;
    std::uint32_t& id = cache[index];
    if (id == kNone) id = intern(name());
    return id;
  }

  std::uint32_t name_of(std::uint32_t binding) {
    return cached_name(binding_names_, binding, kNone,
                       [&] { return std::string_view(bindings_[binding].binding->name); });
  }

  const Application& app_;
  std::vector<BoundBinding> bindings_;
  std::vector<PlacedSlice> slices_;  // sorted by tile
  std::vector<std::uint32_t> symbols_;  // by address, the first at each
  std::vector<std::uint32_t> symbol_addresses_;  // of symbols_, side by side
  std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> tile_regions_;
  std::vector<Ranked> any_tile_pieces_;  // of the regions of every tile
  std::unordered_map<std::string, std::uint32_t, NameHash, std::equal_to<>> ids_;
  std::vector<std::uint32_t> binding_names_;  // by binding, kNone until needed
  std::vector<std::uint32_t> symbol_names_;   // by symbol, so
  std::vector<std::uint32_t> region_names_;   // by region, so
  std::vector<std::uint32_t> segment_names_;  // of the tile being named, so
  std::vector<std::uint32_t> kind_ids_;
  std::uint32_t tensor_ = 0, free_ = 0, no_region_ = 0, no_symbol_ = 0, no_image_ = 0;
  SizeAttribution result_;
};

}  // namespace

SizeAttribution attribute_size(const Application& app, std::optional<std::uint32_t> only_tile) {
  return Attributor(app).run(only_tile);
}

}  // namespace kiv_package

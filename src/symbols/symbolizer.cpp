// Address symbolization. Symbols: one sorted array of distinct addresses, cut into buckets of
// equal address width so a look-up jumps to its bucket and searches only inside it; where a
// symbol ends on a tile comes from that tile's segments, cut into pieces that each know the end
// of the segment holding them, searched by address. Regions: one
// centred interval tree per tile and one for the regions of every tile, all laid out flat in
// shared arrays; a look-up walks one root-to-leaf path of each of the two trees it needs and
// reports the regions met on the way, then orders them innermost first.

#include "kiv_package/symbolizer.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <span>
#include <utility>

namespace kiv_package {

namespace {

constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// A region as an inclusive address range. Addresses are 32-bit, so a hand-made region that
// runs past the top is cut there: it contains every address from its start upwards.
struct Span {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint32_t size = 0;    // the region's own, which orders hits
  std::uint32_t region = 0;  // index into the package's region list
};

// Every region of a node contains `center`. The node's regions are kept twice: by ascending
// start, for addresses below the centre (a region contains such an address exactly when it
// starts at or before it), and by descending end, for addresses above it.
//
// A handful of regions is cheaper to scan than to split, so small groups become leaves: one
// contiguous run of regions checked one by one, at most kLeafRegions of them.
constexpr std::size_t kLeafRegions = 8;

struct Node {
  bool leaf = false;
  std::uint32_t center = 0;
  std::uint32_t left = kNone;   // regions ending before the centre
  std::uint32_t right = kNone;  // regions starting after the centre
  std::uint32_t begin = 0;      // the node's regions in `by_first` and `by_last`
  std::uint32_t end = 0;
};

// Gathers the hits of one look-up on the stack, with what ordering them needs, so the region
// records themselves are never read and the result is allocated once at its exact size, or not
// at all when nothing contains the address. Only a look-up inside more than kOnStack regions
// also grows a scratch vector.
class HitCollector {
 public:
  void add(const Span& span, std::uint32_t address) {
    const Found found{span.size, span.region, address - span.first};
    if (count_ < kOnStack) {
      on_stack_[count_++] = found;
      return;
    }
    if (spilled_.empty()) spilled_.assign(on_stack_, on_stack_ + kOnStack);
    spilled_.push_back(found);
  }

  std::vector<RegionHit> innermost_first(const DebugRegion* regions) {
    std::span<Found> found(on_stack_, count_);
    if (!spilled_.empty()) {
      std::sort(spilled_.begin(), spilled_.end());
      found = spilled_;
    } else {
      // Insertion sort: a look-up finds a handful of regions, often already in order.
      for (std::size_t i = 1; i < count_; ++i) {
        const Found hit = on_stack_[i];
        std::size_t j = i;
        for (; j > 0 && hit < on_stack_[j - 1]; --j) on_stack_[j] = on_stack_[j - 1];
        on_stack_[j] = hit;
      }
    }
    std::vector<RegionHit> hits;
    if (found.empty()) return hits;
    hits.reserve(found.size());
    for (const Found& f : found) hits.push_back({regions + f.region, f.offset});
    return hits;
  }

 private:
  // Innermost (smallest size) first, ties in package order (the region's index).
  struct Found {
    std::uint32_t size;
    std::uint32_t region;
    std::uint32_t offset;
    friend auto operator<=>(const Found&, const Found&) = default;
  };
  static constexpr std::size_t kOnStack = 32;
  Found on_stack_[kOnStack];  // left uninitialised: only the first `count_` are read
  std::size_t count_ = 0;
  std::vector<Found> spilled_;
};

}  // namespace

// Internal to this file: hidden even in the shared library, although the class it belongs to is
// exported.
struct __attribute__((visibility("hidden"))) Symbolizer::Index {
  // Distinct symbol addresses, ascending, each with the first symbol in package order there.
  struct SymbolSlot {
    std::uint32_t address;
    std::uint32_t symbol;
  };
  std::vector<SymbolSlot> symbol_slots;
  // Bucket b holds the slots whose address - lowest address, shifted right by `bucket_shift`,
  // is b; `bucket_starts[b]` is the first of them and `bucket_starts[b + 1]` one past the last.
  // With about one bucket per symbol, a look-up searches one or two slots in the usual case and
  // never more than log2(n) steps.
  std::vector<std::uint32_t> bucket_starts;
  std::uint32_t bucket_shift = 0;

  // A tile's addresses held by a segment, cut into pieces [first, stop) that each lie in one
  // first-in-package-order segment, whose end is `segment_end`. Ends are exclusive and 32-bit.
  struct Piece {
    std::uint32_t first;
    std::uint32_t stop;
    std::uint32_t segment_end;
  };
  std::vector<Piece> pieces;
  // Tile numbers with segments, ascending; tile i's pieces are pieces[piece_starts[i]] up to
  // pieces[piece_starts[i + 1]], ascending.
  std::vector<std::uint32_t> segment_tiles;
  std::vector<std::uint32_t> piece_starts;
  // When tile numbers are dense enough: entry t is where the pieces of the first tile numbered t
  // or above begin, so tile t's are those up to entry t + 1 (none for a tile without segments).
  std::vector<std::uint32_t> pieces_from_tile;

  std::vector<Node> nodes;
  std::vector<Span> by_first;
  std::vector<Span> by_last;
  // Tile numbers with regions, ascending, and the root of each one's tree.
  std::vector<std::uint32_t> tiles;
  std::vector<std::uint32_t> tile_roots;
  // The roots by tile number, when tile numbers are dense enough for a table to be small.
  std::vector<std::uint32_t> root_by_tile;
  std::uint32_t any_tile_root = kNone;

  void index_symbols(const std::vector<DebugSymbol>& symbols);
  std::optional<std::uint32_t> slot_at(std::uint32_t address) const;
  void index_segments(std::span<const TileImage> tiles);
  // The end of the first segment of `tile` in package order that holds `address`.
  std::optional<std::uint32_t> segment_end_at(std::uint32_t tile, std::uint32_t address) const;
  void index_regions(const std::vector<DebugRegion>& regions);
  // Builds the tree of `spans` (sorted by start) and returns its root.
  std::uint32_t build(std::span<const Span> spans);
  void collect(std::uint32_t root, std::uint32_t address, HitCollector& hits) const;
  std::uint32_t root_of(std::uint32_t tile) const;
};

void Symbolizer::Index::index_symbols(const std::vector<DebugSymbol>& symbols) {
  std::vector<std::uint32_t> order(symbols.size());
  for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  // Stable, so the first symbol in package order leads among those at one address.
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return symbols[a].address < symbols[b].address;
  });
  for (std::uint32_t i : order) {
    const std::uint32_t address = symbols[i].address;
    if (!symbol_slots.empty() && symbol_slots.back().address == address) continue;
    symbol_slots.push_back({address, i});
  }
  if (symbol_slots.empty()) return;

  const std::uint32_t lowest = symbol_slots.front().address;
  const std::uint64_t span = std::uint64_t{symbol_slots.back().address} - lowest;
  while ((span >> bucket_shift) >= symbol_slots.size()) ++bucket_shift;
  const std::size_t buckets = static_cast<std::size_t>(span >> bucket_shift) + 1;
  bucket_starts.assign(buckets + 1, 0);
  for (const SymbolSlot& slot : symbol_slots) ++bucket_starts[((slot.address - lowest) >> bucket_shift) + 1];
  for (std::size_t b = 1; b <= buckets; ++b) bucket_starts[b] += bucket_starts[b - 1];
}

std::optional<std::uint32_t> Symbolizer::Index::slot_at(std::uint32_t address) const {
  if (symbol_slots.empty() || address < symbol_slots.front().address) return std::nullopt;
  const std::uint64_t bucket = std::min<std::uint64_t>(
      (address - symbol_slots.front().address) >> bucket_shift, bucket_starts.size() - 2);
  // Every slot before the bucket lies below `address`, so the answer is the last slot of the
  // bucket at or below it, or else the slot just before the bucket.
  const std::uint32_t first = bucket_starts[bucket];
  std::size_t n = bucket_starts[bucket + 1] - first;
  if (n == 0 || symbol_slots[first].address > address) return first - 1;
  // Branch-free: the loop runs log2(n) times whatever the data, the choice a conditional move.
  const SymbolSlot* base = symbol_slots.data() + first;
  while (n > 1) {
    const std::size_t half = n / 2;
    base = base[half].address <= address ? base + half : base;
    n -= half;
  }
  return static_cast<std::uint32_t>(base - symbol_slots.data());
}

void Symbolizer::Index::index_segments(std::span<const TileImage> tiles) {
  struct Held {
    std::uint32_t tile;
    std::uint32_t order;  // package order across every image of the tile
    std::uint32_t first;
    std::uint32_t end;
  };
  std::vector<Held> held;
  std::uint32_t order = 0;
  for (const TileImage& image : tiles) {
    for (const Segment& segment : image.segments) {
      const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t{segment.address} + segment.memory_size,
                                                        std::numeric_limits<std::uint32_t>::max());
      if (end > segment.address) {
        held.push_back({image.physical_tile, order, segment.address, static_cast<std::uint32_t>(end)});
      }
      ++order;
    }
  }
  std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) {
    return std::pair(a.tile, a.first) < std::pair(b.tile, b.first);
  });
  std::vector<std::uint32_t> cuts;
  std::map<std::uint32_t, std::uint32_t> active;  // order -> end, of the segments begun so far
  for (std::size_t begin = 0; begin < held.size();) {
    const std::uint32_t tile = held[begin].tile;
    std::size_t end = begin;
    cuts.clear();
    for (; end < held.size() && held[end].tile == tile; ++end) {
      cuts.push_back(held[end].first);
      cuts.push_back(held[end].end);
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    segment_tiles.push_back(tile);
    piece_starts.push_back(static_cast<std::uint32_t>(pieces.size()));
    active.clear();
    std::size_t next = begin;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      const std::uint32_t at = cuts[i];
      for (; next < end && held[next].first <= at; ++next) active.emplace(held[next].order, held[next].end);
      // Segments that ended are dropped once they would lead; the first that still holds `at` leads.
      while (!active.empty() && active.begin()->second <= at) active.erase(active.begin());
      if (active.empty()) continue;
      const std::uint32_t segment_end = active.begin()->second;
      if (pieces.size() > piece_starts.back() && pieces.back().stop == at &&
          pieces.back().segment_end == segment_end) {
        pieces.back().stop = cuts[i + 1];
      } else {
        pieces.push_back({at, cuts[i + 1], segment_end});
      }
    }
    begin = end;
  }
  piece_starts.push_back(static_cast<std::uint32_t>(pieces.size()));
  if (!segment_tiles.empty() && segment_tiles.back() <= 4 * segment_tiles.size() + 4096) {
    pieces_from_tile.resize(std::size_t{segment_tiles.back()} + 2);
    std::size_t i = 0;
    for (std::size_t t = 0; t < pieces_from_tile.size(); ++t) {
      for (; i < segment_tiles.size() && segment_tiles[i] < t; ++i) {}
      pieces_from_tile[t] = piece_starts[i];
    }
  }
}

std::optional<std::uint32_t> Symbolizer::Index::segment_end_at(std::uint32_t tile, std::uint32_t address) const {
  std::size_t begin = 0;
  std::size_t n = 0;
  if (!pieces_from_tile.empty()) {
    if (tile + std::size_t{1} >= pieces_from_tile.size()) return std::nullopt;
    begin = pieces_from_tile[tile];
    n = pieces_from_tile[tile + 1] - begin;
  } else {
    const auto it = std::lower_bound(segment_tiles.begin(), segment_tiles.end(), tile);
    if (it == segment_tiles.end() || *it != tile) return std::nullopt;
    const auto t = static_cast<std::size_t>(it - segment_tiles.begin());
    begin = piece_starts[t];
    n = piece_starts[t + 1] - begin;
  }
  if (n == 0 || pieces[begin].first > address) return std::nullopt;
  // The last piece starting at or below `address`, branch-free as in slot_at.
  const Piece* base = pieces.data() + begin;
  while (n > 1) {
    const std::size_t half = n / 2;
    base = base[half].first <= address ? base + half : base;
    n -= half;
  }
  if (base->stop <= address) return std::nullopt;
  return base->segment_end;
}

std::uint32_t Symbolizer::Index::build(std::span<const Span> spans) {
  if (spans.empty()) return kNone;
  if (spans.size() <= kLeafRegions) {
    const auto begin = static_cast<std::uint32_t>(by_first.size());
    by_first.insert(by_first.end(), spans.begin(), spans.end());
    by_last.insert(by_last.end(), spans.begin(), spans.end());
    nodes.push_back(
        {.leaf = true, .begin = begin, .end = static_cast<std::uint32_t>(by_first.size())});
    return static_cast<std::uint32_t>(nodes.size() - 1);
  }
  // The median start as the centre leaves fewer than half of the regions on either side, so the
  // tree is at most about log2(n) deep whatever the regions look like.
  const std::uint32_t center = spans[spans.size() / 2].first;
  std::vector<Span> left;
  std::vector<Span> right;
  const auto node_begin = static_cast<std::uint32_t>(by_first.size());
  for (const Span& s : spans) {
    if (s.last < center) {
      left.push_back(s);
    } else if (s.first > center) {
      right.push_back(s);
    } else {
      by_first.push_back(s);
    }
  }
  const auto node_end = static_cast<std::uint32_t>(by_first.size());
  by_last.insert(by_last.end(), by_first.begin() + node_begin, by_first.end());
  std::sort(by_last.begin() + node_begin, by_last.end(),
            [](const Span& a, const Span& b) { return a.last > b.last; });

  const auto index = static_cast<std::uint32_t>(nodes.size());
  nodes.push_back({.center = center, .begin = node_begin, .end = node_end});
  const std::uint32_t left_root = build(left);
  const std::uint32_t right_root = build(right);
  nodes[index].left = left_root;
  nodes[index].right = right_root;
  return index;
}

void Symbolizer::Index::index_regions(const std::vector<DebugRegion>& regions) {
  std::vector<std::pair<std::uint32_t, Span>> spans;  // tile, span
  spans.reserve(regions.size());
  for (std::uint32_t i = 0; i < regions.size(); ++i) {
    const DebugRegion& r = regions[i];
    if (r.size == 0) continue;  // contains no address
    const std::uint64_t last = std::uint64_t{r.address} + r.size - 1;
    const std::uint64_t top = std::numeric_limits<std::uint32_t>::max();
    spans.push_back({r.physical_tile, {r.address, static_cast<std::uint32_t>(std::min(last, top)), r.size, i}});
  }
  std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
    return std::pair(a.first, a.second.first) < std::pair(b.first, b.second.first);
  });
  by_first.reserve(spans.size());
  by_last.reserve(spans.size());
  std::vector<Span> group;
  for (std::size_t begin = 0; begin < spans.size();) {
    const std::uint32_t tile = spans[begin].first;
    group.clear();
    std::size_t end = begin;
    for (; end < spans.size() && spans[end].first == tile; ++end) group.push_back(spans[end].second);
    const std::uint32_t root = build(group);
    if (tile == kAnyTile) {
      any_tile_root = root;
    } else {
      tiles.push_back(tile);
      tile_roots.push_back(root);
    }
    begin = end;
  }
  if (!tiles.empty() && tiles.back() <= 4 * tiles.size() + 4096) {
    root_by_tile.assign(std::size_t{tiles.back()} + 1, kNone);
    for (std::size_t i = 0; i < tiles.size(); ++i) root_by_tile[tiles[i]] = tile_roots[i];
  }
}

std::uint32_t Symbolizer::Index::root_of(std::uint32_t tile) const {
  if (!root_by_tile.empty()) return tile < root_by_tile.size() ? root_by_tile[tile] : kNone;
  const auto it = std::lower_bound(tiles.begin(), tiles.end(), tile);
  if (it == tiles.end() || *it != tile) return kNone;
  return tile_roots[static_cast<std::size_t>(it - tiles.begin())];
}

void Symbolizer::Index::collect(std::uint32_t node, std::uint32_t address,
                                HitCollector& hits) const {
  const auto hit = [&](const Span& s) { hits.add(s, address); };
  while (node != kNone) {
    const Node& n = nodes[node];
    if (n.leaf) {
      for (std::uint32_t i = n.begin; i < n.end && by_first[i].first <= address; ++i) {
        if (by_first[i].last >= address) hit(by_first[i]);
      }
      break;
    }
    if (address < n.center) {
      for (std::uint32_t i = n.begin; i < n.end && by_first[i].first <= address; ++i) {
        hit(by_first[i]);
      }
      node = n.left;
    } else {
      for (std::uint32_t i = n.begin; i < n.end && by_last[i].last >= address; ++i) {
        hit(by_last[i]);
      }
      if (address == n.center) break;  // nothing on either side contains the centre
      node = n.right;
    }
  }
}

Symbolizer::Symbolizer(const Application& app)
    : Symbolizer(app.debug_symbols, app.debug_regions, app.tiles) {}

Symbolizer::Symbolizer(std::vector<DebugSymbol> symbols, std::vector<DebugRegion> regions,
                       std::span<const TileImage> tiles)
    : symbols_(std::move(symbols)), regions_(std::move(regions)) {
  auto index = std::make_shared<Index>();
  index->index_symbols(symbols_);
  index->index_segments(tiles);
  index->index_regions(regions_);
  index_ = std::move(index);
}

std::optional<SymbolHit> Symbolizer::symbol_at(std::uint32_t physical_tile, std::uint32_t address) const {
  if (!index_) return std::nullopt;
  const auto slot = index_->slot_at(address);
  if (!slot) return std::nullopt;
  // The slot holds the symbol's address, so the symbol record itself is not read.
  const auto& slots = index_->symbol_slots;
  const Index::SymbolSlot& found = slots[*slot];
  const auto segment_end = index_->segment_end_at(physical_tile, found.address);
  if (!segment_end) return std::nullopt;
  const std::uint32_t end =
      *slot + 1 < slots.size() ? std::min(*segment_end, slots[*slot + 1].address) : *segment_end;
  if (address >= end) return std::nullopt;
  return SymbolHit{symbols_.data() + found.symbol, address - found.address, end - found.address};
}

std::vector<RegionHit> Symbolizer::regions_at(std::uint32_t physical_tile, std::uint32_t address) const {
  if (!index_) return {};
  HitCollector hits;
  if (physical_tile != kAnyTile) index_->collect(index_->root_of(physical_tile), address, hits);
  index_->collect(index_->any_tile_root, address, hits);
  return hits.innermost_first(regions_.data());
}

Location Symbolizer::locate(std::uint32_t physical_tile, std::uint32_t address) const {
  return Location{symbol_at(physical_tile, address), regions_at(physical_tile, address)};
}

const std::vector<DebugSymbol>& Symbolizer::symbols() const { return symbols_; }
const std::vector<DebugRegion>& Symbolizer::regions() const { return regions_; }

}  // namespace kiv_package

// Address symbolization. Symbols: one sorted array of distinct addresses, searched without
// branches. Regions: one centred interval tree per tile and one for the regions of every tile,
// all laid out flat in shared arrays; a look-up walks one root-to-leaf path of each of the two
// trees it needs and reports the regions met on the way, then orders them innermost first.

#include "kiv_package/symbolizer.hpp"

#include <algorithm>
#include <functional>
#include <limits>
#include <span>
#include <utility>

namespace kiv_package {

namespace {

constexpr std::uint32_t kAnyTile = 0xFFFFFFFF;
constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

// A region as an inclusive address range. Addresses are 32-bit, so a hand-made region that
// runs past the top is cut there: it contains every address from its start upwards.
struct Span {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
  std::uint32_t region = 0;  // index into the package's region list
};

// Every region of a node contains `center`. The node's regions are kept twice: by ascending
// start, for addresses below the centre (a region contains such an address exactly when it
// starts at or before it), and by descending end, for addresses above it.
struct Node {
  std::uint32_t center = 0;
  std::uint32_t left = kNone;   // regions ending before the centre
  std::uint32_t right = kNone;  // regions starting after the centre
  std::uint32_t begin = 0;      // the node's regions in `by_first` and `by_last`
  std::uint32_t end = 0;
};

}  // namespace

struct Symbolizer::Index {
  // Distinct symbol addresses, ascending, and for each the first symbol in package order there.
  std::vector<std::uint32_t> symbol_addresses;
  std::vector<std::uint32_t> symbol_at_address;

  std::vector<Node> nodes;
  std::vector<Span> by_first;
  std::vector<Span> by_last;
  // Tile numbers with regions, ascending, and the root of each one's tree.
  std::vector<std::uint32_t> tiles;
  std::vector<std::uint32_t> tile_roots;
  std::uint32_t any_tile_root = kNone;

  void index_symbols(const std::vector<DebugSymbol>& symbols);
  void index_regions(const std::vector<DebugRegion>& regions);
  // Builds the tree of `spans` (sorted by start) and returns its root.
  std::uint32_t build(std::span<const Span> spans);
  void collect(std::uint32_t root, std::uint32_t address, const std::vector<DebugRegion>& regions,
               std::vector<RegionHit>& hits) const;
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
    if (!symbol_addresses.empty() && symbol_addresses.back() == address) continue;
    symbol_addresses.push_back(address);
    symbol_at_address.push_back(i);
  }
}

std::uint32_t Symbolizer::Index::build(std::span<const Span> spans) {
  if (spans.empty()) return kNone;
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
    spans.push_back({r.physical_tile,
                     {r.address, static_cast<std::uint32_t>(std::min<std::uint64_t>(last, kAnyTile)),
                      i}});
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
}

std::uint32_t Symbolizer::Index::root_of(std::uint32_t tile) const {
  const auto it = std::lower_bound(tiles.begin(), tiles.end(), tile);
  if (it == tiles.end() || *it != tile) return kNone;
  return tile_roots[static_cast<std::size_t>(it - tiles.begin())];
}

void Symbolizer::Index::collect(std::uint32_t node, std::uint32_t address,
                                const std::vector<DebugRegion>& regions,
                                std::vector<RegionHit>& hits) const {
  const auto hit = [&](const Span& s) {
    const DebugRegion& region = regions[s.region];
    hits.push_back({&region, address - region.address});
  };
  while (node != kNone) {
    const Node& n = nodes[node];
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
    : Symbolizer(app.debug_symbols, app.debug_regions) {}

Symbolizer::Symbolizer(std::vector<DebugSymbol> symbols, std::vector<DebugRegion> regions)
    : symbols_(std::move(symbols)), regions_(std::move(regions)) {
  auto index = std::make_shared<Index>();
  index->index_symbols(symbols_);
  index->index_regions(regions_);
  index_ = std::move(index);
}

std::optional<SymbolHit> Symbolizer::symbol_at(std::uint32_t address) const {
  if (!index_ || index_->symbol_addresses.empty()) return std::nullopt;
  const std::vector<std::uint32_t>& addresses = index_->symbol_addresses;
  // Branch-free search for the last address at or below `address`: the loop runs
  // log2(n) times whatever the data, and the compiler turns the choice into a conditional move.
  const std::uint32_t* base = addresses.data();
  std::size_t n = addresses.size();
  while (n > 1) {
    const std::size_t half = n / 2;
    base = base[half] <= address ? base + half : base;
    n -= half;
  }
  if (*base > address) return std::nullopt;  // every symbol lies above
  const std::size_t slot = static_cast<std::size_t>(base - addresses.data());
  const DebugSymbol& symbol = symbols_[index_->symbol_at_address[slot]];
  return SymbolHit{&symbol, address - symbol.address};
}

std::vector<RegionHit> Symbolizer::regions_at(std::uint32_t tile, std::uint32_t address) const {
  std::vector<RegionHit> hits;
  if (!index_) return hits;
  if (tile != kAnyTile) index_->collect(index_->root_of(tile), address, regions_, hits);
  index_->collect(index_->any_tile_root, address, regions_, hits);
  // Regions lie in `regions_` in package order, so their addresses break size ties in it.
  std::sort(hits.begin(), hits.end(), [](const RegionHit& a, const RegionHit& b) {
    if (a.region->size != b.region->size) return a.region->size < b.region->size;
    return std::less<>{}(a.region, b.region);
  });
  return hits;
}

Location Symbolizer::locate(std::uint32_t tile, std::uint32_t address) const {
  return Location{symbol_at(address), regions_at(tile, address)};
}

const std::vector<DebugSymbol>& Symbolizer::symbols() const { return symbols_; }
const std::vector<DebugRegion>& Symbolizer::regions() const { return regions_; }

}  // namespace kiv_package

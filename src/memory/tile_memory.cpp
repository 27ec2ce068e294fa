// Per-tile memory figures in one pass over the tiles and one over the binding slices.

#include "kiv_package/tile_memory.hpp"

#include <algorithm>
#include <unordered_map>

#include "core/checked_sums.hpp"

namespace kiv_package {

std::vector<TileMemoryUse> tile_memory_use(const Application& app) {
  std::vector<TileMemoryUse> uses;
  uses.reserve(app.tiles.size());
  std::unordered_map<std::uint32_t, std::size_t> index_of;
  index_of.reserve(app.tiles.size());
  for (const TileImage& tile : app.tiles) {
    TileMemoryUse use{.physical_tile = tile.physical_tile};
    for (const Segment& segment : tile.segments) {
      use.reserved_bytes += segment.memory_size;
      use.initialised_bytes += segment.data.size();
    }
    index_of.emplace(tile.physical_tile, uses.size());
    uses.push_back(use);
  }
  // What each tile's segments and slices cover, merged per tile after one sort.
  struct Covered {
    std::size_t use = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;  // exclusive
  };
  std::vector<Covered> covered;
  for (std::size_t t = 0; t < app.tiles.size(); ++t) {
    const std::size_t use = t;  // one entry per image, in package order
    for (const Segment& segment : app.tiles[t].segments) {
      if (segment.memory_size == 0) continue;
      covered.push_back({use, segment.address, std::uint64_t{segment.address} + segment.memory_size});
    }
  }
  for (const auto* list : {&app.inputs, &app.outputs, &app.weights}) {
    for (const Binding& binding : *list) {
      for (const RegionSlice& slice : binding.slices) {
        const auto found = index_of.find(slice.tile);
        if (found == index_of.end()) continue;
        std::uint64_t& bytes = uses[found->second].binding_bytes;
        bytes = detail::saturating_add(bytes, slice.size);
        if (slice.size == 0) continue;
        // Tile addresses are 32-bit: what passes 2^32 is no tile memory (and its own finding).
        constexpr std::uint64_t kAddressSpace = std::uint64_t{1} << 32;
        covered.push_back({found->second, slice.tile_address,
                           std::min(detail::saturating_add(slice.tile_address, slice.size), kAddressSpace)});
      }
    }
  }
  std::sort(covered.begin(), covered.end(), [](const Covered& a, const Covered& b) {
    return a.use != b.use ? a.use < b.use : a.start < b.start;
  });
  for (std::size_t i = 0; i < covered.size();) {
    // One run of ranges that touch or overlap, on one tile.
    const Covered& run = covered[i];
    std::uint64_t end = run.end;
    std::size_t j = i + 1;
    for (; j < covered.size() && covered[j].use == run.use && covered[j].start <= end; ++j) {
      end = std::max(end, covered[j].end);
    }
    std::uint64_t& used = uses[run.use].used_bytes;
    used = detail::saturating_add(used, end - run.start);
    i = j;
  }
  return uses;
}

std::uint64_t binding_tile_count(const Binding& binding) {
  std::vector<std::uint32_t> tiles;
  tiles.reserve(binding.slices.size());
  for (const RegionSlice& slice : binding.slices) tiles.push_back(slice.tile);
  std::sort(tiles.begin(), tiles.end());
  return static_cast<std::uint64_t>(std::unique(tiles.begin(), tiles.end()) - tiles.begin());
}

}  // namespace kiv_package

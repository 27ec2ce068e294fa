// Per-tile memory figures in one pass over the tiles and one over the binding slices.

#include "kiv_package/tile_memory.hpp"

#include <algorithm>
#include <unordered_map>

#include "ops/saturating_add.hpp"

namespace kiv_package {

// Sums per tile what segments reserve, what data they carry and what binding slices take up, with
// results in the order of `app.tiles`, and separately counts the distinct tiles of one binding.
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
    // Stores the index the entry is about to get, so it must run before the push.
    index_of.emplace(tile.physical_tile, uses.size());
    uses.push_back(use);
  }
  for (const auto* list : {&app.inputs, &app.outputs, &app.weights}) {
    for (const Binding& binding : *list) {
      for (const RegionSlice& slice : binding.slices) {
        const auto found = index_of.find(slice.tile);
        // Slices on a tile without an image have no entry to be added to and are left out.
        if (found == index_of.end()) continue;
        std::uint64_t& bytes = uses[found->second].binding_bytes;
        bytes = ops::saturating_add(bytes, slice.size);
      }
    }
  }
  return uses;
}

std::uint64_t binding_tile_count(const Binding& binding) {
  std::vector<std::uint32_t> tiles;
  tiles.reserve(binding.slices.size());
  for (const RegionSlice& slice : binding.slices) tiles.push_back(slice.tile);
  std::sort(tiles.begin(), tiles.end());
  // `unique` drops only adjacent repeats, hence the sort: tiles 5, 2, 5 become 2, 5, 5 and count
  // as 2.
  return static_cast<std::uint64_t>(std::unique(tiles.begin(), tiles.end()) - tiles.begin());
}

}  // namespace kiv_package

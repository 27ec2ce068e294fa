// Tile presence and tile images: unique tile numbers, segments inside the tile memory window
// and no larger than their memory size, no two segments of one tile overlapping.

#include <algorithm>
#include <utility>

#include "validate/validation.hpp"

namespace kiv_package::validation {

namespace {

using Range = std::pair<std::uint32_t, std::uint32_t>;  // start, end (exclusive)

Result check_segments(const TileImage& tile) {
  for (const Segment& segment : tile.segments) {
    if (segment.memory_size > UINT32_MAX - segment.address) return fail("segment address overflow");
    const std::uint32_t end = segment.address + segment.memory_size;
    // The data length stays full width: a huge buffer must not pass by truncation.
    if (segment.address < kTileMemoryBase || end > kTileMemoryEnd ||
        segment.data.size() > segment.memory_size) {
      return fail(
          "invalid segment on tile {}: address=0x{:x} end=0x{:x} memory_size={} data_size={}",
          {tile.physical_tile, segment.address, end, segment.memory_size,
           std::uint64_t{segment.data.size()}});
    }
  }
  return {};
}

// Sorted by start, any overlap shows up between neighbours, so one sort and one pass replace
// comparing every pair. `ranges` is scratch space kept across tiles so it is allocated once.
Result check_overlap(const TileImage& tile, std::vector<Range>& ranges) {
  ranges.clear();
  for (const Segment& segment : tile.segments) {
    // An empty segment occupies no byte, so it cannot collide with anything.
    if (segment.memory_size != 0) {
      ranges.emplace_back(segment.address, segment.address + segment.memory_size);
    }
  }
  std::sort(ranges.begin(), ranges.end());
  for (std::size_t i = 1; i < ranges.size(); ++i) {
    const Range& earlier = ranges[i - 1];
    const Range& later = ranges[i];
    if (earlier.second > later.first) {
      return fail("overlapping segments on tile {}: 0x{:x}..0x{:x} and 0x{:x}..0x{:x}",
                  {tile.physical_tile, earlier.first, earlier.second, later.first, later.second});
    }
  }
  return {};
}

}  // namespace

Result check_tile_presence(const std::vector<TileImage>& tiles) {
  if (tiles.empty()) return fail("application has no tiles");
  return {};
}

std::expected<TileIds, PackageError> check_tile_images(const std::vector<TileImage>& tiles) {
  // Once every tile number has proved unique, the set of numbers seen is exactly the set of
  // tile ids the later groups need, so it is handed on instead of being built twice.
  TileIds seen;
  seen.reserve(tiles.size());
  std::size_t most_segments = 0;
  for (const TileImage& tile : tiles) most_segments = std::max(most_segments, tile.segments.size());
  std::vector<Range> ranges;
  ranges.reserve(most_segments);

  for (const TileImage& tile : tiles) {
    if (!seen.insert(tile.physical_tile).second) {
      return std::unexpected(invalid("duplicate physical tile {}", {tile.physical_tile}));
    }
    if (auto r = check_segments(tile); !r) return std::unexpected(std::move(r.error()));
    if (auto r = check_overlap(tile, ranges); !r) return std::unexpected(std::move(r.error()));
  }
  return seen;
}

}  // namespace kiv_package::validation

// Tile presence and tile images: unique tile numbers, segments inside the tile memory window
// and no larger than their memory size, no two segments of one tile overlapping.

#include <algorithm>
#include <string>
#include <utility>

#include "core/checked_sums.hpp"
#include "core/overlaps.hpp"
#include "kiv_package/record_path.hpp"
#include "validate/validation.hpp"

namespace kiv_package::validation {

namespace {

// Shared by the window and data-length rules, so both give the same error text; only the rule name
// and the detail text tell them apart.
constexpr std::string_view kWindowMessage =
    "invalid segment on tile {}: address=0x{:x} end=0x{:x} memory_size={} data_size={}";

// Looks at each segment on its own; collisions between segments are left to check_overlap. A
// segment can yield both a window finding and a data-length finding.
bool check_segments(const TileImage& tile, FindingSink& sink) {
  for (std::size_t i = 0; i < tile.segments.size(); ++i) {
    const Segment& segment = tile.segments[i];
    if (!detail::fits_within(segment.address, segment.memory_size, UINT32_MAX)) {
      if (!sink.error("segment-address-overflow", segment_path(tile, i),
                      invalid("segment address overflow"),
                      format_text("segment {} of tile {} at 0x{:x} with memory_size {} ends "
                                  "beyond 32 bits",
                                  {std::uint64_t{i}, tile.physical_tile, segment.address,
                                   segment.memory_size}))) {
        return false;
      }
      // The end does not fit 32 bits, so the window test would work on a wrapped value. The
      // segment's other rules are skipped, and the loop goes on with the next one.
      continue;
    }
    // The check above rules out a wrap here: 0xFFFFFFF0 plus 0x20 would otherwise become 0x10.
    const std::uint32_t end = segment.address + segment.memory_size;
    const std::uint64_t data_size = segment.data.size();
    const auto error = [&] {
      return invalid(kWindowMessage,
                     {tile.physical_tile, segment.address, end, segment.memory_size, data_size});
    };
    // The end is exclusive, so a segment may finish exactly at kTileMemoryEnd. An empty segment
    // must still have its address inside the window.
    if (segment.address < kTileMemoryBase || end > kTileMemoryEnd) {
      if (!sink.error("segment-outside-window", segment_path(tile, i), error(),
                      format_text("segment {} of tile {} [0x{:x}, 0x{:x}) lies outside tile "
                                  "memory [0x{:x}, 0x{:x})",
                                  {std::uint64_t{i}, tile.physical_tile, segment.address, end,
                                   kTileMemoryBase, kTileMemoryEnd}))) {
        return false;
      }
    }
    // The data length stays full width: a huge buffer must not pass by truncation.
    if (data_size > segment.memory_size) {
      // Only an excess is a fault; data shorter than the memory size is accepted.
      if (!sink.error("segment-data-too-long", segment_path(tile, i), error(),
                      format_text("segment {} of tile {} has {} bytes of data, memory_size {}",
                                  {std::uint64_t{i}, tile.physical_tile, data_size,
                                   segment.memory_size}))) {
        return false;
      }
    }
  }
  return true;
}

// Each segment of the tile that overlaps others is one finding counting them all, on both sides,
// in address order. The first is the first segment of the first overlapping neighbour pair in
// sorted order, and its error names that pair, validation's error.
// `ranges` is scratch space kept across tiles so it is allocated once.
bool check_overlap(const TileImage& tile, std::vector<detail::PlacedRange>& ranges,
                   FindingSink& sink) {
  ranges.clear();
  for (std::size_t i = 0; i < tile.segments.size(); ++i) {
    const Segment& segment = tile.segments[i];
    // An empty segment occupies no byte, so it cannot collide with anything; one whose end
    // wraps has its own finding.
    if (segment.memory_size != 0 && detail::fits_within(segment.address, segment.memory_size, UINT32_MAX)) {
      // Skipped segments make positions in `ranges` differ from positions in the tile, so each
      // range carries its segment's own index for the paths and messages.
      ranges.push_back({segment.address, std::uint64_t{segment.address} + segment.memory_size, i, i});
    }
  }
  // The callback hands back the sink's answer, and the caller treats a false result as the order
  // to stop.
  return detail::for_each_overlap(
      ranges, [&](const detail::PlacedRange& mine, const detail::Overlaps& overlaps) {
        const detail::PlacedRange& other = *overlaps.first[0];
        // The error names the pair in sorted order, whichever of the two is being reported. For
        // segments 0x100..0x200 and 0x180..0x280, both findings carry the same error text, while
        // each detail text begins with its own segment.
        const auto [earlier, later] = other < mine ? std::pair{&other, &mine} : std::pair{&mine, &other};
        std::string detail =
            overlaps.count == 1
                ? format_text("segment {} of tile {} [0x{:x}, 0x{:x}) overlaps segment {} "
                              "[0x{:x}, 0x{:x})",
                              {std::uint64_t{mine.item}, tile.physical_tile, mine.start, mine.end,
                               std::uint64_t{other.item}, other.start, other.end})
                : format_text("segment {} of tile {} [0x{:x}, 0x{:x}) overlaps {} other segments "
                              "({})",
                              {std::uint64_t{mine.item}, tile.physical_tile, mine.start, mine.end,
                               overlaps.count,
                               std::string_view(detail::overlap_names(
                                   overlaps, [](const detail::PlacedRange& r) {
                                     return std::to_string(r.item);
                                   }))});
        return sink.error(
            "segment-overlap", segment_path(tile, mine.item),
            invalid("overlapping segments on tile {}: 0x{:x}..0x{:x} and 0x{:x}..0x{:x}",
                    {tile.physical_tile, earlier->start, earlier->end, later->start, later->end}),
            std::move(detail));
      });
}

}  // namespace

// Tile images that share a physical number also share this path, which is why the duplicate
// finding states the image's position in its detail text.
std::string tile_path(const TileImage& tile) {
  return keyed_path("tiles", "physical_tile", tile.physical_tile);
}

std::string segment_path(const TileImage& tile, std::size_t segment) {
  return child_path(tile_path(tile), indexed_path("segments", segment));
}

// Tiles numbered 5, 7, 5 give the ids {5, 7} and the repeats {2}. Walking the list in order is
// what keeps `repeats` ascending, and check_tile_images depends on that.
TileIndex index_tiles(const std::vector<TileImage>& tiles) {
  TileIndex index;
  index.ids.reserve(tiles.size());
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    if (!index.ids.insert(tiles[i].physical_tile).second) index.repeats.push_back(i);
  }
  return index;
}

// If the sink goes on after this finding, the later groups run against an empty index, so each
// rule that looks up a tile reports it as unknown.
bool check_tile_presence(const std::vector<TileImage>& tiles, FindingSink& sink) {
  if (!tiles.empty()) return true;
  return sink.error("no-tiles", "tiles", invalid("application has no tiles"),
                    "the package has no tile images");
}

// `index` must come from this same list, since its repeats are positions in it. A repeated tile
// image still has its segments checked, but overlaps are sought within one image, not between two
// images of the same number.
bool check_tile_images(const std::vector<TileImage>& tiles, const TileIndex& index,
                       FindingSink& sink) {
  // Sizing the scratch space for the tile with the most segments means check_overlap can refill it
  // for each tile without growing it.
  std::size_t most_segments = 0;
  for (const TileImage& tile : tiles) most_segments = std::max(most_segments, tile.segments.size());
  std::vector<detail::PlacedRange> ranges;
  ranges.reserve(most_segments);

  auto repeat = index.repeats.begin();
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const TileImage& tile = tiles[i];
    // A single iterator keeps pace with the loop because the repeats ascend. If they were out of
    // order, it would wait on a position already passed and the remaining duplicates would go
    // unreported.
    if (repeat != index.repeats.end() && *repeat == i) {
      ++repeat;
      if (!sink.error("tile-duplicate", tile_path(tile),
                      invalid("duplicate physical tile {}", {tile.physical_tile}),
                      format_text("tile image {} has physical_tile {}, like an earlier one",
                                  {std::uint64_t{i}, tile.physical_tile}))) {
        return false;
      }
    }
    // Segment faults do not keep the overlap check from running; it filters out for itself the
    // segments whose end does not fit.
    if (!check_segments(tile, sink)) return false;
    if (!check_overlap(tile, ranges, sink)) return false;
  }
  return true;
}

}  // namespace kiv_package::validation

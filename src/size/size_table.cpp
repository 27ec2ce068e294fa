// Leaves grouped by their names into a hierarchy of rows, for one package or two side by side.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kiv_package/size.hpp"

namespace kiv_package {
namespace {

constexpr std::array<std::pair<std::string_view, SizeDimension>, 6> kDimensions{{
    {"tile", SizeDimension::Tile},
    {"kind", SizeDimension::Kind},
    {"name", SizeDimension::Name},
    {"region", SizeDimension::Region},
    {"symbol", SizeDimension::Symbol},
    {"segment", SizeDimension::Segment},
}};

constexpr std::uint64_t kNoTile = std::uint64_t{1} << 32;

// A leaf of one side, its names made comparable across both sides.
struct Entry {
  int side;
  std::array<std::string_view, 6> names;  // by SizeDimension
  std::uint64_t tile;                      // physical tile, kNoTile for none
  std::uint64_t memory;
  std::uint64_t file;
};

struct Side {
  std::uint64_t memory = 0;
  std::uint64_t file = 0;
  std::uint64_t tiles = 0;
  std::uint64_t max_tile = 0;
  bool present = false;
};

struct Group {
  std::string_view name;
  std::span<Entry> entries;
  std::array<Side, 2> sides;
};

std::vector<std::string> tile_names(const SizeAttribution& attribution) {
  std::vector<std::string> names;
  names.reserve(attribution.leaves.size());
  for (const SizeLeaf& leaf : attribution.leaves) {
    names.push_back(leaf.physical_tile ? std::to_string(*leaf.physical_tile) : std::string(kSizeNoTileImage));
  }
  return names;
}

void add_entries(const SizeAttribution& attribution, const std::vector<std::string>& tiles, int side,
                 std::vector<Entry>& out) {
  for (std::size_t i = 0; i < attribution.leaves.size(); ++i) {
    const SizeLeaf& leaf = attribution.leaves[i];
    const auto& n = attribution.names;
    out.push_back({side,
                   {tiles[i], n[leaf.kind], n[leaf.name], n[leaf.region], n[leaf.symbol], n[leaf.segment]},
                   leaf.physical_tile ? *leaf.physical_tile : kNoTile,
                   leaf.memory_bytes,
                   leaf.file_bytes});
  }
}

std::array<Side, 2> measure(std::span<Entry> entries) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.side != b.side ? a.side < b.side : a.tile < b.tile;
  });
  std::array<Side, 2> sides;
  for (std::size_t i = 0; i < entries.size();) {
    Side& side = sides[entries[i].side];
    side.present = true;
    std::uint64_t on_tile = 0;
    std::size_t j = i;
    for (; j < entries.size() && entries[j].side == entries[i].side && entries[j].tile == entries[i].tile; ++j) {
      on_tile += entries[j].memory;
      side.file += entries[j].file;
    }
    side.memory += on_tile;
    ++side.tiles;
    side.max_tile = std::max(side.max_tile, on_tile);
    i = j;
  }
  return sides;
}

std::int64_t delta_of(const std::array<Side, 2>& sides) {
  return static_cast<std::int64_t>(sides[1].memory) - static_cast<std::int64_t>(sides[0].memory);
}

std::uint64_t magnitude(std::int64_t delta) {
  return delta < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(delta) : static_cast<std::uint64_t>(delta);
}

// Calls `row(path, sides)` depth first over the groups of `entries` by dims[level...], siblings
// ordered by `before`.
template <typename Before, typename Row>
void walk(std::span<Entry> entries, std::span<const SizeDimension> dims, std::size_t level,
          std::vector<std::string>& path, const Before& before, const Row& row) {
  const auto dim = static_cast<std::size_t>(dims[level]);
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (dims[level] == SizeDimension::Tile) return a.tile < b.tile;
    return a.names[dim] < b.names[dim];
  });
  std::vector<Group> groups;
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i;
    while (j < entries.size() && entries[j].names[dim] == entries[i].names[dim]) ++j;
    groups.push_back({entries[i].names[dim], entries.subspan(i, j - i), {}});
    i = j;
  }
  for (Group& group : groups) group.sides = measure(group.entries);
  std::stable_sort(groups.begin(), groups.end(), before);
  for (Group& group : groups) {
    path.emplace_back(group.name);
    row(path, group.sides);
    if (level + 1 < dims.size()) walk(group.entries, dims, level + 1, path, before, row);
    path.pop_back();
  }
}

constexpr SizeDimension kDefaultBy[] = {SizeDimension::Kind, SizeDimension::Name};

std::vector<std::string> dimension_names(std::span<const SizeDimension> by) {
  std::vector<std::string> names;
  for (SizeDimension d : by) names.emplace_back(size_dimension_name(d));
  return names;
}

std::uint64_t free_of(const SizeAttribution& attribution) {
  std::uint64_t free = 0;
  for (const TileSize& tile : attribution.tiles) free += tile.free_bytes;
  return free;
}

std::uint64_t total_of(const SizeAttribution& attribution) {
  std::uint64_t total = 0;
  for (const SizeLeaf& leaf : attribution.leaves) total += leaf.memory_bytes;
  return total;
}

SizeRow row_of(std::vector<std::string> path, const Side& side) {
  return {std::move(path), side.memory, side.file, side.tiles, side.max_tile};
}

SizeChange change_of(std::vector<std::string> path, const std::array<Side, 2>& sides) {
  SizeChange change{std::move(path), "same", sides[0].memory, sides[1].memory, delta_of(sides), std::nullopt,
                    sides[0].file, sides[1].file};
  if (!sides[0].present) {
    change.change = "added";
  } else if (!sides[1].present) {
    change.change = "removed";
  } else if (change.delta_bytes != 0) {
    change.change = change.delta_bytes > 0 ? "grown" : "shrunk";
  }
  if (change.before_bytes != 0) {
    change.delta_percent = 100.0 * static_cast<double>(change.delta_bytes) / static_cast<double>(change.before_bytes);
  }
  return change;
}

}  // namespace

std::optional<SizeDimension> size_dimension(std::string_view word) {
  for (const auto& [name, dimension] : kDimensions) {
    if (name == word) return dimension;
  }
  return std::nullopt;
}

std::string_view size_dimension_name(SizeDimension dimension) {
  for (const auto& [name, member] : kDimensions) {
    if (member == dimension) return name;
  }
  return {};
}

SizeTable size_table(const SizeAttribution& attribution, std::span<const SizeDimension> by) {
  if (by.empty()) by = kDefaultBy;
  SizeTable table;
  table.dimensions = dimension_names(by);
  const std::vector<std::string> tiles = tile_names(attribution);
  std::vector<Entry> entries;
  add_entries(attribution, tiles, 0, entries);
  std::vector<std::string> path;
  walk(
      entries, by, 0, path,
      [](const Group& a, const Group& b) {
        if (a.sides[0].memory != b.sides[0].memory) return a.sides[0].memory > b.sides[0].memory;
        return a.name < b.name;
      },
      [&](const std::vector<std::string>& names, const std::array<Side, 2>& sides) {
        table.rows.push_back(row_of(names, sides[0]));
      });
  table.total = row_of({}, measure(entries)[0]);
  table.used_bytes = total_of(attribution) - free_of(attribution);
  table.tiles = attribution.tiles;
  std::sort(table.tiles.begin(), table.tiles.end(), [](const TileSize& a, const TileSize& b) {
    return a.free_bytes != b.free_bytes ? a.free_bytes < b.free_bytes : a.physical_tile < b.physical_tile;
  });
  if (!table.tiles.empty()) {
    const std::size_t n = table.tiles.size();
    table.least_free_bytes = table.tiles.front().free_bytes;
    // The list runs from least free upwards, so its middle is the median.
    const double upper = static_cast<double>(table.tiles[n / 2].free_bytes);
    table.median_free_bytes = n % 2 == 1 ? upper : (upper + static_cast<double>(table.tiles[n / 2 - 1].free_bytes)) / 2;
  }
  table.overlapping_bytes = attribution.overlapping_bytes;
  return table;
}

SizeDiff size_diff(const SizeAttribution& before, const SizeAttribution& after, std::span<const SizeDimension> by) {
  if (by.empty()) by = kDefaultBy;
  SizeDiff diff;
  diff.dimensions = dimension_names(by);
  const std::vector<std::string> before_tiles = tile_names(before);
  const std::vector<std::string> after_tiles = tile_names(after);
  std::vector<Entry> entries;
  add_entries(before, before_tiles, 0, entries);
  add_entries(after, after_tiles, 1, entries);
  std::vector<std::string> path;
  walk(
      entries, by, 0, path,
      [](const Group& a, const Group& b) {
        const std::uint64_t da = magnitude(delta_of(a.sides));
        const std::uint64_t db = magnitude(delta_of(b.sides));
        if (da != db) return da > db;
        if (a.sides[1].memory != b.sides[1].memory) return a.sides[1].memory > b.sides[1].memory;
        return a.name < b.name;
      },
      [&](const std::vector<std::string>& names, const std::array<Side, 2>& sides) {
        diff.rows.push_back(change_of(names, sides));
      });
  diff.total = change_of({}, measure(entries));
  diff.before_used_bytes = total_of(before) - free_of(before);
  diff.after_used_bytes = total_of(after) - free_of(after);

  // Tiles by physical tile; a tile image listed twice on a side counts as the sum.
  std::vector<TileGrowth> tiles;
  for (const TileSize& t : before.tiles) tiles.push_back({t.physical_tile, t.used_bytes, 0, 0});
  for (const TileSize& t : after.tiles) tiles.push_back({t.physical_tile, 0, t.used_bytes, 0});
  std::stable_sort(tiles.begin(), tiles.end(),
                   [](const TileGrowth& a, const TileGrowth& b) { return a.physical_tile < b.physical_tile; });
  for (std::size_t i = 0; i < tiles.size();) {
    TileGrowth tile{tiles[i].physical_tile, 0, 0, 0};
    std::size_t j = i;
    for (; j < tiles.size() && tiles[j].physical_tile == tile.physical_tile; ++j) {
      tile.before_used_bytes += tiles[j].before_used_bytes;
      tile.after_used_bytes += tiles[j].after_used_bytes;
    }
    tile.delta_bytes =
        static_cast<std::int64_t>(tile.after_used_bytes) - static_cast<std::int64_t>(tile.before_used_bytes);
    diff.tiles.push_back(tile);
    i = j;
  }
  std::stable_sort(diff.tiles.begin(), diff.tiles.end(),
                   [](const TileGrowth& a, const TileGrowth& b) { return a.delta_bytes > b.delta_bytes; });
  return diff;
}

}  // namespace kiv_package

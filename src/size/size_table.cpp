// Leaves grouped by their names into a hierarchy of rows, for one package or two side by side.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kiv_package/size.hpp"

namespace kiv_package {
namespace {

// Turns one SizeAttribution, or a before and after pair, into rows nested by the chosen
// dimensions. A Grouper numbers the names so that both sides share them and sorts the leaves so
// that each group is one contiguous run; walk recurses over those runs, has the Grouper measure
// them and hands the sums to a callback that appends a row. The order of calls is fixed: the sides
// are added, entries() runs once, and only then can groups be named or measured. The Grouper keeps
// views of the attributions' names, so the attributions must outlive it.
constexpr std::array<std::pair<std::string_view, SizeDimension>, 6> kDimensions{{
    {"tile", SizeDimension::Tile},
    {"kind", SizeDimension::Kind},
    {"name", SizeDimension::Name},
    {"region", SizeDimension::Region},
    {"symbol", SizeDimension::Symbol},
    {"segment", SizeDimension::Segment},
}};

// One above the largest 32-bit tile number, so it equals no real tile and sorts after them.
constexpr std::uint64_t kNoTile = std::uint64_t{1} << 32;
constexpr std::size_t kTileKey = static_cast<std::size_t>(SizeDimension::Tile);

// A leaf of one side, its names as numbers shared by both sides (a tile as its rank among the
// tiles, so that numbers sort as tiles do).
struct Entry {
  // Indexed by the numeric value of SizeDimension, so the order in which add() fills it must match
  // that enum. The tile slot stays 0 until entries() has ranked the tiles.
  std::array<std::uint32_t, 6> keys;  // by SizeDimension
  std::uint32_t side;
  std::uint64_t tile;  // physical tile, kNoTile for none
  std::uint64_t memory;
  std::uint64_t file;
};

struct Side {
  std::uint64_t memory = 0;
  std::uint64_t file = 0;
  // Leaves without a tile image count here as one more tile, since kNoTile gets a rank like the
  // others.
  std::uint64_t tiles = 0;
  std::uint64_t max_tile = 0;
  // Set by a leaf of zero bytes too, so a group that exists but is empty differs from one that is
  // absent.
  bool present = false;
};

struct Group {
  std::string_view name;
  std::span<Entry> entries;
  std::array<Side, 2> sides;
};

// The leaves of one or two sides, grouped level by level. Sorting and summing work on numbers;
// names are looked at only to order equal siblings.
class Grouper {
 public:
  // `side` indexes arrays of two, so it must be 0 or 1.
  void add(const SizeAttribution& attribution, std::uint32_t side) {
    std::vector<std::uint32_t> shared(attribution.names.size());
    ids_.reserve(ids_.size() + attribution.names.size());
    for (std::size_t i = 0; i < shared.size(); ++i) {
      // A name already seen keeps its number. If side 0 has "input", "w" and side 1 has "w",
      // "free", the second side maps to 1 and 2, and "w" of both sides falls into one group.
      const auto [found, added] = ids_.try_emplace(attribution.names[i], static_cast<std::uint32_t>(names_.size()));
      if (added) names_.push_back(attribution.names[i]);
      shared[i] = found->second;
    }
    entries_.reserve(entries_.size() + attribution.leaves.size());
    for (const SizeLeaf& leaf : attribution.leaves) {
      entries_.push_back({{0, shared[leaf.kind], shared[leaf.name], shared[leaf.region], shared[leaf.symbol],
                           shared[leaf.segment]},
                          side,
                          leaf.physical_tile ? *leaf.physical_tile : kNoTile,
                          leaf.memory_bytes,
                          leaf.file_bytes});
    }
  }

  // Once every side is added: the tiles ranked, and the entries sorted by `by`'s names in turn,
  // so that each group of every level is one run.
  std::span<Entry> entries(std::span<const SizeDimension> by) {
    // A side's leaves come tile by tile, so the distinct tiles are few next to the leaves.
    std::vector<std::uint64_t> tiles;
    // Dropping only adjacent repeats keeps the list short; the sort and unique below remove the
    // rest.
    for (const Entry& e : entries_) {
      if (tiles.empty() || tiles.back() != e.tile) tiles.push_back(e.tile);
    }
    std::sort(tiles.begin(), tiles.end());
    tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
    // No entry can hold this value, so the first one is sure to look up its rank; later entries
    // search again only when the tile changes.
    std::uint64_t last_tile = kNoTile + 1;
    std::uint32_t last_rank = 0;
    for (Entry& e : entries_) {
      if (e.tile != last_tile) {
        last_tile = e.tile;
        last_rank = static_cast<std::uint32_t>(std::lower_bound(tiles.begin(), tiles.end(), e.tile) - tiles.begin());
      }
      // With tiles 7, 3 and none, the ranks are 1, 0 and 2.
      e.keys[kTileKey] = last_rank;
    }
    // Labels are appended in rank order, so a second call would put them out of step with the
    // ranks. Groups hold views of them, so none may be added while walking.
    for (const std::uint64_t tile : tiles) {
      tile_labels_.push_back(tile == kNoTile ? std::string(kSizeNoTileImage) : std::to_string(tile));
    }
    for (auto& side : on_tile_) side.assign(tiles.size(), 0);
    // Stamp 0 means never touched, because measure() raises group_ to 1 before its first use.
    for (auto& side : stamp_) side.assign(tiles.size(), 0);
    // Stable counting sorts, the last dimension first: numbers, never names.
    std::vector<Entry> scratch(entries_.size());
    for (auto d = by.rbegin(); d != by.rend(); ++d) {
      const auto dim = static_cast<std::size_t>(*d);
      // The extra slot shifts the counts by one, so that after the running sum at[k] is where key
      // k starts. Keys 1, 0, 1 give {0, 1, 3}: key 0 starts at 0 and key 1 at 1.
      std::vector<std::size_t> at((dim == kTileKey ? tiles.size() : names_.size()) + 1, 0);
      for (const Entry& e : entries_) ++at[e.keys[dim] + 1];
      for (std::size_t k = 1; k < at.size(); ++k) at[k] += at[k - 1];
      for (const Entry& e : entries_) scratch[at[e.keys[dim]]++] = e;
      entries_.swap(scratch);
    }
    // The span points into entries_, so a later add() could leave it dangling.
    return entries_;
  }

  std::string_view name(std::size_t dim, std::uint32_t key) const {
    return dim == kTileKey ? std::string_view(tile_labels_[key]) : names_[key];
  }

  // Each side's sums over `entries`, its tiles counted once each.
  std::array<Side, 2> measure(std::span<const Entry> entries) {
    // A new number makes the older stamps stale at once, so the per-tile arrays need no clearing
    // and the cost follows the entries, not the tiles.
    ++group_;
    std::array<Side, 2> sides;
    for (auto& t : touched_) t.clear();
    for (const Entry& e : entries) {
      Side& side = sides[e.side];
      const std::uint32_t tile = e.keys[kTileKey];
      if (stamp_[e.side][tile] != group_) {
        stamp_[e.side][tile] = group_;
        on_tile_[e.side][tile] = 0;
        touched_[e.side].push_back(tile);
        ++side.tiles;
      }
      side.present = true;
      on_tile_[e.side][tile] += e.memory;
      side.memory += e.memory;
      side.file += e.file;
    }
    // The maximum has to wait for the full sums, as a tile's entries need not be adjacent. Entries
    // of 10 on tile 0, 30 on tile 1 and 25 on tile 0 give 2 tiles, 65 bytes and a maximum of 35.
    for (std::uint32_t s = 0; s < 2; ++s) {
      for (const std::uint32_t tile : touched_[s]) sides[s].max_tile = std::max(sides[s].max_tile, on_tile_[s][tile]);
    }
    return sides;
  }

 private:
  std::vector<Entry> entries_;
  std::vector<std::string_view> names_;
  std::unordered_map<std::string_view, std::uint32_t> ids_;
  std::vector<std::string> tile_labels_;
  std::array<std::vector<std::uint64_t>, 2> on_tile_;
  std::array<std::vector<std::uint32_t>, 2> stamp_;
  std::array<std::vector<std::uint32_t>, 2> touched_;
  std::uint32_t group_ = 0;
};

std::int64_t delta_of(const std::array<Side, 2>& sides) {
  return static_cast<std::int64_t>(sides[1].memory) - static_cast<std::int64_t>(sides[0].memory);
}

std::uint64_t magnitude(std::int64_t delta) {
  // Negating as unsigned avoids signed overflow for the lowest value, whose magnitude of 2^63 does
  // not fit the signed type.
  return delta < 0 ? std::uint64_t(0) - static_cast<std::uint64_t>(delta) : static_cast<std::uint64_t>(delta);
}

// Calls `row(path, sides)` depth first over the groups of `entries` by dims[level...], siblings
// ordered by `before`. `entries` is sorted by those dimensions' keys in turn.
template <typename Before, typename Row>
void walk(Grouper& grouper, std::span<Entry> entries, std::span<const SizeDimension> dims, std::size_t level,
          std::vector<std::string>& path, const Before& before, const Row& row) {
  // `dims` must not be empty; the callers put kDefaultBy in place of an empty list.
  const auto dim = static_cast<std::size_t>(dims[level]);
  std::vector<Group> groups;
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i;
    while (j < entries.size() && entries[j].keys[dim] == entries[i].keys[dim]) ++j;
    const std::span<Entry> members = entries.subspan(i, j - i);
    groups.push_back({grouper.name(dim, entries[i].keys[dim]), members, grouper.measure(members)});
    i = j;
  }
  // Only the Group records move. The entries stay put, so the spans remain valid for the
  // recursion.
  std::stable_sort(groups.begin(), groups.end(), before);
  for (Group& group : groups) {
    path.emplace_back(group.name);
    // A parent's row comes before its children's, and `path` holds the names from the top level
    // down to this group.
    row(path, group.sides);
    if (level + 1 < dims.size()) walk(grouper, group.entries, dims, level + 1, path, before, row);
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
  // The leaves include the free ones, so callers subtract free_of() to get used bytes. Bytes on
  // tiles without an image stay in the result.
  for (const SizeLeaf& leaf : attribution.leaves) total += leaf.memory_bytes;
  return total;
}

SizeRow row_of(std::vector<std::string> path, const Side& side) {
  return {std::move(path), side.memory, side.file, side.tiles, side.max_tile};
}

SizeChange change_of(std::vector<std::string> path, const std::array<Side, 2>& sides) {
  SizeChange change{std::move(path), "same", sides[0].memory, sides[1].memory, delta_of(sides), std::nullopt,
                    sides[0].file, sides[1].file};
  // Presence is tested before the delta, so a group of zero bytes on just one side is still added
  // or removed. "same" looks at memory alone; file bytes may differ.
  if (!sides[0].present) {
    change.change = "added";
  } else if (!sides[1].present) {
    change.change = "removed";
  } else if (change.delta_bytes != 0) {
    change.change = change.delta_bytes > 0 ? "grown" : "shrunk";
  }
  // Without bytes before there is no percentage, and the field stays empty. From 200 to 150 the
  // delta is -50 and the percentage -25.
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

std::string unknown_size_dimension(std::string_view word) {
  std::string text = "unknown dimension '" + std::string(word) + "' (";
  for (const auto& [name, dimension] : kDimensions) {
    if (dimension != kDimensions.front().second) text += ", ";
    text += name;
  }
  return text + ")";
}

std::string_view size_dimension_name(SizeDimension dimension) {
  for (const auto& [name, member] : kDimensions) {
    if (member == dimension) return name;
  }
  // Reached only for a value outside the table.
  return {};
}

SizeTable size_table(const SizeAttribution& attribution, std::span<const SizeDimension> by) {
  if (by.empty()) by = kDefaultBy;
  SizeTable table;
  table.dimensions = dimension_names(by);
  Grouper grouper;
  grouper.add(attribution, 0);
  const std::span<Entry> entries = grouper.entries(by);
  std::vector<std::string> path;
  walk(
      grouper, entries, by, 0, path,
      [](const Group& a, const Group& b) {
        if (a.sides[0].memory != b.sides[0].memory) return a.sides[0].memory > b.sides[0].memory;
        // Tiles compare by label text here, so at equal size "10" comes before "9".
        return a.name < b.name;
      },
      [&](const std::vector<std::string>& names, const std::array<Side, 2>& sides) {
        table.rows.push_back(row_of(names, sides[0]));
      });
  // Measured afresh over the entries, because adding up the rows would count bytes once per level
  // and a tile once per group.
  table.total = row_of({}, grouper.measure(entries)[0]);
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
    // Free bytes of 10, 20, 40 and 80 give upper 40 and a median of (40 + 20) / 2 = 30.
    table.median_free_bytes = n % 2 == 1 ? upper : (upper + static_cast<double>(table.tiles[n / 2 - 1].free_bytes)) / 2;
  }
  table.overlapping_bytes = attribution.overlapping_bytes;
  return table;
}

SizeDiff size_diff(const SizeAttribution& before, const SizeAttribution& after, std::span<const SizeDimension> by) {
  if (by.empty()) by = kDefaultBy;
  SizeDiff diff;
  diff.dimensions = dimension_names(by);
  Grouper grouper;
  grouper.add(before, 0);
  grouper.add(after, 1);
  const std::span<Entry> entries = grouper.entries(by);
  std::vector<std::string> path;
  walk(
      grouper, entries, by, 0, path,
      [](const Group& a, const Group& b) {
        // Growth and shrinkage rank alike by size of change; ties go to the group larger
        // afterwards, then by name.
        const std::uint64_t da = magnitude(delta_of(a.sides));
        const std::uint64_t db = magnitude(delta_of(b.sides));
        if (da != db) return da > db;
        if (a.sides[1].memory != b.sides[1].memory) return a.sides[1].memory > b.sides[1].memory;
        return a.name < b.name;
      },
      [&](const std::vector<std::string>& names, const std::array<Side, 2>& sides) {
        diff.rows.push_back(change_of(names, sides));
      });
  diff.total = change_of({}, grouper.measure(entries));
  diff.before_used_bytes = total_of(before) - free_of(before);
  diff.after_used_bytes = total_of(after) - free_of(after);

  // Tiles by physical tile; a tile image listed twice on a side counts as the sum.
  std::vector<TileGrowth> tiles;
  // Each record fills one side and leaves the other 0, so the merge below handles tiles found on
  // one side only. Used bytes of 100 before and 140 after merge into a delta of 40.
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
  // Sorted by signed delta, so the largest growth leads and the largest shrinkage ends the list.
  // Being stable, it keeps equal deltas in tile order.
  std::stable_sort(diff.tiles.begin(), diff.tiles.end(),
                   [](const TileGrowth& a, const TileGrowth& b) { return a.delta_bytes > b.delta_bytes; });
  return diff;
}

}  // namespace kiv_package

#pragma once

// Where tile memory goes: every byte of every tile's window attributed to exactly one leaf (a
// binding's slice, a segment's region and symbol, or free), grouped into rows by names, and two
// packages compared row by row.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kiv_package/application.hpp"
#include "kiv_package/export.hpp"

namespace kiv_package {

// The names a byte is grouped by.
enum class SizeDimension { Tile, Kind, Name, Region, Symbol, Segment };

// "tile", "kind", "name", "region", "symbol", "segment"; nullopt for another word.
[[nodiscard]] KIV_PACKAGE_API std::optional<SizeDimension> size_dimension(std::string_view word);
[[nodiscard]] KIV_PACKAGE_API std::string_view size_dimension_name(SizeDimension dimension);
// Why `word` names no dimension: "unknown dimension 'colour' (tile, kind, name, region, symbol,
// segment)", for a door to put its option's name before.
[[nodiscard]] KIV_PACKAGE_API std::string unknown_size_dimension(std::string_view word);

// The names of the leaves that are not a binding's or a segment's own.
inline constexpr std::string_view kSizeTensor = "[tensor]";
inline constexpr std::string_view kSizeFree = "[free]";
inline constexpr std::string_view kSizeNoRegion = "[no region]";
inline constexpr std::string_view kSizeNoSymbol = "[no symbol]";
inline constexpr std::string_view kSizeNoTileImage = "[no tile image]";

// Bytes of one tile that share every name; each name is an index into SizeAttribution::names,
// and equal names have one index. Slices on tiles without an image are one leaf with no tile,
// every name `[no tile image]`.
struct SizeLeaf {
  std::optional<std::uint32_t> physical_tile;
  std::uint32_t kind = 0;     // input, output, weight, segment, free
  std::uint32_t name = 0;     // the binding's, the region's for segment bytes, [free]
  std::uint32_t region = 0;   // [tensor] for slices, [free], a region's name or [no region]
  std::uint32_t symbol = 0;   // [tensor], [free], a symbol's name or [no symbol]
  std::uint32_t segment = 0;  // [tensor], [free] or "tile T segment I"
  std::uint64_t memory_bytes = 0;
  std::uint64_t file_bytes = 0;  // the bytes of those the package stores
};

// One tile's window: used plus free is always kTileMemorySize.
struct TileSize {
  std::uint32_t physical_tile = 0;
  std::uint64_t used_bytes = 0;
  std::uint64_t free_bytes = 0;
  friend bool operator==(const TileSize&, const TileSize&) = default;
};

struct SizeAttribution {
  std::vector<std::string> names;  // each once
  std::vector<SizeLeaf> leaves;
  std::vector<TileSize> tiles;  // package order, one per tile image
  // Bytes covered by more than one slice or segment, each counted once.
  std::uint64_t overlapping_bytes = 0;
};

// Attributes every byte of every tile image's window, or of `only_tile`'s alone. Works on any
// decoded package, valid or not: overlaps, duplicates and slices on unknown tiles are counted,
// never refused. A large package's tiles are swept on a few threads of its own; the result is
// the same, to the order of the names.
[[nodiscard]] KIV_PACKAGE_API SizeAttribution attribute_size(const Application& app,
                                                             std::optional<std::uint32_t> only_tile = {});

// One row of a grouping: the leaves whose first path.size() names are `path`.
struct SizeRow {
  std::vector<std::string> path;
  std::uint64_t memory_bytes = 0;
  std::uint64_t file_bytes = 0;
  std::uint64_t tiles = 0;           // distinct tiles it is on ([no tile image] counts as one)
  std::uint64_t max_tile_bytes = 0;  // its memory bytes on its largest tile
  friend bool operator==(const SizeRow&, const SizeRow&) = default;
};

struct SizeTable {
  std::vector<std::string> dimensions;
  // Depth first: each row followed by its children, siblings largest first (ties by name).
  std::vector<SizeRow> rows;
  SizeRow total;  // path empty: the sum of the top-level rows
  std::uint64_t used_bytes = 0;  // total less the free bytes
  // Every tile, least free bytes first (ties by physical tile).
  std::vector<TileSize> tiles;
  std::optional<double> median_free_bytes;  // of an even count, the mean of the two middle
  std::optional<std::uint64_t> least_free_bytes;
  std::uint64_t overlapping_bytes = 0;
  friend bool operator==(const SizeTable&, const SizeTable&) = default;
};

// Groups the leaves by `by`, in order, as a hierarchy. `by` empty groups by kind and name.
[[nodiscard]] KIV_PACKAGE_API SizeTable size_table(const SizeAttribution& attribution,
                                                   std::span<const SizeDimension> by);

// One row on both sides, matched by its names.
struct SizeChange {
  std::vector<std::string> path;
  std::string change;  // added, removed, grown, shrunk, same
  std::uint64_t before_bytes = 0;
  std::uint64_t after_bytes = 0;
  std::int64_t delta_bytes = 0;
  std::optional<double> delta_percent;  // of before_bytes; absent when that is 0
  std::uint64_t before_file_bytes = 0;
  std::uint64_t after_file_bytes = 0;
  friend bool operator==(const SizeChange&, const SizeChange&) = default;
};

// A tile's used bytes on both sides, matched by physical tile (0 on a side without it).
struct TileGrowth {
  std::uint32_t physical_tile = 0;
  std::uint64_t before_used_bytes = 0;
  std::uint64_t after_used_bytes = 0;
  std::int64_t delta_bytes = 0;
  friend bool operator==(const TileGrowth&, const TileGrowth&) = default;
};

struct SizeDiff {
  std::vector<std::string> dimensions;
  // Depth first as in SizeTable, siblings by the size of their delta, largest first.
  std::vector<SizeChange> rows;
  SizeChange total;  // path empty; its delta is the sum of the top-level rows'
  std::uint64_t before_used_bytes = 0;
  std::uint64_t after_used_bytes = 0;
  // Every tile of either side, most grown first (ties by physical tile).
  std::vector<TileGrowth> tiles;
  friend bool operator==(const SizeDiff&, const SizeDiff&) = default;
};

[[nodiscard]] KIV_PACKAGE_API SizeDiff size_diff(const SizeAttribution& before, const SizeAttribution& after,
                                                 std::span<const SizeDimension> by);

}  // namespace kiv_package

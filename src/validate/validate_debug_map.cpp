// Debug map: named symbols, and named non-empty regions on tiles the package has.

#include "validate/validation.hpp"

namespace kiv_package::validation {

namespace {

// A region on this tile number belongs to no particular tile and needs no tile image.
constexpr std::uint32_t kAnyTile = 0xFFFFFFFF;

// Unlike segments, regions are not held to the tile memory window; they only must not wrap.

bool region_valid(const DebugRegion& region, const TileIds& tile_ids) {
  return !region.name.empty() && region.size != 0 && region.size <= UINT32_MAX - region.address &&
         (region.physical_tile == kAnyTile || tile_ids.contains(region.physical_tile));
}

}  // namespace

Result check_debug_map(const std::vector<DebugSymbol>& symbols,
                       const std::vector<DebugRegion>& regions, const TileIds& tile_ids) {
  for (const DebugSymbol& symbol : symbols) {
    if (symbol.name.empty()) return fail("invalid package debug map");
  }
  for (const DebugRegion& region : regions) {
    if (!region_valid(region, tile_ids)) return fail("invalid package debug map");
  }
  return {};
}

}  // namespace kiv_package::validation

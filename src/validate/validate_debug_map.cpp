// Debug map: named symbols, and named non-empty regions on tiles the package has.

#include "core/checked_sums.hpp"
#include "kiv_package/record_path.hpp"
#include "kiv_package/tables.hpp"
#include "validate/validation.hpp"

namespace kiv_package::validation {

namespace {

constexpr std::string_view kMessage = "invalid package debug map";

// Unlike segments, regions are not held to the tile memory window; they only must not wrap.
bool check_region(const DebugRegion& region, std::size_t i, const TileIndex& tiles,
                  FindingSink& sink) {
  const auto report = [&](std::string_view rule, std::string detail) {
    return sink.error(rule, indexed_path("debug_regions", i), invalid(kMessage),
                      std::move(detail));
  };
  const std::uint64_t index = i;
  if (region.name.empty() &&
      !report("debug-region-unnamed", format_text("debug region {} has an empty name", {index}))) {
    return false;
  }
  if (region.size == 0 &&
      !report("debug-region-empty", format_text("debug region {} has size 0", {index}))) {
    return false;
  }
  if (!detail::fits_within(region.address, region.size, UINT32_MAX) &&
      !report("debug-region-overflow",
              format_text("debug region {} at 0x{:x} with size {} ends beyond 32 bits",
                          {index, region.address, region.size}))) {
    return false;
  }
  // A region of every tile needs no tile image of its own.
  if (region.physical_tile != kAnyTile && !tiles.contains(region.physical_tile) &&
      !report("debug-region-unknown-tile",
              format_text("debug region {} is on tile {}, which has no tile image",
                          {index, region.physical_tile}))) {
    return false;
  }
  return true;
}

}  // namespace

bool check_debug_map(const std::vector<DebugSymbol>& symbols,
                     const std::vector<DebugRegion>& regions, const TileIndex& tiles,
                     FindingSink& sink) {
  for (std::size_t i = 0; i < symbols.size(); ++i) {
    if (symbols[i].name.empty() &&
        !sink.error("debug-symbol-unnamed", indexed_path("debug_symbols", i), invalid(kMessage),
                    format_text("debug symbol {} has an empty name", {std::uint64_t{i}}))) {
      return false;
    }
  }
  for (std::size_t i = 0; i < regions.size(); ++i) {
    if (!check_region(regions[i], i, tiles, sink)) return false;
  }
  return true;
}

}  // namespace kiv_package::validation

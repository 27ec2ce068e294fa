#pragma once

// How full each tile's memory is: what its segments reserve and initialise, and what the
// bindings place there (the report's heatmap).

#include <cstdint>
#include <vector>

#include "kiv_package/application.hpp"
#include "kiv_package/export.hpp"

namespace kiv_package {

struct TileMemoryUse {
  std::uint32_t physical_tile = 0;
  std::uint64_t reserved_bytes = 0;     // sum of segment memory sizes
  std::uint64_t initialised_bytes = 0;  // sum of segment data sizes
  std::uint64_t binding_bytes = 0;      // sum of the binding slices on the tile, saturating
  // Bytes of tile memory that a segment or a slice covers, each byte once however many cover
  // it (a slice inside a segment adds nothing).
  std::uint64_t used_bytes = 0;
  friend bool operator==(const TileMemoryUse&, const TileMemoryUse&) = default;
};

// One entry per tile image, in package order. Slices of inputs, outputs and weights count
// towards the tile they name; a slice on a tile without an image counts nowhere.
[[nodiscard]] KIV_PACKAGE_API std::vector<TileMemoryUse> tile_memory_use(const Application& app);

// How many distinct tiles hold a slice of the binding.
[[nodiscard]] KIV_PACKAGE_API std::uint64_t binding_tile_count(const Binding& binding);

}  // namespace kiv_package

#pragma once

// A tile's image starts at its load base; a segment below it cannot be placed. Shared by the
// assembly of one image and by the loading of every image with tensors placed.

#include <cstdint>
#include <expected>

#include "kiv_package/error.hpp"
#include "kiv_package/tiles.hpp"

namespace kiv_package::memory {

// Fails, as assembling the tile's image would, when a segment that reserves memory starts
// below `load_base`.
std::expected<void, PackageError> check_load_base(const TileImage& tile, std::uint32_t load_base);

}  // namespace kiv_package::memory

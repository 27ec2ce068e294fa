#pragma once

// Assembling one tile's loadable memory image from its segments, as a host runtime loads it.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "kiv_package/application.hpp"
#include "kiv_package/error.hpp"
#include "kiv_package/export.hpp"
#include "kiv_package/tiles.hpp"

namespace kiv_package {

// Bytes from `load_base` to the highest `address + memory_size` of the tile's segments; 0 when
// no segment has a `memory_size` above 0.
[[nodiscard]] KIV_PACKAGE_API std::uint64_t tile_image_size(const TileImage& tile,
                                              std::uint32_t load_base = kTileMemoryBase);

// The tile's image: each segment's `data` at `address - load_base`, the rest of its
// `memory_size` and every gap between segments zero. Segments are placed in package order and
// zero-sized ones skipped. Fails with `Invalid` when a segment lies below `load_base`.
[[nodiscard]] KIV_PACKAGE_API std::expected<std::vector<std::byte>, PackageError> assemble_tile_image(
    const TileImage& tile, std::uint32_t load_base = kTileMemoryBase);

// The same, written into the caller's buffer (pinned or device-mapped memory): writes exactly
// `tile_image_size` bytes and returns that count. Fails with `Invalid` when a segment lies below
// `load_base` or `out` is smaller than the image; `out` is then left untouched.
[[nodiscard]] KIV_PACKAGE_API std::expected<std::size_t, PackageError> assemble_tile_image_into(
    const TileImage& tile, std::uint32_t load_base, std::span<std::byte> out);

}  // namespace kiv_package

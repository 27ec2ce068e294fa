#pragma once

#include <cstdint>
#include <vector>

#include "kiv_package/shared_bytes.hpp"

namespace kiv_package {

// One piece of a tile's memory image.
struct Segment {
  std::uint32_t address = 0;
  std::uint32_t memory_size = 0;
  SharedBytes data;  // initialised bytes from `address`; never more than `memory_size` once valid
  std::uint32_t flags = 0;
  friend bool operator==(const Segment&, const Segment&) = default;
};

// The memory image of one tile.
struct TileImage {
  std::uint32_t physical_tile = 0;
  std::uint32_t entry_point = 0;
  std::uint32_t command_address = 0;
  std::uint32_t diagnostic_address = 0;
  std::vector<Segment> segments;
  friend bool operator==(const TileImage&, const TileImage&) = default;
};

}  // namespace kiv_package

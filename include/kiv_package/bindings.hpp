#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kiv_package {

// One piece of a tensor, placed at an address of one tile.
struct RegionSlice {
  std::uint32_t tile = 0;
  std::uint32_t tile_address = 0;
  std::uint64_t file_offset = 0;
  std::uint64_t size = 0;
  friend bool operator==(const RegionSlice&, const RegionSlice&) = default;
};

// A named tensor the host feeds in, reads back, or loads as weights.
struct Binding {
  std::string name;
  std::string dtype;
  std::vector<std::uint32_t> shape;
  std::vector<RegionSlice> slices;
  friend bool operator==(const Binding&, const Binding&) = default;
};

}  // namespace kiv_package

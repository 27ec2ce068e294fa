#pragma once

#include <cstdint>
#include <string>

namespace kiv_package {

struct EntryPoint {
  std::string name;
  std::uint32_t command = 0;
  std::uint32_t external_syncs = 0;
  friend bool operator==(const EntryPoint&, const EntryPoint&) = default;
};

struct DeviceConfigWrite {
  std::uint32_t offset = 0;
  std::uint32_t value = 0;
  friend bool operator==(const DeviceConfigWrite&, const DeviceConfigWrite&) = default;
};

struct DebugSymbol {
  std::string name;
  // No size is stored, so a lookup takes the greatest address at or below the one asked.
  std::uint32_t address = 0;
  friend bool operator==(const DebugSymbol&, const DebugSymbol&) = default;
};

// The `physical_tile` of a debug region that belongs to no particular tile: it holds on every tile.
inline constexpr std::uint32_t kAnyTile = 0xFFFFFFFF;

// A named range of tile memory; physical_tile kAnyTile means "no particular tile".
struct DebugRegion {
  std::uint32_t physical_tile = 0;
  std::uint32_t address = 0;
  // The end is exclusive: address 0x100 with size 0x20 covers 0x100 to 0x11f, and size 0 contains
  // no address.
  std::uint32_t size = 0;
  std::string name;
  friend bool operator==(const DebugRegion&, const DebugRegion&) = default;
};

}  // namespace kiv_package

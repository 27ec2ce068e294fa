#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kiv_package/bindings.hpp"
#include "kiv_package/error.hpp"
#include "kiv_package/export.hpp"
#include "kiv_package/host_exchange.hpp"
#include "kiv_package/input.hpp"
#include "kiv_package/profile.hpp"
#include "kiv_package/tables.hpp"
#include "kiv_package/tiles.hpp"

namespace kiv_package {

// The header values of the one device layout this library reads.
inline constexpr std::uint32_t kSchemaVersion = 5;
inline constexpr std::string_view kTarget = "kiv30";
inline constexpr std::uint32_t kTileMemoryBase = 0x4c000;
inline constexpr std::uint32_t kTileMemorySize = 0x9c000;
inline constexpr std::uint32_t kTileMemoryEnd = kTileMemoryBase + kTileMemorySize;  // exclusive


// A decoded, validated package. `Application{}` is the default value: compiler version "0.1.0",
// every list empty, the default host exchange.
struct Application {
  std::string compiler_version = "0.1.0";
  std::vector<TileImage> tiles;
  std::vector<Binding> inputs;
  std::vector<Binding> outputs;
  std::vector<Binding> weights;
  HostExchange host_exchange;
  std::vector<EntryPoint> entry_points;
  std::vector<DeviceConfigWrite> device_config_writes;
  std::vector<TileProfilePlan> profile_tiles;
  std::vector<DebugSymbol> debug_symbols;
  std::vector<DebugRegion> debug_regions;

  // Reads exactly one package from `input`, which it takes over and closes before returning,
  // whatever the outcome. Returns the validated package or the first error met; a null stream
  // is an `Io` error.
  [[nodiscard]] KIV_PACKAGE_API static std::expected<Application, PackageError> read(
      std::unique_ptr<InputStream> input);
  // Reads the package file `path`. A file that cannot be opened, or a folder, is an `Io` error
  // carrying the path.
  [[nodiscard]] KIV_PACKAGE_API static std::expected<Application, PackageError> read(
      const std::filesystem::path& path);

  // Checks the structural rules in their fixed order; the first that fails is the result.
  [[nodiscard]] KIV_PACKAGE_API std::expected<void, PackageError> validate() const;

  friend bool operator==(const Application&, const Application&) = default;
};

}  // namespace kiv_package

#pragma once

// A folder of tile memory dumps, DIR/tile-N.bin: one file a tile, its first byte at the load
// base. `kivpkg image --all` writes such a folder; triage and gather read one.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kiv_package/application.hpp"
#include "kiv_package/atomic_file.hpp"
#include "kiv_package/error.hpp"
#include "kiv_package/export.hpp"
#include "kiv_package/tensor_io.hpp"

namespace kiv_package {

// The file a tile's memory dump is kept in: "tile-N.bin".
[[nodiscard]] KIV_PACKAGE_API std::string tile_dump_file_name(std::uint32_t tile);
// N of a file named "tile-N.bin", N a tile number in plain decimal without leading zeros; nothing
// for any other name.
[[nodiscard]] KIV_PACKAGE_API std::optional<std::uint32_t> tile_dump_file_tile(std::string_view name);

// The dumps of a folder: listed when it is opened, each mapped the first time it is asked for
// and kept mapped while this object lives. Not for use from two threads at once.
class KIV_PACKAGE_API TileDumpFolder {
 public:
  // Lists the files of `folder` named tile-N.bin (`tile_dump_file_tile`); other files are left
  // alone. Fails with an `Io` error carrying `folder`: ENOENT when there is nothing there,
  // ENOTDIR when it is not a folder, else the system's.
  [[nodiscard]] static std::expected<TileDumpFolder, PackageError> open(const std::filesystem::path& folder);

  TileDumpFolder(TileDumpFolder&&) noexcept;
  TileDumpFolder& operator=(TileDumpFolder&&) noexcept;
  ~TileDumpFolder();

  // The tiles a dump was listed for, ascending.
  [[nodiscard]] const std::vector<std::uint32_t>& tiles() const;
  // `folder / tile_dump_file_name(tile)`, `folder` as given to open().
  [[nodiscard]] std::filesystem::path path_of(std::uint32_t tile) const;

  // The bytes of `tile`'s dump, whatever their number. Fails with an `Io` error carrying
  // `path_of(tile)`: ENOENT when none was listed, else why it cannot be mapped (a folder of that
  // name, a file gone since the listing).
  [[nodiscard]] std::expected<std::span<const std::byte>, PackageError> bytes(std::uint32_t tile);

  // The folder as the operations take tile memory, each dump's first byte at tile address
  // `base`: nothing for a tile without a dump, `bytes` for the others. A dump that cannot be
  // mapped gives nothing too, and the first such failure is kept: check `error()` after the
  // operation. Valid while this object is, however it is moved.
  [[nodiscard]] TileMemory memory(std::uint32_t base);
  [[nodiscard]] const std::optional<PackageError>& error() const;

 private:
  struct State;
  explicit TileDumpFolder(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Writes every tile image a loader writes (`load_images` of `app` with `tensors` at
// `load_base`) as the file tile-N.bin of `folder`, then commits the set: a failure leaves the
// folder's earlier files as they were. Fails with `load_images`' errors, or an `Io` error of the
// set (carrying the file's path, or the folder's for the commit).
[[nodiscard]] KIV_PACKAGE_API std::expected<void, PackageError> write_tile_dumps(
    AtomicFileSet& folder, const Application& app, std::span<const HostTensor> tensors, std::uint32_t load_base);

}  // namespace kiv_package

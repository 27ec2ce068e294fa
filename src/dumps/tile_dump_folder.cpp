// A folder of tile dumps: listed once, each dump mapped when first asked for.

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <system_error>

#include "kiv_package/mapped_file.hpp"
#include "kiv_package/tile_dumps.hpp"

namespace kiv_package {

namespace fs = std::filesystem;

namespace {

// Also used for a single dump: bytes() passes the path of the dump rather than the folder.
std::unexpected<PackageError> folder_error(int code, const fs::path& folder) {
  return std::unexpected(PackageError::io(std::error_code(code, std::system_category()), folder.string()));
}

// Closes the listing however it ends.
struct DirectoryCloser {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

}  // namespace

// Lives on the heap behind a unique_ptr, so its address survives moves of TileDumpFolder. `tiles`
// and `mapped` run in parallel and keep their size once open() has filled them.
struct TileDumpFolder::State {
  fs::path path_of(std::uint32_t tile) const { return folder / tile_dump_file_name(tile); }

  std::expected<std::span<const std::byte>, PackageError> bytes(std::uint32_t tile) {
    // With tiles 2, 5 and 9, asking for 5 finds position 1 and so mapped[1]; asking for 6 lands on
    // 9, which differs, and reports ENOENT.
    const auto found = std::ranges::lower_bound(tiles, tile);
    if (found == tiles.end() || *found != tile) return folder_error(ENOENT, path_of(tile));
    std::optional<MappedFile>& dump = mapped[static_cast<std::size_t>(found - tiles.begin())];
    if (!dump) {
      auto file = MappedFile::open(path_of(tile));
      // A failed open leaves the slot empty, so the next request for this tile tries again.
      if (!file) return std::unexpected(std::move(file.error()));
      dump = std::move(*file);
    }
    // The span points into a mapping that the state owns, so it is valid only as long as the state
    // is.
    return dump->bytes();
  }

  fs::path folder;
  std::vector<std::uint32_t> tiles;               // ascending
  std::vector<std::optional<MappedFile>> mapped;  // by position in `tiles`, once asked for
  std::optional<PackageError> error;              // the first dump memory() could not map
};

TileDumpFolder::TileDumpFolder(std::unique_ptr<State> state) : state_(std::move(state)) {}
TileDumpFolder::TileDumpFolder(TileDumpFolder&&) noexcept = default;
TileDumpFolder& TileDumpFolder::operator=(TileDumpFolder&&) noexcept = default;
TileDumpFolder::~TileDumpFolder() = default;

std::expected<TileDumpFolder, PackageError> TileDumpFolder::open(const fs::path& folder) {
  // The system stops a name at its first NUL and would list some other folder.
  if (folder.native().find('\0') != std::string::npos) return folder_error(EINVAL, folder);
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0) return folder_error(errno, folder);
  if (!S_ISDIR(status.st_mode)) return folder_error(ENOTDIR, folder);
  const std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(folder.c_str()));
  if (!directory) return folder_error(errno, folder);

  auto state = std::make_unique<State>();
  state->folder = folder;
  for (;;) {
    // readdir returns null both at the end and on failure; only errno tells them apart, so it is
    // cleared before each call.
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    if (!entry) {
      if (errno != 0) return folder_error(errno, folder);
      break;
    }
    // Other names, such as "." or "tile-07.bin", are skipped. Each number has one accepted
    // spelling, so no tile is listed twice. Whether the entry is a regular file is checked only
    // when it is mapped.
    if (const auto tile = tile_dump_file_tile(entry->d_name)) state->tiles.push_back(*tile);
  }
  // The listing comes in no set order, while bytes() and memory() search by halves and need it
  // ascending.
  std::ranges::sort(state->tiles);
  state->mapped.resize(state->tiles.size());
  return TileDumpFolder(std::move(state));
}

const std::vector<std::uint32_t>& TileDumpFolder::tiles() const { return state_->tiles; }

fs::path TileDumpFolder::path_of(std::uint32_t tile) const { return state_->path_of(tile); }

std::expected<std::span<const std::byte>, PackageError> TileDumpFolder::bytes(std::uint32_t tile) {
  return state_->bytes(tile);
}

// The returned function borrows the state, so it must not outlive the folder that owns it.
TileMemory TileDumpFolder::memory(std::uint32_t base) {
  // The state stays where it is when this object moves.
  return [state = state_.get(), base](std::uint32_t tile) -> std::optional<TileBytes> {
    // A tile without a dump is simply absent and records no error, unlike a listed dump that
    // cannot be mapped.
    if (!std::ranges::binary_search(state->tiles, tile)) return std::nullopt;
    auto dump = state->bytes(tile);
    if (!dump) {
      if (!state->error) state->error = std::move(dump.error());
      return std::nullopt;
    }
    return TileBytes{base, *dump};
  };
}

// Both cases look alike to the function's caller, so this is what tells them apart afterwards.
// Failures from calling bytes() directly are returned there and not kept here.
const std::optional<PackageError>& TileDumpFolder::error() const { return state_->error; }

}  // namespace kiv_package

#include "kivpkg/support/tile_dumps.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include <kiv_package/triage.hpp>

namespace kivpkg {

namespace {

DumpFailure failure(const std::filesystem::path& path, std::error_code error) {
  return {path.string(), error.message()};
}

}  // namespace

std::optional<std::string> folder_problem(const std::string& folder) {
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(folder, error);
  if (std::filesystem::is_directory(status)) return std::nullopt;
  if (std::filesystem::exists(status)) return "not a folder";
  if (error && error != std::errc::no_such_file_or_directory) return error.message();
  return "no such folder";
}

std::expected<TileDumps, DumpFailure> TileDumps::open(const std::string& folder) {
  if (auto problem = folder_problem(folder)) return std::unexpected(DumpFailure{folder, std::move(*problem)});
  TileDumps dumps;
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return std::unexpected(failure(folder, error));
  for (const std::filesystem::directory_entry& entry : entries) {
    const auto tile = kiv_package::tile_dump_file_tile(entry.path().filename().string());
    if (!tile) continue;
    auto mapped = MappedFile::open(entry.path().string());
    if (!mapped) return std::unexpected(failure(entry.path(), mapped.error()));
    dumps.dumps_.emplace(*tile, std::move(*mapped));
  }
  dumps.tiles_.reserve(dumps.dumps_.size());
  for (const auto& [tile, file] : dumps.dumps_) dumps.tiles_.push_back(tile);
  return dumps;
}

kiv_package::TileMemory TileDumps::memory(std::uint32_t base) const {
  return [this, base](std::uint32_t tile) -> std::optional<kiv_package::TileBytes> {
    const auto found = dumps_.find(tile);
    if (found == dumps_.end()) return std::nullopt;
    return kiv_package::TileBytes{base, found->second.bytes()};
  };
}

}  // namespace kivpkg

#pragma once

// A folder of tile memory dumps, DIR/tile-N.bin (as image --all writes them and gather reads
// them), each mapped once, as the library's TileMemory.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <kiv_package/tensor_io.hpp>

#include "kivpkg/support/mapped_file.hpp"

namespace kivpkg {

// A file that could not be had, and the system's words for why.
struct DumpFailure {
  std::string path;
  std::string what;
};

// Why `folder` cannot serve as a folder of dumps, in words for a person ("no such folder", "not a
// folder", or the system's sentence), or nothing when it is a folder.
std::optional<std::string> folder_problem(const std::string& folder);

class TileDumps {
 public:
  // Maps every DIR/tile-N.bin, N a tile number in plain decimal; other files are left alone.
  // Fails with the path and, in words for a person, why the folder cannot be listed or a dump
  // cannot be mapped.
  static std::expected<TileDumps, DumpFailure> open(const std::string& folder);

  // The tiles a dump was found for, ascending.
  const std::vector<std::uint32_t>& tiles() const { return tiles_; }
  // Each dump's first byte at tile address `base`; valid while this object is.
  kiv_package::TileMemory memory(std::uint32_t base) const;

 private:
  std::map<std::uint32_t, MappedFile> dumps_;
  std::vector<std::uint32_t> tiles_;
};

}  // namespace kivpkg

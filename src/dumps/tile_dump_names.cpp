// The name of a tile's dump and its inverse, so that a listed name is one this side would write.

#include "kiv_package/tile_dumps.hpp"

namespace kiv_package {

std::string tile_dump_file_name(std::uint32_t tile) { return "tile-" + std::to_string(tile) + ".bin"; }

std::optional<std::uint32_t> tile_dump_file_tile(std::string_view name) {
  constexpr std::string_view prefix = "tile-", suffix = ".bin";
  if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() < prefix.size() + suffix.size()) {
    return std::nullopt;
  }
  const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  if (digits.empty() || digits.size() > 10 || (digits.size() > 1 && digits[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFF) return std::nullopt;
  return static_cast<std::uint32_t>(value);
}

}  // namespace kiv_package

// A tile's entry point, command address and diagnostic address: validation reads none of them,
// yet a runtime jumps to the first and reads and writes words at the others, so each should lie
// in tile memory and in one of the tile's own segments. 0 means not set.

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "core/message_text.hpp"
#include "kiv_package/record_path.hpp"
#include "lint/lint_checks.hpp"

namespace kiv_package::lint_checks {

namespace {

using detail::format_text;

bool in_a_segment(const TileImage& tile, std::uint32_t address) {
  for (const Segment& s : tile.segments) {
    // Full width: a segment whose end passes 2^32 has its own finding and must not wrap here.
    if (address >= s.address && address < std::uint64_t{s.address} + s.memory_size) return true;
  }
  return false;
}

}  // namespace

bool check_tile_addresses(const Application& app, FindingSink& sink) {
  for (const TileImage& tile : app.tiles) {
    const std::array<std::pair<std::string_view, std::uint32_t>, 3> fields = {{
        {"entry_point", tile.entry_point},
        {"command_address", tile.command_address},
        {"diagnostic_address", tile.diagnostic_address},
    }};
    for (const auto& [field, address] : fields) {
      if (address == 0) continue;
      const auto record = [&] {
        return child_path(keyed_path("tiles", "physical_tile", tile.physical_tile), field);
      };
      if (address < kTileMemoryBase || address >= kTileMemoryEnd) {
        if (!sink.warning_of("tile-address-outside-memory", [&] {
              return std::pair{record(),
                               format_text("{} 0x{:x} of tile {} lies outside tile memory "
                                           "[0x{:x}, 0x{:x})",
                                           {field, address, tile.physical_tile, kTileMemoryBase,
                                            kTileMemoryEnd})};
            })) {
          return false;
        }
      } else if (!in_a_segment(tile, address)) {
        if (!sink.warning_of("tile-address-outside-segments", [&] {
              return std::pair{record(), format_text("{} 0x{:x} of tile {} lies in none of its "
                                                     "segments",
                                                     {field, address, tile.physical_tile})};
            })) {
          return false;
        }
      }
    }
  }
  return true;
}

}  // namespace kiv_package::lint_checks

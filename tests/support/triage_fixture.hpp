#pragma once

// A package for the triage tests, built with Cap'n Proto's builders, and tile memory dumps of it.
// Tiles 0..6, each with code 0xAA at 0x4c000 and 0x200 bytes reserved; the diagnostic words at
// 0x4c100 but for tile 5, which has none; output "out" as 8 bytes at 0x4c180 of every tile;
// symbols "main" (0x4c000) and "kernel" (0x4c040), region "code" (0x4c000, 0x100 bytes) on every
// tile; profile plans for tiles 0..3 of two steps, "load" (Exchange) then "conv" (Compute,
// kernel "conv_k").

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "kiv_package/triage.hpp"
#include "support/fixtures.hpp"

namespace kiv_package::testing {

namespace triage_fixture {
inline constexpr std::uint32_t kDiagnostics = 0x4c100;
inline constexpr std::uint32_t kOutput = 0x4c180;
inline constexpr std::uint32_t kTiles = 7;
inline constexpr std::uint32_t kNoDiagnosticsTile = 5;
}  // namespace triage_fixture

// With `every_tile_diagnosed`, tile 5 has its diagnostic words at 0x4c100 too. `change` edits the
// message before it is framed.
Bytes triage_fixture_package(bool every_tile_diagnosed = false,
                             const std::function<void(wire::Application::Builder)>& change = {});

// A dump of the fixture's tile memory from 0x4c000, 0x200 bytes: the loaded code, `state` and
// `pc` at the diagnostic address, `output` in the first `written` bytes of the output.
Bytes triage_dump(TileState state, std::uint32_t pc, std::uint8_t output, std::size_t written = 8);

}  // namespace kiv_package::testing

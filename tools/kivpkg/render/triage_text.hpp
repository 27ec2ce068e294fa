#pragma once

// Triage for people (kivpkg triage) and for scripts (kivpkg triage --json).

#include <string>
#include <vector>

#include <kiv_package/application.hpp>
#include <kiv_package/triage.hpp>

#include "kivpkg/support/output_buffer.hpp"

namespace kivpkg {

// One line per group, largest first, then one per output binding: on which tiles it was
// written, partly written, untouched or not held by the dump. With `each_tile`, a line per tile.
void write_triage_text(const kiv_package::Application& app, const kiv_package::Triage& triage,
                       bool each_tile, OutputBuffer& out);

// The lines of the text, for the report page: one per group, in the groups' order, and one per
// output binding.
std::vector<std::string> triage_group_lines(const kiv_package::Triage& triage);
std::vector<std::string> triage_output_lines(const kiv_package::Application& app, const kiv_package::Triage& triage);
// "tile 12: faulted at conv2d_7x7+0x40 [code]; stopped in step 1 ...; "logits" slice 12 untouched
// (0 of 4,096 bytes changed)"
std::string triage_tile_line(const kiv_package::TriageTile& tile);

// One JSON object: all_finished, tiles, groups, foreign_tiles (docs/json.md).
void write_triage_json(const kiv_package::Triage& triage, OutputBuffer& out);

}  // namespace kivpkg

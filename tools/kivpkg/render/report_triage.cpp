/*
 * Writes a triage as the key "triage" inside a JSON object the caller has already opened. The
 * per-tile data are three parallel arrays, made by walking triage.tiles in the same order three
 * times, so one index names one tile in "tile", "ending" and "line". ending_of reduces a tile to
 * the code in "ending"; the sentences come from the helpers of triage_text.hpp.
 */
#include "kivpkg/render/report_triage.hpp"

#include <string>
#include <vector>

#include "kivpkg/render/triage_text.hpp"

namespace kivpkg {

namespace {

// The order of the tests matters: a missing state must return before it is dereferenced, and a
// disagreement wins over the state, so a tile that says Finished but is contradicted comes out as
// Disagrees.
TileEnding ending_of(const kiv_package::TriageTile& tile) {
  if (!tile.state) return TileEnding::NoDiagnostics;
  if (!tile.disagrees.empty()) return TileEnding::Disagrees;
  switch (*tile.state) {
    case kiv_package::TileState::Finished: return TileEnding::Finished;
    case kiv_package::TileState::Faulted: return TileEnding::Faulted;
    case kiv_package::TileState::Running: return TileEnding::Running;
    case kiv_package::TileState::NotStarted: return TileEnding::NotStarted;
  }
  return TileEnding::OtherState;  // a word the device left that names no state
}

}  // namespace

void write_triage_data(rapidjson::Writer<ScriptSafeOut>& w, const kiv_package::Application& app,
                       const kiv_package::Triage& triage) {
  json_key(w, "triage"), w.StartObject();
  json_key(w, "allFinished"), w.Bool(triage.all_finished);
  json_key(w, "tile"), w.StartArray();
  for (const kiv_package::TriageTile& tile : triage.tiles) w.Uint(tile.physical_tile);
  w.EndArray();
  json_key(w, "ending"), w.StartArray();
  // The number is the enumerator's position, Finished 0 to Disagrees 6, so reordering TileEnding
  // changes the data the page reads.
  for (const kiv_package::TriageTile& tile : triage.tiles) w.Uint(static_cast<unsigned>(ending_of(tile)));
  w.EndArray();
  json_key(w, "line"), w.StartArray();
  for (const kiv_package::TriageTile& tile : triage.tiles) json_text(w, triage_tile_line(tile));
  w.EndArray();
  const std::vector<std::string> lines = triage_group_lines(triage);
  json_key(w, "groups"), w.StartArray();
  // Line g is paired with triage.groups[g], so triage_group_lines must give one line per group, in
  // the order of the groups.
  for (std::size_t g = 0; g < lines.size(); ++g) {
    w.StartArray();
    json_text(w, lines[g]);
    w.StartArray();
    for (const std::uint32_t tile : triage.groups[g].tiles) w.Uint(tile);
    w.EndArray();
    w.EndArray();
  }
  w.EndArray();
  json_key(w, "outputs"), w.StartArray();
  for (const std::string& line : triage_output_lines(app, triage)) json_text(w, line);
  w.EndArray();
  json_key(w, "warnings"), w.StartArray();
  for (const std::string& warning : triage.warnings) json_text(w, warning);
  w.EndArray();
  w.EndObject();
}

}  // namespace kivpkg

// The figures travel as the text tool shows them (so page and terminal agree) beside the exact
// numbers the page scales its bars and colours by.

#include "kivpkg/render/report_comparison.hpp"

#include <optional>

#include <fmt/format.h>

#include "kivpkg/render/profile_comparison.hpp"
#include "kivpkg/render/profile_text.hpp"

namespace kivpkg {

namespace {

using Writer = rapidjson::Writer<ScriptSafeOut>;
using kiv_package::CycleRange;

// An absent side is written as null rather than skipped, because rows and columns are read by
// position and a missing value would shift all that follow it.
void median_or_null(Writer& w, const std::optional<CycleRange>& side) {
  side ? exact_number(w, side->median) : void(w.Null());
}

// A ratio that is present must be finite: rapidjson's Writer by default refuses NaN and infinity,
// and the cast to void drops its result.
void ratio_or_null(Writer& w, const std::optional<double>& ratio) {
  ratio ? void(w.Double(*ratio)) : void(w.Null());
}

}  // namespace

// Writes a key and its value, so the caller must have an object open on `w`; that object is still
// open on return.
void write_comparison_data(Writer& w, const kiv_package::ProfileComparison& comparison, kiv_package::Clock clock) {
  json_key(w, "comparison"), w.StartObject();
  json_key(w, "baselineRuns"), w.Uint(comparison.baseline_runs);
  json_key(w, "candidateRuns"), w.Uint(comparison.candidate_runs);
  const kiv_package::CycleComparison& span = comparison.span;
  auto side_text = [&](const CycleRange& side) {
    return fmt::format("{} cycles ({}), runs from {} to {}", median_text(side), median_duration(side, clock),
                       grouped(side.min), grouped(side.max));
  };
  json_key(w, "span"), w.StartArray();
  // Both sides are dereferenced without a test, so the span needs a range for baseline and
  // candidate alike, unlike operations and tiles, where either may be absent.
  json_text(w, side_text(*span.baseline));
  json_text(w, side_text(*span.candidate));
  json_text(w, fmt::format("{} cycles ({})", signed_cycles(span.change), change_percent(span.ratio)));
  w.Bool(span.beyond_noise);
  w.EndArray();

  // Per operation: name, baseline median, candidate median, change, percent, ratio, beyond.
  json_key(w, "operations"), w.StartArray();
  for (const kiv_package::CycleComparison& o : comparison.operations) {
    w.StartArray();
    json_text(w, o.name);
    median_or_null(w, o.baseline);
    median_or_null(w, o.candidate);
    json_text(w, signed_cycles(o.change));
    json_text(w, change_percent(o.ratio));
    ratio_or_null(w, o.ratio);
    w.Bool(o.beyond_noise);
    w.EndArray();
  }
  w.EndArray();

  json_key(w, "tiles"), w.StartObject();
  // Each call walks the same tiles in the same order, so entry i of every column belongs to one
  // tile. `each` must write exactly one value per tile: for tiles 3 and 7, the second without a
  // baseline, "tile" is [3,7] and "baseline" might be [120,null].
  auto column = [&](std::string_view name, auto&& each) {
    json_key(w, name), w.StartArray();
    for (const kiv_package::TileComparison& tile : comparison.tiles) each(tile);
    w.EndArray();
  };
  column("tile", [&](const kiv_package::TileComparison& t) { w.Uint(t.physical_tile); });
  column("baseline", [&](const kiv_package::TileComparison& t) { median_or_null(w, t.baseline); });
  column("candidate", [&](const kiv_package::TileComparison& t) { median_or_null(w, t.candidate); });
  // Cycles and percentage share one string here, while an operation's row keeps them as two
  // entries.
  column("change", [&](const kiv_package::TileComparison& t) {
    json_text(w, fmt::format("{} ({})", signed_cycles(t.change), change_percent(t.ratio)));
  });
  column("ratio", [&](const kiv_package::TileComparison& t) { ratio_or_null(w, t.ratio); });
  column("beyond", [&](const kiv_package::TileComparison& t) { w.Bool(t.beyond_noise); });
  w.EndObject();
  w.EndObject();
}

}  // namespace kivpkg

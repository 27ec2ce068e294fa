/*
 * Renders a comparison of two sets of runs as text tables or as one JSON object. The text writer
 * first turns operations, step kinds and tiles alike into rows of finished strings, then measures
 * and prints them, so widths and cells come from the same texts. Operations and tiles with a
 * change go into the tables, those without one into the closing lists of one-sided names. The
 * tables take entries from the front, so those with a change have to stand first in their lists.
 * The JSON writer applies no `top` and keeps each change exact.
 */
#include "kivpkg/render/profile_comparison.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/writer.h>

#include <kiv_package/error.hpp>

#include "kivpkg/render/json_out.hpp"
#include "kivpkg/render/profile_text.hpp"
#include "kivpkg/render/result_json.hpp"

namespace kivpkg {

namespace {

using kiv_package::CycleComparison;
using kiv_package::CycleRange;
using kiv_package::ProfileComparison;
using kiv_package::TileComparison;

// Cycles exact to the half: "1,234", "54.5".
std::string grouped_halves(kiv_package::HalfCycles cycles) {
  return grouped(cycles.whole) + (cycles.half ? ".5" : "");
}

// An absent side reads "-", the same mark signed_cycles() and change_percent() give when they have
// nothing to show.
std::string median_of(const std::optional<CycleRange>& side) { return side ? median_text(*side) : "-"; }

// One row of a comparison table: the figures' texts, then what they are of.
struct Row {
  std::string baseline, candidate, change, percent;
  bool beyond_noise;
  std::string what;
};

// CycleComparison and TileComparison are separate types holding the same figures, so the figures
// are passed one by one and both kinds of record share one table layout.
Row row(const std::optional<CycleRange>& baseline, const std::optional<CycleRange>& candidate,
        const std::optional<kiv_package::CycleChange>& change, const std::optional<double>& ratio, bool beyond_noise,
        std::string what) {
  return {median_of(baseline), median_of(candidate), signed_cycles(change), change_percent(ratio), beyond_noise,
          std::move(what)};
}

// The heading and the rows, each column as wide as its widest figure.
void write_table(const std::vector<Row>& rows, OutputBuffer& out) {
  const std::size_t baseline = column_width(rows, 16, [](const Row& r) { return r.baseline; });
  const std::size_t candidate = column_width(rows, 16, [](const Row& r) { return r.candidate; });
  const std::size_t change = column_width(rows, 16, [](const Row& r) { return r.change; });
  const std::size_t percent = column_width(rows, 8, [](const Row& r) { return r.percent; });
  out.append(fmt::format("  {:>{}}  {:>{}}  {:>{}}  {:>{}}\n", "baseline", baseline, "candidate", candidate, "change",
                         change, "percent", percent));
  for (const Row& r : rows) {
    // The mark's column is one wide even when empty, so the names after it line up in marked and
    // unmarked rows.
    out.append(fmt::format("  {:>{}}  {:>{}}  {:>{}}  {:>{}}  {:1}  {}\n", r.baseline, baseline, r.candidate,
                           candidate, r.change, change, r.percent, percent, r.beyond_noise ? "*" : "", r.what));
  }
}

}  // namespace

std::string median_text(const CycleRange& side) {
  return (side.capped ? "at least " : "") + grouped_halves(side.median);
}

std::string median_duration(const CycleRange& side, kiv_package::Clock clock) {
  const double cycles = static_cast<double>(side.median.whole) + (side.median.half ? 0.5 : 0.0);
  return (side.capped ? "at least " : "") + duration_of_seconds(cycles / clock.hz());
}

std::string signed_cycles(const std::optional<kiv_package::CycleChange>& change) {
  if (!change) return "-";
  // Zero is settled before the sign is chosen, so it reads "0" and never "+0" or "-0". A change of
  // half a cycle is not zero and reads "+0.5" or "-0.5".
  if (change->cycles == kiv_package::HalfCycles{}) return "0";
  return (change->negative ? "-" : "+") + grouped_halves(change->cycles);
}

// The ratio is candidate over baseline, so 1 means no change: 1.097 gives "+9.7%" and 0.97 gives
// "-3.0%".
std::string change_percent(const std::optional<double>& ratio) {
  if (!ratio) return "-";
  return fmt::format("{:+.1f}%", (*ratio - 1) * 100);
}

// Both sides of `comparison.span` have to be present: their ranges are dereferenced below without
// a test, unlike those of operations and tiles, which may lack a side.
void write_comparison_text(const ProfileComparison& comparison, kiv_package::Clock clock, std::size_t top,
                           const kiv_package::Slowdowns* gate, OutputBuffer& out) {
  out.append(fmt::format("clock: {} MHz\n", clock.hz() / 1e6));
  out.append(fmt::format("baseline: {} run{}; candidate: {} run{}; figures are medians over the runs\n",
                         comparison.baseline_runs, comparison.baseline_runs == 1 ? "" : "s",
                         comparison.candidate_runs, comparison.candidate_runs == 1 ? "" : "s"));
  // With a single run the least and greatest are the same figure, so a range says nothing about
  // noise; the legend for "*" is printed only when both sides have at least two runs.
  if (comparison.baseline_runs < 2 || comparison.candidate_runs < 2) {
    out.append("a side of one run shows no spread: no change is marked as beyond the noise\n");
  } else {
    out.append("* beyond the noise: the sides' ranges (least to greatest run) do not overlap\n");
  }
  if (gate != nullptr && gate->judged_change) {
    out.append("one run on a side: the gate judges the change itself, not the noise\n");
  }

  const CycleComparison& span = comparison.span;
  const auto seconds = [&](const std::optional<CycleRange>& side) { return median_duration(*side, clock); };
  out.append(fmt::format("\nspan: {} cycles ({}) before, {} cycles ({}) after: {} cycles ({}){}\n",
                         median_of(span.baseline), seconds(span.baseline), median_of(span.candidate),
                         seconds(span.candidate), signed_cycles(span.change), change_percent(span.ratio),
                         span.beyond_noise ? " *" : ""));
  out.append(fmt::format("  runs from {} to {} cycles before, from {} to {} after\n", grouped(span.baseline->min),
                         grouped(span.baseline->max), grouped(span.candidate->min), grouped(span.candidate->max)));

  // Only entries with a change are counted, and the loop below takes the first `shown` by index
  // without testing them again. That holds as long as the entries on both sides come before the
  // one-sided ones; `top` 10 with 7 of them gives 7 rows.
  const auto both = std::ranges::count_if(comparison.operations, [](const CycleComparison& o) { return o.change.has_value(); });
  const auto shown = std::min<std::size_t>(top, static_cast<std::size_t>(both));
  out.append(fmt::format("\ntop {} operations by change (of {} on both sides):\n", shown, both));
  std::vector<Row> rows;
  for (std::size_t i = 0; i < shown; ++i) {
    const CycleComparison& o = comparison.operations[i];
    rows.push_back(row(o.baseline, o.candidate, o.change, o.ratio, o.beyond_noise, kiv_package::quote_debug(o.name)));
  }
  write_table(rows, out);

  out.append("\ncycles by step kind (steps that ended, all tiles):\n");
  rows.clear();
  // The step kinds are a short fixed set, so `top` does not bound them, and their names are
  // printed without quotes.
  for (const CycleComparison& kind : comparison.step_kinds) {
    rows.push_back(row(kind.baseline, kind.candidate, kind.change, kind.ratio, kind.beyond_noise, kind.name));
  }
  write_table(rows, out);

  // The same rule as for operations: tiles with a change have to lead the list, ordered as they
  // should be shown.
  const auto tiles_both = std::ranges::count_if(comparison.tiles, [](const TileComparison& t) { return t.change.has_value(); });
  const auto tiles_shown = std::min<std::size_t>(top, static_cast<std::size_t>(tiles_both));
  out.append(fmt::format("\ntop {} tiles by change of busy cycles (of {} on both sides):\n", tiles_shown, tiles_both));
  rows.clear();
  for (std::size_t i = 0; i < tiles_shown; ++i) {
    const TileComparison& t = comparison.tiles[i];
    rows.push_back(row(t.baseline, t.candidate, t.change, t.ratio, t.beyond_noise, fmt::format("tile {}", t.physical_tile)));
  }
  write_table(rows, out);

  // Operations and tiles that a recompilation added or dropped: never a change, always news.
  // --top bounds these lists too: a recompilation that renames everything is not a page per name.
  auto one_side = [&](bool baseline, std::string_view heading) {
    std::string lines;
    std::size_t count = 0;
    for (const CycleComparison& o : comparison.operations) {
      // An entry with a change is on both sides and already had its chance in the table. For the
      // others, whether the baseline is there tells the side.
      if (o.change || o.baseline.has_value() != baseline) continue;
      // Counting goes on past `top` while the lines stop, so the heading gives the full number:
      // with `top` 10 and 12 names, ten are listed and the last line says 2 more.
      if (++count > top) continue;
      lines += fmt::format("  {:>16} cycles  {}\n", median_of(baseline ? o.baseline : o.candidate),
                           kiv_package::quote_debug(o.name));
    }
    std::string tiles;
    std::size_t tile_count = 0;
    for (const TileComparison& t : comparison.tiles) {
      if (t.change || t.baseline.has_value() != baseline) continue;
      if (++tile_count > top) continue;
      tiles += (tiles.empty() ? "" : ", ") + std::to_string(t.physical_tile);
    }
    // This heading is written even for a count of 0, then without a colon, so a reader sees that
    // nothing was added or dropped.
    out.append(fmt::format("\n{}: {} operation{}{}\n", heading, grouped(count), count == 1 ? "" : "s", count ? ":" : ""));
    out.append(lines);
    if (count > top) out.append(fmt::format("  … and {} more (--top shows more)\n", grouped(count - top)));
    if (tile_count > 0) {
      const std::string more = tile_count > top ? " (--top shows more)" : "";
      // Some tiles were counted but none was named, which happens only when `top` is 0; the line
      // then gives their number alone.
      if (tiles.empty()) {
        out.append(fmt::format("  {} {}{}\n", grouped(tile_count), tile_count == 1 ? "tile" : "tiles", more));
      } else {
        const std::string rest = tile_count > top ? fmt::format(", … and {} more", grouped(tile_count - top)) : "";
        out.append(fmt::format("  {} {}{}{}\n", tile_count == 1 ? "tile" : "tiles", tiles, rest, more));
      }
    }
  };
  one_side(true, "only in the baseline");
  one_side(false, "only in the candidate");
}

namespace {

using Writer = rapidjson::Writer<OutputBuffer>;

// Exactly, in decimal: a change can pass what a signed 64-bit number holds, and be a half.
void change_json(Writer& w, const std::optional<kiv_package::CycleChange>& change) {
  if (!change) {
    w.Null();
  } else if (change->cycles == kiv_package::HalfCycles{}) {
    // Zero goes first here too, so that a negative flag on an empty change cannot write "-0".
    w.Uint64(0);
  } else if (!change->negative && !change->cycles.half) {
    w.Uint64(change->cycles.whole);
  } else {
    // What is left is negative or ends in a half. Passing the digits as raw text avoids a signed
    // integer, which could not hold -(2^64 - 1), and a double, which would round large values. A
    // change of minus 54 and a half is written as -54.5.
    const std::string text = (change->negative ? "-" : "") + kiv_package::decimal_text(change->cycles);
    w.RawValue(text.data(), text.size(), rapidjson::kNumberType);
  }
}

// A figure's change is one signed number, under change_cycles.
constexpr auto kFigureChangeKey = renamed<&CycleComparison::change>("change_cycles");
// The key's new name and the value's form are two separate adapters, so each record that carries a
// change has to be given both.
constexpr auto kFigureChange = written_as<&CycleComparison::change>(&change_json);
constexpr auto kTileChangeKey = renamed<&TileComparison::change>("change_cycles");
constexpr auto kTileChange = written_as<&TileComparison::change>(&change_json);

}  // namespace

void write_comparison_json(const ProfileComparison& comparison, kiv_package::Clock clock,
                           const kiv_package::Slowdowns* gate, OutputBuffer& out) {
  Writer w(out);
  write_result_json(
      w, comparison,
      before<&ProfileComparison::baseline_runs>(
          [clock](Writer& w, const ProfileComparison&) { json_key(w, "clock_hz"), w.Double(clock.hz()); }),
      after<&ProfileComparison::candidate_runs>([gate](Writer& w, const ProfileComparison&) {
        // The key appears only when a gate was applied, so its absence tells a script that nothing
        // was judged.
        if (gate != nullptr) json_key(w, "gate"), w.String(gate->judged_change ? "change" : "noise");
      }),
      // The span is the one figure without a name.
      written_as<&ProfileComparison::span>([](Writer& w, const CycleComparison& span) {
        write_result_json(w, span, left_out<&CycleComparison::name>, kFigureChangeKey, kFigureChange);
      }),
      // The step kinds as "kinds", after the operations.
      left_out<&ProfileComparison::step_kinds>,
      written_as<&ProfileComparison::operations>([](Writer& w, const std::vector<CycleComparison>& operations) {
        write_result_array(w, operations, kFigureChangeKey, kFigureChange);
      }),
      after<&ProfileComparison::operations>([](Writer& w, const ProfileComparison& c) {
        // This pairs with leaving out `step_kinds` above: dropping one of the two would lose the
        // figures or write them twice under different keys.
        json_key(w, "kinds"), write_result_array(w, c.step_kinds, kFigureChangeKey, kFigureChange);
      }),
      written_as<&ProfileComparison::tiles>([](Writer& w, const std::vector<TileComparison>& tiles) {
        write_result_array(w, tiles, kTileChangeKey, kTileChange);
      }));
  // The newline goes straight to the buffer, past the JSON writer, once the object is closed.
  out.Put('\n');
}

}  // namespace kivpkg

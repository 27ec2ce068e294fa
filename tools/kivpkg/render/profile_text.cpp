/*
 * Renders the report of a profiled run as text or JSON, and holds the number and time formatting
 * that the other profile renderers share. Both writers get their totals from one call of
 * run_totals(), whose `busy` list is read by the same index as the report's tiles. Plans and tiles
 * are paired by position too, so loops that need both stop at the shorter list. The text writer
 * puts warnings first, stops early if no tile began, and bounds its lists by `top`; the JSON
 * writer has no such bound. Capped totals read "at least" in text and carry a separate flag in
 * JSON.
 */
#include "kivpkg/render/profile_text.hpp"

#include <algorithm>
#include <functional>
#include <span>
#include <string_view>
#include <numeric>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/writer.h>

#include <kiv_package/error.hpp>
#include <kiv_package/fields.hpp>

#include "kivpkg/render/json_out.hpp"
#include "kivpkg/render/planned_text.hpp"
#include "kivpkg/render/result_json.hpp"

namespace kivpkg {

namespace {

using kiv_package::ProfileReport;
using kiv_package::ProfileStepKind;
using kiv_package::TileProfile;
using kiv_package::TileProfilePlan;

// This sets the order of the kinds in both the text and the JSON. The figures are looked up by the
// enum's value, so reordering this list changes only the output's order.
constexpr std::array kKinds = {ProfileStepKind::Exchange, ProfileStepKind::Compute,
                               ProfileStepKind::Synchronization, ProfileStepKind::Idle};

// Tile i of the report belongs to plan i; a report of other plans is matched only as far as
// both go.
std::size_t matched_tiles(const kiv_package::Application& app, const ProfileReport& report) {
  return std::min(app.profile_tiles.size(), report.tiles.size());
}

// A share of a capped whole is unknown: the whole is past what it shows.
std::string share(std::uint64_t part, const kiv_package::CycleTotal& whole) {
  // A whole of 0 gives "-" rather than a division by zero. A part of 250 in an exact whole of
  // 1,000 gives "25.0%".
  return whole.cycles == 0 || whole.capped
             ? "-"
             : fmt::format("{:.1f}%", 100.0 * static_cast<double>(part) / static_cast<double>(whole.cycles));
}

}  // namespace

std::string grouped(std::uint64_t number) {
  const std::string digits = std::to_string(number);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in where the digits still to come are a multiple of three. For 1234567 that is
    // before index 1, with six left, and before index 4, with three left: "1,234,567". The test on
    // `i` keeps 123456 from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// For a capped total the cycles are only a lower bound, and the prefix says so wherever the figure
// is printed.
std::string grouped(const kiv_package::CycleTotal& total) {
  return (total.capped ? "at least " : "") + grouped(total.cycles);
}

std::string duration(const kiv_package::CycleTotal& total, kiv_package::Clock clock) {
  return (total.capped ? "at least " : "") + duration(total.cycles, clock);
}

std::string duration(std::uint64_t cycles, kiv_package::Clock clock) {
  return duration_of_seconds(kiv_package::seconds_from_cycles(cycles, clock));
}

std::string duration_of_seconds(double seconds) {
  // Below a microsecond in significant digits: a fast clock's few cycles never read as nothing.
  if (seconds > 0 && seconds < 1e-6) return fmt::format("{:.3g} ns", seconds * 1e9);
  if (seconds < 1e-3) return fmt::format("{:.2f} µs", seconds * 1e6);
  if (seconds < 1) return fmt::format("{:.2f} ms", seconds * 1e3);
  return fmt::format("{:.3f} s", seconds);
}

// Describes where a tile stopped, or returns an empty string for one that finished. `plan` has to
// be the plan of this same tile, and `last_cycle` must not lie before the start of the tile's last
// step, because the difference is unsigned and would wrap to a huge number.
std::string unfinished_line(const TileProfilePlan& plan, const TileProfile& tile, std::uint64_t last_cycle) {
  if (tile.finished) return {};
  if (tile.steps.empty()) return fmt::format("tile {} never started", tile.physical_tile);
  // The last sample is taken as the step the tile stopped in, which relies on the samples being in
  // the order they ran. The test for an empty list above has to come first, as back() needs an
  // element.
  const kiv_package::StepSample& stopped = tile.steps.back();
  std::string where = fmt::format("step {}", stopped.local_index);
  // A step index past the end of the plan still gives a line, with the number alone and no kind,
  // operation or kernel.
  if (stopped.local_index < plan.steps.size()) {
    const kiv_package::ProfileStep& step = plan.steps[stopped.local_index];
    where += fmt::format(" ({}, operation {}, kernel {})", kiv_package::enum_name(step.kind),
                         kiv_package::quote_debug(step.operation), kiv_package::quote_debug(step.kernel));
  }
  return fmt::format("tile {} stopped in {}, {} cycles after it began", tile.physical_tile, where,
                     grouped(last_cycle - stopped.start_cycle));
}

namespace {

// "1 step", "2 steps".
std::string counted(std::uint64_t count, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", grouped(count), count == 1 ? one : many);
}

// Having at least one step sample is what counts as having begun; the `finished` flag plays no
// part.
bool began(const TileProfile& tile) { return !tile.steps.empty(); }

void write_step_kinds(const kiv_package::RunTotals& totals, OutputBuffer& out) {
  const std::size_t width = column_width(totals.step_kinds, 16, [](const auto& c) { return grouped(c); });
  out.append("\ncycles by step kind (steps that ended, all tiles):\n");
  for (ProfileStepKind kind : kKinds) {
    const kiv_package::CycleTotal& cycles = totals.step_kinds[static_cast<std::size_t>(kind)];
    // Shares are of all measured cycles, so each one turns to "-" when that whole is capped, even
    // where the kind's own figure is exact.
    out.append(fmt::format("  {:<16} {:>{}} cycles  {:>6}\n", kiv_package::enum_name(kind), grouped(cycles), width,
                           share(cycles.cycles, totals.measured)));
  }
}

void write_operations(const kiv_package::RunTotals& totals, std::size_t top, kiv_package::Clock clock, OutputBuffer& out) {
  const auto& operations = totals.operations;
  const std::size_t shown = std::min(top, operations.size());
  const std::span listed(operations.data(), shown);
  // Joins an operation's sum with its flag, so that grouped() and duration() both add "at least"
  // for a capped one.
  const auto total = [](const kiv_package::OperationCycles& o) {
    return kiv_package::CycleTotal{o.cycles, o.capped};
  };
  const std::size_t cycles_width = column_width(listed, 16, [&](const auto& o) { return grouped(total(o)); });
  const std::size_t time_width = column_width(listed, 12, [&](const auto& o) { return duration(total(o), clock); });
  const std::size_t steps_width = column_width(listed, 7, [](const auto& o) { return grouped(o.steps); });
  out.append(fmt::format("\ntop {} by cycles (of {}):\n", counted(shown, "operation", "operations"),
                         grouped(operations.size())));
  for (const auto& operation : listed) {
    // The operations are printed in the order they arrive, and `top` only cuts the list, so the
    // sorting has to be done before this point.
    out.append(fmt::format("  {:>{}} cycles  {:>6}  {:>{}}  {:>{}} {:<5}  {}\n", grouped(total(operation)), cycles_width,
                           share(operation.cycles, totals.measured), duration(total(operation), clock), time_width,
                           grouped(operation.steps), steps_width, operation.steps == 1 ? "step" : "steps",
                           kiv_package::quote_debug(operation.operation)));
  }
}

void write_slowest_tiles(const ProfileReport& report, const kiv_package::RunTotals& totals, std::size_t top,
                         OutputBuffer& out) {
  // Slowest first; among equals, package order.
  std::vector<std::size_t> busy(totals.busy.size());
  // Indices are sorted rather than tiles, because each one has to lead back to both `totals.busy`
  // and `report.tiles`.
  std::iota(busy.begin(), busy.end(), std::size_t{0});
  const std::size_t shown = std::min(top, busy.size());
  // Only the first `shown` places need to be in order. A partial sort does not keep equal elements
  // in place, so the comparison falls back on the index: with busy cycles of 500, 900 and 900, the
  // order is 1, 2, 0.
  std::ranges::partial_sort(busy, busy.begin() + static_cast<std::ptrdiff_t>(shown), [&](std::size_t a, std::size_t b) {
    return totals.busy[a].cycles != totals.busy[b].cycles ? totals.busy[a].cycles > totals.busy[b].cycles : a < b;
  });
  // The sort leaves the rest in no particular order, so they are cut off before the widths are
  // measured and the rows printed.
  busy.resize(shown);
  const std::size_t cycles_width = column_width(busy, 16, [&](std::size_t t) { return grouped(totals.busy[t]); });
  const std::size_t time_width =
      column_width(busy, 12, [&](std::size_t t) { return duration(totals.busy[t], report.clock); });
  out.append(fmt::format("\nslowest {} (first step start to last step end):\n", counted(shown, "tile", "tiles")));
  for (std::size_t t : busy) {
    const TileProfile& tile = report.tiles[t];
    out.append(fmt::format("  tile {:<6} {:>{}} cycles  {:>{}}{}\n", tile.physical_tile, grouped(totals.busy[t]),
                           cycles_width, duration(totals.busy[t], report.clock), time_width,
                           tile.finished ? "" : began(tile) ? "  (did not finish)" : "  (never started)"));
  }
}

// Tiles that stopped midway, one line each up to `top`; tiles that never began, one line in all.
void write_unfinished(const kiv_package::Application& app, const ProfileReport& report, std::size_t top,
                      OutputBuffer& out) {
  // Both counts run over the whole report, independent of `top` and of how many plans there are,
  // so the heading gives the true number however few lines follow.
  const auto stopped = static_cast<std::size_t>(
      std::ranges::count_if(report.tiles, [](const TileProfile& t) { return !t.finished && began(t); }));
  const auto never = static_cast<std::size_t>(std::ranges::count_if(report.tiles, std::not_fn(began)));
  const std::size_t unfinished = stopped + never;
  out.append(fmt::format("\n{} not finish{}\n", unfinished == 1 ? "1 tile did" : grouped(unfinished) + " tiles did",
                         unfinished == 0 ? "" : ":"));
  std::size_t listed = 0;
  // A line needs the tile's plan, so the loop ends where plans or tiles run out, or once `top`
  // lines are written. Skipped tiles do not count towards `top`.
  for (std::size_t t = 0; t < matched_tiles(app, report) && listed < top; ++t) {
    const TileProfile& tile = report.tiles[t];
    if (tile.finished || !began(tile)) continue;
    out.append(unfinished_line(app.profile_tiles[t], tile, report.last_cycle) + "\n");
    ++listed;
  }
  // With 12 tiles stopped and 10 lines written, this says "… and 2 more that stopped".
  if (listed < stopped) {
    out.append(fmt::format("… and {} more that stopped (--top shows more)\n", grouped(stopped - listed)));
  }
  if (never == 0) return;
  std::string line = fmt::format("{} never started", counted(never, "tile", "tiles"));
  std::size_t named = 0;
  for (const TileProfile& tile : report.tiles) {
    if (began(tile)) continue;
    // The names stop at `top`, but the count at the start of the line is the full one: with 5 such
    // tiles and `top` 2 it reads like "5 tiles never started: tiles 0, 1, …".
    if (named == std::min<std::size_t>(top, never)) break;
    line += fmt::format("{}{}", named == 0 ? (never == 1 ? ": tile " : ": tiles ") : ", ", tile.physical_tile);
    ++named;
  }
  // When `top` is 0 no tile was named, so there is no list for an ellipsis to continue and the
  // line ends at the count.
  if (named < never) line += named == 0 ? "" : ", …";
  out.append(line + "\n");
}

}  // namespace

void write_profile_text(const kiv_package::Application& app, const ProfileReport& report,
                        std::size_t top, OutputBuffer& out) {
  out.append(fmt::format("clock: {} MHz\n", report.clock.hz() / 1e6));
  if (report.tiles.empty()) {
    out.append("the package has no profile plans\n");
    return;
  }
  // What makes the run doubtful comes first, before any figure of it.
  for (const std::string& warning : kiv_package::profile_warnings(report)) out.append(warning + "\n");
  // When no tile began there are no cycles to total, so the output ends after the clock and any
  // warnings.
  if (std::ranges::none_of(report.tiles, began)) return;
  const kiv_package::RunTotals totals = kiv_package::run_totals(app, report);
  const auto finished = std::ranges::count_if(report.tiles, &TileProfile::finished);
  out.append(fmt::format("run: cycles {} to {}, {} cycles ({})\n", grouped(report.first_cycle),
                         grouped(report.last_cycle), grouped(totals.span), duration(totals.span, report.clock)));
  out.append(fmt::format("tiles finished: {} of {}\n", grouped(static_cast<std::uint64_t>(finished)),
                         grouped(report.tiles.size())));
  // From here on the sections share one set of totals, so the shares in the step kinds and in the
  // operations have the same whole.
  write_step_kinds(totals, out);
  write_operations(totals, top, report.clock, out);
  write_slowest_tiles(report, totals, top, out);
  write_unfinished(app, report, top, out);
}

namespace {

using Writer = rapidjson::Writer<OutputBuffer>;

// A tile's run beside its plan: its busy cycles, and each step sample with its planned step's
// kind, operation and kernel and the cycles it took.
void write_tile_json(Writer& w, const TileProfilePlan& plan, const TileProfile& tile, std::uint64_t busy) {
  const auto planned_step = [&plan](const kiv_package::StepSample& sample) -> const kiv_package::ProfileStep& {
    static const kiv_package::ProfileStep kUnplanned;
    return sample.local_index < plan.steps.size() ? plan.steps[sample.local_index] : kUnplanned;
  };
  write_result_json(
      w, tile,
      before<&TileProfile::steps>([busy](Writer& w, const TileProfile&) { json_key(w, "busy_cycles"), w.Uint64(busy); }),
      written_as<&TileProfile::steps>([&](Writer& w, const std::vector<kiv_package::StepSample>& steps) {
        using kiv_package::ProfileStep;
        using kiv_package::StepSample;
        write_result_array(
            w, steps,
            after<&StepSample::local_index>([&](Writer& w, const StepSample& sample) {
              // The planned step's fields are written inside the sample's own object, right after
              // its index, so a reader need not look them up in the plan.
              const ProfileStep& step = planned_step(sample);
              write_result_field<&ProfileStep::kind>(w, step);
              write_result_field<&ProfileStep::operation>(w, step);
              write_result_field<&ProfileStep::kernel>(w, step);
            }),
            after<&StepSample::end_cycle>([](Writer& w, const StepSample& sample) {
              json_key(w, "cycles");
              // A step that never ended gets null, which keeps it apart from a step that ended
              // after 0 cycles.
              sample.end_cycle ? void(w.Uint64(*sample.end_cycle - sample.start_cycle)) : void(w.Null());
            }));
      }));
}

}  // namespace

void write_profile_json(const kiv_package::Application& app, const ProfileReport& report, OutputBuffer& out) {
  using kiv_package::OperationCycles;
  Writer w(out);
  // The totals are computed once, before any output, and the adapters below use them by reference
  // while the object is being written.
  const kiv_package::RunTotals totals = kiv_package::run_totals(app, report);
  write_result_json(
      w, report,
      // Only for a doubtful run, so that a plausible one's keys stay as they were.
      before<&ProfileReport::first_cycle>([&](Writer& w, const ProfileReport&) {
        const std::vector<std::string> warnings = kiv_package::profile_warnings(report);
        // Leaving before the key is written matters: a key without a value would break the JSON.
        if (warnings.empty()) return;
        json_key(w, "warnings"), w.StartArray();
        for (const std::string& warning : warnings) w.String(warning.data(), static_cast<rapidjson::SizeType>(warning.size()));
        w.EndArray();
      }),
      after<&ProfileReport::last_cycle>([&](Writer& w, const ProfileReport&) {
        json_key(w, "finished_tiles"),
            w.Uint64(static_cast<std::uint64_t>(std::ranges::count_if(report.tiles, &TileProfile::finished)));
        json_key(w, "step_kind_cycles"), w.StartObject();
        for (ProfileStepKind kind : kKinds) {
          // The capped flag is not visible in this number; a script has to read the map under
          // "step_kind_cycles_capped" at the same key.
          json_key(w, kiv_package::enum_name(kind)), w.Uint64(totals.step_kinds[static_cast<std::size_t>(kind)].cycles);
        }
        w.EndObject();
        // Beside the figures above, as a name to number map stays a map of numbers.
        json_key(w, "step_kind_cycles_capped"), w.StartObject();
        for (ProfileStepKind kind : kKinds) {
          json_key(w, kiv_package::enum_name(kind)), w.Bool(totals.step_kinds[static_cast<std::size_t>(kind)].capped);
        }
        w.EndObject();
        // capped before steps, as the format has had it from the first.
        json_key(w, "operations");
        // `capped` is left out of its usual place and written ahead of `steps` instead; the two
        // adapters belong together, or the key would be missing or appear twice.
        write_result_array(w, totals.operations, left_out<&OperationCycles::capped>,
                           before<&OperationCycles::steps>([](Writer& w, const OperationCycles& operation) {
                             write_result_field<&OperationCycles::capped>(w, operation);
                           }));
      }),
      // Tile i of the report belongs to plan i: a report of other plans is written as far as both go.
      written_as<&ProfileReport::tiles>([&](Writer& w, const std::vector<TileProfile>& tiles) {
        w.StartArray();
        // The same index reads the plan, the tile and its busy cycles. With 4 plans and 6 tiles, 4
        // tiles are written.
        for (std::size_t t = 0; t < matched_tiles(app, report); ++t) {
          write_tile_json(w, app.profile_tiles[t], tiles[t], totals.busy[t].cycles);
        }
        w.EndArray();
      }),
      after<&ProfileReport::tiles>([&](Writer& w, const ProfileReport&) {
        // Every overrun: the JSON lists every step sample too.
        if (const auto planned = kiv_package::planned_against_measured(app, report, SIZE_MAX)) {
          // The key is written only once there is a result to follow it, so a run without one has
          // no "planned" key at all.
          json_key(w, "planned"), write_planned_json(*planned, w);
        }
      }));
  out.Put('\n');
}

}  // namespace kivpkg

#include "kivpkg/render/trace_json.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <rapidjson/writer.h>

#include <kiv_package/fields.hpp>
#include <kiv_package/profile_totals.hpp>

#include "kivpkg/render/json_out.hpp"

namespace kivpkg {

namespace {

using kiv_package::ProfileExchangeActivity;
using kiv_package::ProfileStep;
using kiv_package::TileProfilePlan;
using Writer = rapidjson::Writer<OutputBuffer>;

// How cycles become the trace's microseconds.
struct Clock {
  std::optional<double> mhz;  // none: one cycle is shown as one microsecond

  // Without a clock the cycle count itself is the time, written as an integer.
  void time(Writer& w, std::uint64_t cycles) const {
    if (mhz) {
      w.Double(static_cast<double>(cycles) / *mhz);
    } else {
      w.Uint64(cycles);
    }
  }
  std::string description() const {
    if (!mhz) return "no clock given: 1 cycle is shown as 1 us";
    return fmt::format("clock {0} MHz: 1 us is {0} cycles", *mhz);
  }
};

void metadata_event(Writer& w, std::string_view name, std::uint32_t tid, auto&& write_args) {
  w.StartObject();
  json_key(w, "name"), json_text(w, name);
  json_key(w, "ph"), json_text(w, "M");
  json_key(w, "pid"), w.Uint(0);
  json_key(w, "tid"), w.Uint(tid);
  json_key(w, "args"), w.StartObject(), write_args(), w.EndObject();
  w.EndObject();
}

void tile_track(Writer& w, const TileProfilePlan& plan) {
  const std::string name = "tile " + std::to_string(plan.physical_tile);
  metadata_event(w, "thread_name", plan.physical_tile, [&] { json_key(w, "name"), json_text(w, name); });
  // Tracks in tile order, not in the order the viewer first meets them.
  metadata_event(w, "thread_sort_index", plan.physical_tile,
                 [&] { json_key(w, "sort_index"), w.Uint(plan.physical_tile); });
}

void complete_event(Writer& w, std::string_view name, std::string_view category, std::uint32_t tile,
                    std::uint64_t start, std::uint64_t cycles, const Clock& clock) {
  json_key(w, "name"), json_text(w, name);
  json_key(w, "cat"), json_text(w, category);
  json_key(w, "ph"), json_text(w, "X");
  json_key(w, "pid"), w.Uint(0);
  json_key(w, "tid"), w.Uint(tile);
  json_key(w, "ts"), clock.time(w, start);
  json_key(w, "dur"), clock.time(w, cycles);
}

void step_args(Writer& w, const ProfileStep& step) {
  json_key(w, "kernel"), json_text(w, step.kernel);
  json_key(w, "phase"), w.Uint(step.phase);
  json_key(w, "epoch"), w.Uint(step.epoch);
  json_key(w, "local_index"), w.Uint(step.local_index);
  // Pairs, not an object: names may repeat.
  json_key(w, "metadata"), w.StartArray();
  for (const auto& entry : step.metadata) {
    w.StartArray(), json_text(w, entry.name), json_text(w, entry.value), w.EndArray();
  }
  w.EndArray();
}

// The step from `start` for `length` cycles (an unfinished one lasts to the run's end), then its
// activities at their planned offsets, kept inside the step so the viewer nests them.
void step_events(Writer& w, std::uint32_t tile, const ProfileStep& step, std::uint64_t start,
                 std::uint64_t length, bool unfinished, const Clock& clock, TraceCounts& counts) {
  w.StartObject();
  complete_event(w, step.operation, kiv_package::enum_name(step.kind), tile, start, length, clock);
  json_key(w, "args"), w.StartObject();
  step_args(w, step);
  if (unfinished) json_key(w, "unfinished"), w.Bool(true);
  w.EndObject();
  w.EndObject();
  ++counts.events;
  if (unfinished) ++counts.unfinished_steps;

  for (const ProfileExchangeActivity& activity : step.exchange_activities) {
    if (activity.end_cycle < activity.start_cycle) ++counts.backward_activities;
    const std::uint64_t offset = std::min<std::uint64_t>(activity.start_cycle, length);
    const std::uint64_t lasts =
        std::min<std::uint64_t>(kiv_package::activity_cycles(activity), length - offset);
    w.StartObject();
    complete_event(w, kiv_package::enum_name(activity.kind), "exchange", tile, start + offset, lasts, clock);
    json_key(w, "args"), w.StartObject();
    json_key(w, "operation"), json_text(w, step.operation);
    json_key(w, "kind"), json_text(w, kiv_package::enum_name(step.kind));
    step_args(w, step);
    w.EndObject();
    w.EndObject();
    ++counts.events;
  }
}

}  // namespace

std::uint64_t planned_step_cycles(const ProfileStep& step) {
  std::uint64_t cycles = step.exchange_event_cycles;
  for (const ProfileExchangeActivity& activity : step.exchange_activities) {
    cycles = std::max<std::uint64_t>(cycles, activity.end_cycle);
  }
  return std::max<std::uint64_t>(cycles, 1);
}

double latest_trace_time(const kiv_package::Application& app, const TraceOptions& options) {
  // Summed in floating point: a hostile package's planned lengths may pass 2^64 cycles.
  double cycles = 0;
  if (options.samples != nullptr) {
    cycles = static_cast<double>(options.samples->last_cycle - options.samples->first_cycle);
    return cycles / (options.samples->clock_hz / 1e6);
  }
  for (const TileProfilePlan& plan : app.profile_tiles) {
    double tile = 0;
    for (const ProfileStep& step : plan.steps) tile += static_cast<double>(planned_step_cycles(step));
    cycles = std::max(cycles, tile);
  }
  return options.clock_mhz ? cycles / *options.clock_mhz : cycles;
}

TraceCounts write_trace_json(const kiv_package::Application& app, const TraceOptions& options,
                             std::ostream& out) {
  TraceCounts counts;
  OutputBuffer buffered(out);
  Writer w(buffered);
  const kiv_package::ProfileReport* samples = options.samples;
  const Clock clock{samples ? std::optional(samples->clock_hz / 1e6) : options.clock_mhz};
  const std::string times = samples
                                ? "measured: each step where the device's cycle counter put it, "
                                  "from the run's first cycle; activities at their planned offsets"
                                : "planned, not measured: each tile's steps end to end at their "
                                  "planned lengths";

  w.StartObject();
  json_key(w, "traceEvents"), w.StartArray();
  metadata_event(w, "process_name", 0, [&] {
    json_key(w, "name"), json_text(w, "tiles (" + clock.description() + "; " + (samples ? "measured" : "planned") + ")");
  });
  for (std::size_t t = 0; t < app.profile_tiles.size(); ++t) {
    const TileProfilePlan& plan = app.profile_tiles[t];
    tile_track(w, plan);
    if (samples) {
      if (t >= samples->tiles.size()) continue;
      for (const kiv_package::StepSample& sample : samples->tiles[t].steps) {
        if (sample.local_index >= plan.steps.size()) continue;
        const std::uint64_t end = sample.end_cycle.value_or(samples->last_cycle);
        step_events(w, plan.physical_tile, plan.steps[sample.local_index],
                    sample.start_cycle - samples->first_cycle, end - sample.start_cycle,
                    !sample.end_cycle, clock, counts);
      }
    } else {
      std::uint64_t cursor = 0;
      for (const ProfileStep& step : plan.steps) {
        const std::uint64_t cycles = planned_step_cycles(step);
        step_events(w, plan.physical_tile, step, cursor, cycles, false, clock, counts);
        cursor += cycles;
      }
    }
  }
  w.EndArray();
  json_key(w, "otherData"), w.StartObject();
  json_key(w, "compiler_version"), json_text(w, app.compiler_version);
  json_key(w, "clock"), json_text(w, clock.description());
  json_key(w, "clock_mhz");
  if (clock.mhz) {
    w.Double(*clock.mhz);
  } else {
    w.Null();
  }
  json_key(w, "times"), json_text(w, times);
  if (samples) {
    json_key(w, "first_cycle"), w.Uint64(samples->first_cycle);
    json_key(w, "last_cycle"), w.Uint64(samples->last_cycle);
  }
  w.EndObject();
  w.EndObject();
  buffered.Put('\n');
  buffered.Flush();
  return counts;
}

}  // namespace kivpkg

/*
 * Walks the profile plans tile by tile and writes a JSON trace straight to the stream, without
 * building a document first. Each plan first gets metadata events that name and order its track,
 * then one event per exchange activity of its steps. The physical tile number serves as the thread
 * id in both, which is what ties activities to their track. Counts are gathered along the way and
 * returned.
 */
#include "kivpkg/render/trace_json.hpp"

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


// Without a clock the cycle count itself is the time, written as an integer.
void time(Writer& w, std::uint32_t cycles, const TraceOptions& options) {
  // Cycles divided by cycles per microsecond give microseconds: 3000 cycles at 1500 MHz are
  // written as 2.0.
  if (options.clock_mhz) {
    w.Double(cycles / *options.clock_mhz);
  } else {
    w.Uint(cycles);
  }
}

// `write_args` runs while the "args" object is open, so it must write whole key and value pairs
// and nothing else.
void metadata_event(Writer& w, std::string_view name, std::uint32_t tid, auto&& write_args) {
  w.StartObject();
  json_key(w, "name"), json_text(w, name);
  json_key(w, "ph"), json_text(w, "M");
  json_key(w, "pid"), w.Uint(0);
  json_key(w, "tid"), w.Uint(tid);
  json_key(w, "args"), w.StartObject(), write_args(), w.EndObject();
  w.EndObject();
}

std::string clock_description(const TraceOptions& options) {
  if (!options.clock_mhz) return "no clock given: 1 cycle is shown as 1 us";
  return fmt::format("clock {0} MHz: 1 us is {0} cycles", *options.clock_mhz);
}

void tile_track(Writer& w, const TileProfilePlan& plan) {
  const std::string name = "tile " + std::to_string(plan.physical_tile);
  metadata_event(w, "thread_name", plan.physical_tile, [&] { json_key(w, "name"), json_text(w, name); });
  // Tracks in tile order, not in the order the viewer first meets them.
  metadata_event(w, "thread_sort_index", plan.physical_tile,
                 [&] { json_key(w, "sort_index"), w.Uint(plan.physical_tile); });
}

void activity_event(Writer& w, std::uint32_t tile, const ProfileStep& step,
                    const ProfileExchangeActivity& activity, const TraceOptions& options) {
  w.StartObject();
  // The event is named after the kind of the activity; the "kind" among the arguments below is
  // that of the step it belongs to.
  json_key(w, "name"), json_text(w, kiv_package::enum_name(activity.kind));
  json_key(w, "cat"), json_text(w, "exchange");
  json_key(w, "ph"), json_text(w, "X");
  json_key(w, "pid"), w.Uint(0);
  json_key(w, "tid"), w.Uint(tile);
  json_key(w, "ts"), time(w, activity.start_cycle, options);
  // The length is not subtracted here because unsigned cycles would wrap for an activity that ends
  // before it starts: 90 - 100 in 32 bits is 4294967286.
  json_key(w, "dur"), time(w, kiv_package::activity_cycles(activity), options);
  json_key(w, "args"), w.StartObject();
  json_key(w, "operation"), json_text(w, step.operation);
  json_key(w, "kernel"), json_text(w, step.kernel);
  json_key(w, "local_index"), w.Uint(step.local_index);
  json_key(w, "phase"), w.Uint(step.phase);
  json_key(w, "epoch"), w.Uint(step.epoch);
  json_key(w, "kind"), json_text(w, kiv_package::enum_name(step.kind));
  w.EndObject();
  w.EndObject();
}

}  // namespace

TraceCounts write_trace_json(const kiv_package::Application& app, const TraceOptions& options,
                             std::ostream& out) {
  TraceCounts counts;
  OutputBuffer buffered(out);
  Writer w(buffered);
  const std::string clock = clock_description(options);

  w.StartObject();
  json_key(w, "traceEvents"), w.StartArray();
  metadata_event(w, "process_name", 0, [&] { json_key(w, "name"), json_text(w, "tiles (" + clock + ")"); });
  for (const TileProfilePlan& plan : app.profile_tiles) {
    tile_track(w, plan);
    for (const ProfileStep& step : plan.steps) {
      for (const ProfileExchangeActivity& activity : step.exchange_activities) {
        activity_event(w, plan.physical_tile, step, activity, options);
        // Metadata events are not counted, and a backward activity counts in both figures.
        ++counts.events;
        if (activity.end_cycle < activity.start_cycle) ++counts.backward_activities;
      }
    }
  }
  w.EndArray();
  json_key(w, "otherData"), w.StartObject();
  json_key(w, "compiler_version"), json_text(w, app.compiler_version);
  json_key(w, "clock"), json_text(w, clock);
  // The key is present with or without a clock; null tells a reader that the times are plain cycle
  // counts.
  json_key(w, "clock_mhz");
  if (options.clock_mhz) {
    w.Double(*options.clock_mhz);
  } else {
    w.Null();
  }
  w.EndObject();
  w.EndObject();
  buffered.Flush();
  return counts;
}

}  // namespace kivpkg

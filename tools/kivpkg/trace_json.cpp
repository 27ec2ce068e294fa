/*
 * Writes an application's profiled exchange activities as a trace-event JSON document, streamed
 * through a buffered output. One walk over tiles, steps and activities emits each event as it is
 * reached, so no event list is built in memory. Every event has process 0 and the physical tile as
 * its thread, which is what ties a tile's name to its activities. The clock option decides how
 * cycles become times, and the same choice is recorded under otherData.
 */
#include "trace_json.hpp"

#include <fmt/format.h>
#include <rapidjson/writer.h>

#include <kiv_package/fields.hpp>
#include <kiv_package/profile_totals.hpp>

#include "json_out.hpp"

namespace kivpkg {

namespace {

using kiv_package::ProfileExchangeActivity;
using kiv_package::ProfileStep;
using kiv_package::TileProfilePlan;
using Writer = rapidjson::Writer<BufferedOut>;

void key(Writer& w, std::string_view name) {
  // The length is passed along because a string_view need not end in a null character.
  w.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
}
void text(Writer& w, std::string_view value) {
  w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

// Without a clock the cycle count itself is the time, written as an integer.
void time(Writer& w, std::uint32_t cycles, const TraceOptions& options) {
  if (options.clock_mhz) {
    // Cycles divided by MHz give microseconds, the unit of ts and dur: 3000 cycles at 1500 MHz are
    // 2.
    w.Double(cycles / *options.clock_mhz);
  } else {
    w.Uint(cycles);
  }
}

// write_args runs inside the open args object, so it must write complete key and value pairs and
// leave nothing open.
void metadata_event(Writer& w, std::string_view name, std::uint32_t tid, auto&& write_args) {
  w.StartObject();
  // The comma operator evaluates left to right, so the key is always written before its value.
  key(w, "name"), text(w, name);
  key(w, "ph"), text(w, "M");
  key(w, "pid"), w.Uint(0);
  key(w, "tid"), w.Uint(tid);
  key(w, "args"), w.StartObject(), write_args(), w.EndObject();
  w.EndObject();
}

std::string clock_description(const TraceOptions& options) {
  if (!options.clock_mhz) return "no clock given: 1 cycle is shown as 1 us";
  return fmt::format("clock {0} MHz: 1 us is {0} cycles", *options.clock_mhz);
}

// The tid here must match the one in activity_event, or the name and sort index would label an
// empty track.
void tile_track(Writer& w, const TileProfilePlan& plan) {
  const std::string name = "tile " + std::to_string(plan.physical_tile);
  metadata_event(w, "thread_name", plan.physical_tile, [&] { key(w, "name"), text(w, name); });
  // Tracks in tile order, not in the order the viewer first meets them.
  metadata_event(w, "thread_sort_index", plan.physical_tile,
                 [&] { key(w, "sort_index"), w.Uint(plan.physical_tile); });
}

void activity_event(Writer& w, std::uint32_t tile, const ProfileStep& step,
                    const ProfileExchangeActivity& activity, const TraceOptions& options) {
  w.StartObject();
  key(w, "name"), text(w, kiv_package::enum_name(activity.kind));
  key(w, "cat"), text(w, "exchange");
  key(w, "ph"), text(w, "X");
  key(w, "pid"), w.Uint(0);
  key(w, "tid"), w.Uint(tile);
  key(w, "ts"), time(w, activity.start_cycle, options);
  key(w, "dur"), time(w, kiv_package::activity_cycles(activity), options);
  key(w, "args"), w.StartObject();
  key(w, "operation"), text(w, step.operation);
  key(w, "kernel"), text(w, step.kernel);
  key(w, "local_index"), w.Uint(step.local_index);
  key(w, "phase"), w.Uint(step.phase);
  key(w, "epoch"), w.Uint(step.epoch);
  key(w, "kind"), text(w, kiv_package::enum_name(step.kind));
  w.EndObject();
  w.EndObject();
}

}  // namespace

TraceCounts write_trace_json(const kiv_package::Application& app, const TraceOptions& options,
                             std::ostream& out) {
  TraceCounts counts;
  BufferedOut buffered(out);
  // The writer keeps a reference to the buffer, so the buffer is declared first and outlives it.
  Writer w(buffered);
  const std::string clock = clock_description(options);

  w.StartObject();
  key(w, "traceEvents"), w.StartArray();
  metadata_event(w, "process_name", 0, [&] { key(w, "name"), text(w, "tiles (" + clock + ")"); });
  for (const TileProfilePlan& plan : app.profile_tiles) {
    tile_track(w, plan);
    for (const ProfileStep& step : plan.steps) {
      for (const ProfileExchangeActivity& activity : step.exchange_activities) {
        activity_event(w, plan.physical_tile, step, activity, options);
        ++counts.events;
        // An activity that ends before it starts is still written as an event; it is only counted
        // here, for the caller.
        if (activity.end_cycle < activity.start_cycle) ++counts.backward_activities;
      }
    }
  }
  w.EndArray();
  key(w, "otherData"), w.StartObject();
  key(w, "compiler_version"), text(w, app.compiler_version);
  key(w, "clock"), text(w, clock);
  key(w, "clock_mhz");
  if (options.clock_mhz) {
    w.Double(*options.clock_mhz);
  } else {
    // Null keeps the key present when no clock was given, so a reader can tell that times are
    // cycle counts.
    w.Null();
  }
  w.EndObject();
  w.EndObject();
  buffered.Flush();
  return counts;
}

}  // namespace kivpkg

#include "kivpkg/render/trace_json.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <queue>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <rapidjson/writer.h>

#include <kiv_package/fields.hpp>
#include <kiv_package/planned_cycles.hpp>
#include <kiv_package/profile_totals.hpp>

#include "kivpkg/render/json_out.hpp"

namespace kivpkg {

namespace {

using kiv_package::ProfileExchangeActivity;
using kiv_package::ProfileStep;
using kiv_package::TileProfilePlan;
using Writer = rapidjson::Writer<OutputBuffer>;

// The colour viewers that honour `cname` (the browser's trace viewer) give a step that never
// ended and the mark where its tile stopped.
constexpr std::string_view kStoppedColour = "terrible";

// How cycles become the trace's microseconds: whole ticks of 2^-shift microseconds. Every time
// is a whole number of ticks below 2^53, so a double holds it, and the sum or difference of two
// of them, exactly; rounding to the tick moves a time by less than a double's own rounding of
// the latest time would.
class TraceTime {
 public:
  TraceTime(std::optional<double> mhz, double latest) : mhz_(mhz) {
    if (!mhz_ || !(latest > 0) || !std::isfinite(latest)) return;
    int exponent = 0;
    std::frexp(latest, &exponent);  // latest < 2^exponent
    // A tick smaller than a double's least step would be lost when written.
    shift_ = std::clamp(52 - exponent, -1074, 1074);
  }

  // Without a clock the cycle count itself is the time, written as an integer.
  std::uint64_t ticks(std::uint64_t cycles) const {
    if (!mhz_) return cycles;
    const double ticks = std::nearbyint(std::ldexp(static_cast<double>(cycles) / *mhz_, shift_));
    // Only a time past what the trace command accepts can be out of range here.
    return ticks >= 0x1p63 || !(ticks >= 0) ? std::uint64_t{1} << 63 : static_cast<std::uint64_t>(ticks);
  }
  void time(Writer& w, std::uint64_t ticks) const {
    if (mhz_) {
      w.Double(std::ldexp(static_cast<double>(ticks), -shift_));
    } else {
      w.Uint64(ticks);
    }
  }
  const std::optional<double>& mhz() const { return mhz_; }
  std::string description() const {
    if (!mhz_) return "no clock given: 1 cycle is shown as 1 us";
    return fmt::format("clock {0} MHz: 1 us is {0} cycles", *mhz_);
  }

 private:
  std::optional<double> mhz_;  // none: one cycle is shown as one microsecond
  int shift_ = 0;
};

// Where an event goes: the tile's own track is process 0; process n > 0 holds the n-th extra
// track of activities that overlap others (a stack-based viewer cannot nest those).
struct Track {
  std::uint32_t lane = 0;
  std::uint32_t tile = 0;
};

void metadata_event(Writer& w, std::string_view name, Track track, auto&& write_args) {
  w.StartObject();
  json_key(w, "name"), json_text(w, name);
  json_key(w, "ph"), json_text(w, "M");
  json_key(w, "pid"), w.Uint(track.lane);
  json_key(w, "tid"), w.Uint(track.tile);
  json_key(w, "args"), w.StartObject(), write_args(), w.EndObject();
  w.EndObject();
}

void track_name(Writer& w, Track track, const std::string& name) {
  metadata_event(w, "thread_name", track, [&] { json_key(w, "name"), json_text(w, name); });
  // Tracks in tile order, not in the order the viewer first meets them.
  metadata_event(w, "thread_sort_index", track, [&] { json_key(w, "sort_index"), w.Uint(track.tile); });
}

// A slice from `start` to `end` ticks: a complete event, or an instant event when it has no
// length. The caller writes the args and closes the object.
void open_event(Writer& w, std::string_view name, std::string_view category, Track track,
                std::uint64_t start, std::uint64_t end, const TraceTime& clock) {
  w.StartObject();
  json_key(w, "name"), json_text(w, name);
  json_key(w, "cat"), json_text(w, category);
  json_key(w, "ph"), json_text(w, end > start ? "X" : "i");
  json_key(w, "pid"), w.Uint(track.lane);
  json_key(w, "tid"), w.Uint(track.tile);
  json_key(w, "ts"), clock.time(w, start);
  if (end > start) {
    json_key(w, "dur"), clock.time(w, end - start);
  } else {
    json_key(w, "s"), json_text(w, "t");  // drawn on its tile's track
  }
}

// A step's args stay short, as some viewers make them part of its label: its index (which also
// keeps two equal neighbours apart for a viewer that matches ends by label), kernel and
// metadata, an object of names and values when the names are distinct.
void step_args(Writer& w, const ProfileStep& step) {
  json_key(w, "step"), w.Uint(step.local_index);
  json_key(w, "kernel"), json_text(w, step.kernel);
  if (step.metadata.empty()) return;
  json_key(w, "metadata");
  // Keys as written: a hand-made record's bytes that are not UTF-8 become U+FFFD, so two names
  // that differ only there would repeat a key.
  std::vector<std::string> keys;
  std::unordered_set<std::string_view> distinct;
  keys.reserve(step.metadata.size());
  for (const auto& entry : step.metadata) {
    std::string scratch;
    keys.emplace_back(json_safe_text(entry.name, scratch));
  }
  for (const std::string& key : keys) {
    if (!distinct.insert(key).second) break;
  }
  if (distinct.size() == keys.size()) {
    w.StartObject();
    for (std::size_t i = 0; i < keys.size(); ++i) json_key(w, keys[i]), json_text(w, step.metadata[i].value);
    w.EndObject();
    return;
  }
  w.StartArray();
  for (const auto& entry : step.metadata) {
    w.StartArray(), json_text(w, entry.name), json_text(w, entry.value), w.EndArray();
  }
  w.EndArray();
}

// Writes one tile's events. Activities that nest (inside their step, and inside or apart from
// each other) stay on the tile's track; one that overlaps another without nesting goes to the
// first extra track free at its start.
class TileWriter {
 public:
  TileWriter(Writer& w, const TraceTime& clock, bool measured, TraceCounts& counts, std::uint32_t& lanes)
      : w_(w), clock_(clock), measured_(measured), counts_(counts), lanes_(lanes) {
    for (std::size_t k = 0; k < names_.size(); ++k) {
      const std::string_view kind = kiv_package::enum_name(static_cast<kiv_package::ProfileExchangeActivityKind>(k));
      names_[k] = measured ? fmt::format("{} (planned)", kind) : std::string(kind);
    }
  }

  // The step from cycle `start` to `end` (an unfinished one lasts to the run's end), then its
  // activities at their planned offsets, kept inside the step.
  void step(std::uint32_t tile, const ProfileStep& step, std::uint64_t start, std::uint64_t end,
            bool unfinished) {
    const std::uint64_t from = clock_.ticks(start), to = clock_.ticks(end);
    open_event(w_, step.operation, kiv_package::enum_name(step.kind), {0, tile}, from, to, clock_);
    if (unfinished) json_key(w_, "cname"), json_text(w_, kStoppedColour);
    json_key(w_, "args"), w_.StartObject();
    step_args(w_, step);
    if (unfinished) json_key(w_, "unfinished"), w_.Bool(true);
    w_.EndObject();
    w_.EndObject();
    ++counts_.events;
    if (unfinished) ++counts_.unfinished_steps;
    if (to == from) ++counts_.instant_steps;

    const std::uint64_t length = end - start;
    spans_.clear();
    for (std::uint32_t i = 0; i < step.exchange_activities.size(); ++i) {
      const ProfileExchangeActivity& activity = step.exchange_activities[i];
      if (activity.end_cycle < activity.start_cycle) ++counts_.backward_activities;
      // Cut at the step's end in cycles, and rounded by the same clock, so never past it.
      const std::uint64_t offset = std::min<std::uint64_t>(activity.start_cycle, length);
      const std::uint64_t lasts = std::min<std::uint64_t>(kiv_package::activity_cycles(activity), length - offset);
      spans_.push_back({clock_.ticks(start + offset), clock_.ticks(start + offset + lasts), i});
    }
    // Earliest first; of two starting together the longer first, as it holds the other.
    std::ranges::sort(spans_, [](const Span& a, const Span& b) {
      return a.from != b.from ? a.from < b.from : a.to != b.to ? a.to > b.to : a.index < b.index;
    });
    open_.assign(1, {to, step.operation});
    for (const Span& span : spans_) {
      std::uint32_t lane = 0;
      const std::string_view name = activity_name(step.exchange_activities[span.index]);
      if (span.to > span.from) {
        while (open_.back().end <= span.from) open_.pop_back();  // the step itself never ends first
        if (nests(span, name)) {
          open_.push_back({span.to, name});
        } else {
          lane = extra_lane(tile, span);
        }
      }
      activity(tile, lane, step, span, name);
    }
  }

  // The mark where a tile that did not finish stopped: the start of the step it never ended, or
  // the run's start for a tile that never began.
  void stopped(std::uint32_t tile, std::uint64_t at, std::optional<std::uint32_t> step) {
    const std::uint64_t when = clock_.ticks(at);
    open_event(w_, step ? "did not finish" : "never started", "unfinished", {0, tile}, when, when, clock_);
    json_key(w_, "cname"), json_text(w_, kStoppedColour);
    json_key(w_, "args"), w_.StartObject();
    if (step) json_key(w_, "step"), w_.Uint(*step);
    w_.EndObject();
    w_.EndObject();
  }

  // Ready for the next tile: extra tracks are per tile.
  void next_tile() {
    free_ = {};
    named_ = 0;
  }

 private:
  struct Span {
    std::uint64_t from, to;
    std::uint32_t index;  // in the step's activities
  };
  struct Open {
    std::uint64_t end;
    std::string_view name;
  };

  std::string_view activity_name(const ProfileExchangeActivity& activity) const {
    const auto kind = static_cast<std::size_t>(activity.kind);
    return kind < names_.size() ? std::string_view(names_[kind]) : std::string_view();
  }

  // Whether `span` nests in the slice open on top of the tile's track. Speedscope, meeting two
  // ends of one name at one time, may close the outer slice first and warn; so a slice that
  // would end with an open one of its name goes to an extra track. The open slices ending with
  // it are on top of the stack and of distinct names, so at most four are looked at.
  bool nests(const Span& span, std::string_view name) const {
    if (span.to > open_.back().end) return false;
    for (auto o = open_.rbegin(); o != open_.rend() && o->end == span.to; ++o) {
      if (o->name == name) return false;
    }
    return true;
  }

  std::uint32_t extra_lane(std::uint32_t tile, const Span& span) {
    std::uint32_t lane = 0;
    if (!free_.empty() && free_.top().first <= span.from) {
      lane = free_.top().second;
      free_.pop();
    } else {
      lane = named_ + 1;
      ++named_;
      ++counts_.activity_lanes;
      if (lane > lanes_) {
        lanes_ = lane;
        metadata_event(w_, "process_name", {lane, 0}, [&] {
          json_key(w_, "name"), json_text(w_, fmt::format("exchange activities overlapping others ({})", lane));
        });
      }
      track_name(w_, {lane, tile}, fmt::format("tile {}: overlapping activities", tile));
    }
    free_.emplace(span.to, lane);
    return lane;
  }

  void activity(std::uint32_t tile, std::uint32_t lane, const ProfileStep& step, const Span& span,
                std::string_view name) {
    open_event(w_, name, measured_ ? "exchange,planned" : "exchange", {lane, tile}, span.from, span.to, clock_);
    json_key(w_, "args"), w_.StartObject();
    json_key(w_, "step"), w_.Uint(step.local_index);
    json_key(w_, "activity"), w_.Uint(span.index);
    w_.EndObject();
    w_.EndObject();
    ++counts_.events;
  }

  Writer& w_;
  const TraceTime& clock_;
  bool measured_;
  TraceCounts& counts_;
  std::uint32_t& lanes_;  // extra tracks named so far, over all tiles
  std::vector<Span> spans_;
  std::vector<Open> open_;  // the slices open on the tile's track, the step first
  // Activity names by kind; a run measures steps only, so its activities are marked planned.
  std::array<std::string, 3> names_;
  // Extra tracks of this tile by the tick they are free from, earliest first.
  using Free = std::pair<std::uint64_t, std::uint32_t>;
  std::priority_queue<Free, std::vector<Free>, std::greater<>> free_;
  std::uint32_t named_ = 0;  // extra tracks of this tile
};

std::string tile_track_name(std::uint32_t tile, const kiv_package::TileProfile* run) {
  if (run == nullptr || run->finished) return fmt::format("tile {}", tile);
  return run->steps.empty() ? fmt::format("tile {} (never started)", tile)
                            : fmt::format("tile {} (did not finish)", tile);
}

// Phase and epoch of every planned step, per tile: details kept out of the events' labels.
void step_phases(Writer& w, const kiv_package::Application& app) {
  json_key(w, "step_phases"), w.StartObject();
  json_key(w, "columns"), w.StartArray(), json_text(w, "phase"), json_text(w, "epoch"), w.EndArray();
  json_key(w, "tiles"), w.StartObject();
  for (const TileProfilePlan& plan : app.profile_tiles) {
    json_key(w, std::to_string(plan.physical_tile)), w.StartArray();
    for (const ProfileStep& step : plan.steps) {
      w.StartArray(), w.Uint(step.phase), w.Uint(step.epoch), w.EndArray();
    }
    w.EndArray();
  }
  w.EndObject();
  w.EndObject();
}

}  // namespace

std::uint64_t planned_step_cycles(const ProfileStep& step) {
  // The library's planned length; a step whose plan gives none is still drawn, one cycle wide.
  return kiv_package::planned_cycles(step).value_or(1);
}

double latest_trace_time(const kiv_package::Application& app, const TraceOptions& options) {
  // Summed in floating point: a hostile package's planned lengths may pass 2^64 cycles.
  double cycles = 0;
  if (options.samples != nullptr) {
    cycles = static_cast<double>(options.samples->last_cycle - options.samples->first_cycle);
    return cycles / (options.samples->clock.hz() / 1e6);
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
  const TraceTime clock(samples ? std::optional(samples->clock.hz() / 1e6) : options.clock_mhz,
                    latest_trace_time(app, options));
  const std::string times = samples
                                ? "measured: each step where the device's cycle counter put it, "
                                  "from the run's first cycle"
                                : "planned, not measured: each tile's steps end to end at their "
                                  "planned lengths";
  const std::string activities =
      samples ? "planned, not measured: each exchange activity (named \"(planned)\", category "
                "\"planned\") at its planned offset from its step's measured start, cut at the "
                "step's measured end"
              : "at their planned offsets in their step";

  std::uint32_t lanes = 0;
  std::vector<std::uint32_t> unfinished, never_started;
  TileWriter tiles(w, clock, samples != nullptr, counts, lanes);
  w.StartObject();
  json_key(w, "traceEvents"), w.StartArray();
  metadata_event(w, "process_name", {}, [&] {
    json_key(w, "name"), json_text(w, "tiles (" + clock.description() + "; " + (samples ? "measured" : "planned") + ")");
  });
  for (std::size_t t = 0; t < app.profile_tiles.size(); ++t) {
    const TileProfilePlan& plan = app.profile_tiles[t];
    const std::uint32_t tile = plan.physical_tile;
    tiles.next_tile();
    if (!samples) {
      track_name(w, {0, tile}, tile_track_name(tile, nullptr));
      std::uint64_t cursor = 0;
      for (const ProfileStep& step : plan.steps) {
        const std::uint64_t cycles = planned_step_cycles(step);
        tiles.step(tile, step, cursor, cursor + cycles, false);
        cursor += cycles;
      }
      continue;
    }
    const kiv_package::TileProfile* run = t < samples->tiles.size() ? &samples->tiles[t] : nullptr;
    track_name(w, {0, tile}, tile_track_name(tile, run));
    if (run == nullptr) continue;
    for (const kiv_package::StepSample& sample : run->steps) {
      if (sample.local_index >= plan.steps.size()) continue;
      tiles.step(tile, plan.steps[sample.local_index], sample.start_cycle - samples->first_cycle,
                 sample.end_cycle.value_or(samples->last_cycle) - samples->first_cycle, !sample.end_cycle);
    }
    if (run->finished) continue;
    if (run->steps.empty()) {
      never_started.push_back(tile);
      tiles.stopped(tile, 0, std::nullopt);
    } else {
      unfinished.push_back(tile);
      const kiv_package::StepSample& last = run->steps.back();
      tiles.stopped(tile, last.start_cycle - samples->first_cycle, last.local_index);
    }
  }
  w.EndArray();
  json_key(w, "otherData"), w.StartObject();
  json_key(w, "compiler_version"), json_text(w, app.compiler_version);
  json_key(w, "clock"), json_text(w, clock.description());
  json_key(w, "clock_mhz");
  if (clock.mhz()) {
    w.Double(*clock.mhz());
  } else {
    w.Null();
  }
  json_key(w, "times"), json_text(w, times);
  json_key(w, "activities"), json_text(w, activities);
  json_key(w, "no_length"),
      json_text(w, "a step or activity of no length is an instant event (\"ph\": \"i\") on its tile's track");
  if (lanes > 0) {
    json_key(w, "overlapping_activities"),
        json_text(w, "an activity that overlaps another without nesting in it is drawn on an extra "
                     "track of its tile, in process 1 and up");
  }
  if (samples) {
    json_key(w, "first_cycle"), w.Uint64(samples->first_cycle);
    json_key(w, "last_cycle"), w.Uint64(samples->last_cycle);
    json_key(w, "did_not_finish"), w.StartArray();
    for (std::uint32_t tile : unfinished) w.Uint(tile);
    w.EndArray();
    json_key(w, "never_started"), w.StartArray();
    for (std::uint32_t tile : never_started) w.Uint(tile);
    w.EndArray();
  }
  step_phases(w, app);
  w.EndObject();
  w.EndObject();
  buffered.Put('\n');
  buffered.Flush();
  return counts;
}

}  // namespace kivpkg

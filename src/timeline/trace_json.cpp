// The timeline in the Trace Event Format. Viewers nest events by adding `dur` to `ts` in doubles,
// after taking each track's first `ts` away, so every time is written on the timeline's grid:
// an event ending where another begins ends on that event's `ts` bit for bit. An event of no
// length on the grid is an instant event ("ph": "i"), since viewers drop complete events of zero
// duration.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "kiv_package/fields.hpp"
#include "kiv_package/utf8.hpp"
#include "timeline/double_text.hpp"
#include "timeline/json_writer.hpp"
#include "timeline/trace_writers.hpp"

namespace kiv_package::detail {

namespace {

// The colour viewers that honour `cname` (the browser's trace viewer) give a step that never
// ended and the mark where its tile stopped.
constexpr std::string_view kStoppedColour = "terrible";

// Where an event goes: the tile's own track is process 0; process n > 0 holds the n-th extra
// track of activities that overlap others (a stack-based viewer cannot nest those).
struct Track {
  std::uint32_t lane = 0;
  std::uint32_t tile = 0;
};

std::string clock_description(const TimelineClock& clock) { return detail::clock_description(clock, "us"); }

class JsonTrace final : public TimelineVisitor {
 public:
  JsonTrace(const Timeline& timeline, JsonWriter& w) : timeline_(timeline), w_(w) {}

  void tile(const TimelineTile& tile) override {
    track_name({0, tile.physical_tile}, timeline_tile_name(tile));
    if (tile.state == TimelineTileState::DidNotFinish) unfinished_.push_back(tile.physical_tile);
    if (tile.state == TimelineTileState::NeverStarted) never_started_.push_back(tile.physical_tile);
  }

  void lane(const TimelineLane& lane) override {
    any_lane_ = true;
    if (lane.first_of_number) {
      metadata_event("process_name", {lane.lane, 0}, [&] {
        w_.key("name"), w_.string("exchange activities overlapping others (" + std::to_string(lane.lane) + ")");
      });
    }
    track_name({lane.lane, lane.physical_tile}, "tile " + std::to_string(lane.physical_tile) + ": overlapping activities");
  }

  void step(const TimelineStep& event) override {
    const ProfileStep& step = *event.step;
    open_event(step.operation, enum_name(step.kind), {0, event.physical_tile}, event.span.from_tick, event.span.to_tick);
    if (event.unfinished) w_.key("cname"), w_.string(kStoppedColour);
    w_.key("args"), w_.start_object();
    step_args(step);
    if (event.unfinished) w_.key("unfinished"), w_.boolean(true);
    w_.end_object();
    w_.end_object();
  }

  void activity(const TimelineActivity& event) override {
    open_event(event.name, timeline_.measured() ? "exchange,planned" : "exchange", {event.lane, event.physical_tile},
               event.span.from_tick, event.span.to_tick);
    w_.key("args"), w_.start_object();
    w_.key("step"), w_.uint(event.step->local_index);
    w_.key("activity"), w_.uint(event.index);
    w_.end_object();
    w_.end_object();
  }

  void stopped(const TimelineStop& stop) override {
    open_event(stop.step ? "did not finish" : "never started", "unfinished", {0, stop.physical_tile}, stop.tick,
               stop.tick);
    w_.key("cname"), w_.string(kStoppedColour);
    w_.key("args"), w_.start_object();
    if (stop.step) w_.key("step"), w_.uint(*stop.step);
    w_.end_object();
    w_.end_object();
  }

  void header() {
    w_.start_object();
    w_.key("traceEvents"), w_.start_array();
    metadata_event("process_name", {}, [&] {
      w_.key("name"), w_.string("tiles (" + clock_description(timeline_.clock()) + "; " +
                                (timeline_.measured() ? "measured" : "planned") + ")");
    });
  }

  void footer() {
    const ProfileReport* samples = timeline_.samples();
    const TimelineClock& clock = timeline_.clock();
    w_.end_array();
    w_.key("otherData"), w_.start_object();
    w_.key("compiler_version"), text(timeline_.app().compiler_version);
    w_.key("clock"), w_.string(clock_description(clock));
    w_.key("clock_mhz");
    if (clock.mhz()) {
      w_.number(*clock.mhz());
    } else {
      w_.null();
    }
    w_.key("times"), w_.string(samples ? "measured: each step where the device's cycle counter put it, "
                                         "from the run's first cycle"
                                       : "planned, not measured: each tile's steps end to end at their "
                                         "planned lengths");
    w_.key("activities"),
        w_.string(samples ? "planned, not measured: each exchange activity (named \"(planned)\", category "
                            "\"planned\") at its planned offset from its step's measured start, cut at the "
                            "step's measured end"
                          : "at their planned offsets in their step");
    w_.key("no_length"),
        w_.string("a step or activity of no length is an instant event (\"ph\": \"i\") on its tile's track");
    if (any_lane_) {
      w_.key("overlapping_activities"),
          w_.string("an activity that overlaps another without nesting in it is drawn on an extra "
                    "track of its tile, in process 1 and up");
    }
    if (samples) {
      w_.key("first_cycle"), w_.uint(samples->first_cycle);
      w_.key("last_cycle"), w_.uint(samples->last_cycle);
      w_.key("did_not_finish"), w_.start_array();
      for (std::uint32_t tile : unfinished_) w_.uint(tile);
      w_.end_array();
      w_.key("never_started"), w_.start_array();
      for (std::uint32_t tile : never_started_) w_.uint(tile);
      w_.end_array();
    }
    step_phases();
    w_.end_object();
    w_.end_object();
    w_.output().put('\n');
  }

 private:
  // A package text; bytes that are not UTF-8 (only a hand-made Application holds them) become
  // U+FFFD, as in every other JSON kivpkg writes.
  void text(std::string_view value) { w_.string(replace_invalid_utf8(value, scratch_)); }

  void metadata_event(std::string_view name, Track track, auto&& write_args) {
    w_.start_object();
    w_.key("name"), w_.string(name);
    w_.key("ph"), w_.string("M");
    w_.key("pid"), w_.uint(track.lane);
    w_.key("tid"), w_.uint(track.tile);
    w_.key("args"), w_.start_object(), write_args(), w_.end_object();
    w_.end_object();
  }

  void track_name(Track track, const std::string& name) {
    metadata_event("thread_name", track, [&] { w_.key("name"), w_.string(name); });
    // Tracks in tile order, not in the order the viewer first meets them.
    metadata_event("thread_sort_index", track, [&] { w_.key("sort_index"), w_.uint(track.tile); });
  }

  void time(std::uint64_t ticks) {
    if (timeline_.clock().mhz()) {
      w_.number(timeline_.clock().microseconds(ticks));
    } else {
      w_.uint(ticks);  // without a clock the cycle count itself is the time
    }
  }

  // A slice from `start` to `end` ticks: a complete event, or an instant event when it has no
  // length. The caller writes the args and closes the object.
  void open_event(std::string_view name, std::string_view category, Track track, std::uint64_t start,
                  std::uint64_t end) {
    w_.start_object();
    w_.key("name"), text(name);
    w_.key("cat"), text(category);
    w_.key("ph"), w_.string(end > start ? "X" : "i");
    w_.key("pid"), w_.uint(track.lane);
    w_.key("tid"), w_.uint(track.tile);
    w_.key("ts"), time(start);
    if (end > start) {
      w_.key("dur"), time(end - start);
    } else {
      w_.key("s"), w_.string("t");  // drawn on its tile's track
    }
  }

  // A step's args stay short, as some viewers make them part of its label: its index (which
  // also keeps two equal neighbours apart for a viewer that matches ends by label), kernel and
  // metadata, an object of names and values when the names are distinct.
  void step_args(const ProfileStep& step) {
    w_.key("step"), w_.uint(step.local_index);
    w_.key("kernel"), text(step.kernel);
    if (step.metadata.empty()) return;
    w_.key("metadata");
    // Keys as written: a hand-made record's bytes that are not UTF-8 become U+FFFD, so two
    // names that differ only there would repeat a key.
    keys_.clear();
    for (const auto& entry : step.metadata) {
      std::string scratch;
      keys_.emplace_back(replace_invalid_utf8(entry.name, scratch));
    }
    if (metadata_keys_distinct(keys_)) {
      w_.start_object();
      for (std::size_t i = 0; i < keys_.size(); ++i) w_.key(keys_[i]), text(step.metadata[i].value);
      w_.end_object();
      return;
    }
    w_.start_array();
    for (const auto& entry : step.metadata) {
      w_.start_array(), text(entry.name), text(entry.value), w_.end_array();
    }
    w_.end_array();
  }

  // Phase and epoch of every planned step, per tile: details kept out of the events' labels.
  void step_phases() {
    w_.key("step_phases"), w_.start_object();
    w_.key("columns"), w_.start_array(), w_.string("phase"), w_.string("epoch"), w_.end_array();
    w_.key("tiles"), w_.start_object();
    for (const TileProfilePlan& plan : timeline_.app().profile_tiles) {
      w_.key(std::to_string(plan.physical_tile)), w_.start_array();
      for (const ProfileStep& step : plan.steps) {
        w_.start_array(), w_.uint(step.phase), w_.uint(step.epoch), w_.end_array();
      }
      w_.end_array();
    }
    w_.end_object();
    w_.end_object();
  }

  const Timeline& timeline_;
  JsonWriter& w_;
  std::string scratch_;
  std::vector<std::string> keys_;
  bool any_lane_ = false;
  std::vector<std::uint32_t> unfinished_, never_started_;
};

}  // namespace

bool metadata_keys_distinct(const std::vector<std::string>& keys) {
  // A step has a few: compared pairwise, no set is built per step; many take a set, never n^2.
  constexpr std::size_t kFew = 8;
  if (keys.size() <= kFew) {
    for (std::size_t i = 0; i < keys.size(); ++i) {
      for (std::size_t j = i + 1; j < keys.size(); ++j) {
        if (keys[i] == keys[j]) return false;
      }
    }
    return true;
  }
  std::unordered_set<std::string_view> distinct;
  for (const std::string& key : keys) {
    if (!distinct.insert(key).second) return false;
  }
  return true;
}

TimelineCounts write_json_trace(const Timeline& timeline, TraceOutput& out) {
  JsonWriter w(out);
  JsonTrace trace(timeline, w);
  trace.header();
  const TimelineCounts counts = timeline.visit(trace);
  trace.footer();
  return counts;
}

}  // namespace kiv_package::detail

// The timeline as Perfetto's protobuf trace: a parent track for the package, a track per tile
// under it (in tile order, not by name), steps as slices with their step, kernel and metadata as
// debug annotations, activities as slices nested in them without annotations of their own, and
// instants for what has no length. Every string an event uses is interned once per sequence;
// a tile's events take their track from the packet defaults.

#include <algorithm>
#include <cstdint>
#include <array>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "kiv_package/fields.hpp"
#include "kiv_package/utf8.hpp"
#include "timeline/perfetto_fields.hpp"
#include "timeline/proto_writer.hpp"
#include "timeline/trace_writers.hpp"

namespace kiv_package::detail {

namespace {

namespace pf = perfetto;

constexpr std::uint64_t kSequenceId = 1;
constexpr std::uint64_t kPackageTrack = 1;
// Interned strings are dropped and counted again from 1 past this many, so that a trace of
// ever new names holds no more than this in memory.
constexpr std::size_t kMostInterned = std::size_t{1} << 16;

// The slots of the trace's own strings (InternTable::fixed): event names after the activity
// kinds, categories after the step kinds, annotation names.
constexpr std::size_t kActivityKinds = 3, kDidNotFinishName = 3, kNeverStartedName = 4;
constexpr std::size_t kExchangeCategory = kStepKindCount, kPlannedCategory = kStepKindCount + 1,
                      kUnfinishedCategory = kStepKindCount + 2;
constexpr std::size_t kStepAnnotation = 0, kKernelAnnotation = 1, kUnfinishedAnnotation = 2, kMetadataAnnotation = 3;

// A tile's track (lane 0) and its extra tracks, by the tile's place among the plans: distinct
// from each other and from the package's track.
std::uint64_t track_uuid(std::size_t plan, std::uint32_t lane) {
  return (static_cast<std::uint64_t>(plan) + 1) << 32 | lane;
}

// Interned strings of one kind: an id per string, and the entries the next packet must carry.
class InternTable {
 public:
  explicit InternTable(std::uint32_t field) : field_(field) {}

  // The id of one of the trace's own few strings, kept in `slot` while the state lasts, so the
  // names every event uses are not looked up each time.
  std::uint64_t fixed(std::size_t slot, std::string_view text) {
    std::uint64_t& cached = fixed_[slot];
    if (cached == 0) cached = id(text);
    return cached;
  }

  std::uint64_t id(std::string_view text) {
    if (const auto it = ids_.find(text); it != ids_.end()) return it->second;
    const std::uint64_t id = ids_.size() + 1;
    ids_.emplace(std::string(text), id);
    entry_.clear();
    entry_.uint_field(pf::kInternedIid, id);
    entry_.bytes_field(pf::kInternedName, text);
    pending_.message_field(field_, entry_);
    return id;
  }
  std::size_t size() const { return ids_.size(); }
  void clear() {
    ids_.clear();
    pending_.clear();
    fixed_.fill(0);
  }
  // The entries added since the last call, appended to an InternedData message.
  void take_pending(ProtoWriter& interned) {
    if (pending_.empty()) return;
    interned.append_raw(pending_.bytes());
    pending_.clear();
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::uint32_t field_;
  std::unordered_map<std::string, std::uint64_t, Hash, std::equal_to<>> ids_;
  std::array<std::uint64_t, 8> fixed_{};  // 0: not interned yet
  ProtoWriter entry_, pending_;
};

class PerfettoTrace final : public TimelineVisitor {
 public:
  PerfettoTrace(const Timeline& timeline, TraceOutput& out) : timeline_(timeline), out_(out) {
    for (const TileProfilePlan& plan : timeline_.app().profile_tiles) wide_tiles_ |= plan.physical_tile > 0x7FFFFFFF;
  }

  void header() {
    const TimelineClock& clock = timeline_.clock();
    std::string name = text(timeline_.app().compiler_version);
    if (name.empty()) name = "tiles";
    name += " (" + clock_description(clock, "ns") + (timeline_.measured() ? "; measured)" : "; planned)");
    track_.clear();
    track_.uint_field(pf::kTrackUuid, kPackageTrack);
    track_.bytes_field(pf::kTrackName, name);
    track_.uint_field(pf::kTrackChildOrdering, pf::kChildOrderingExplicit);
    packet_.clear();
    packet_.uint_field(pf::kPacketTrustedSequenceId, kSequenceId);
    packet_.uint_field(pf::kPacketSequenceFlags, pf::kSeqIncrementalStateCleared);
    packet_.message_field(pf::kPacketTrackDescriptor, track_);
    emit_packet();
  }

  void finish() { close_step(); }

  void tile(const TimelineTile& tile) override {
    close_step();
    tile_uuid_ = track_uuid(tile.plan, 0);
    marked_.reset();
    plan_ = tile.plan;
    describe_track(tile_uuid_, kPackageTrack, timeline_tile_name(tile), tile_rank(tile.physical_tile), true);
    lanes_.clear();  // the tracks are the tile's
  }

  // Met inside a step, before the first activity on the lane: the track is described there.
  void lane(const TimelineLane& lane) override {
    describe_track(track_uuid(plan_, lane.lane), tile_uuid_,
                   "tile " + std::to_string(lane.physical_tile) + ": overlapping activities (" +
                       std::to_string(lane.lane) + ")",
                   static_cast<std::int32_t>(std::min<std::uint32_t>(lane.lane, 0x7FFFFFFF)));
  }

  void step(const TimelineStep& event) override {
    close_step();
    const ProfileStep& step = *event.step;
    Lane& own = lane_of(0);
    const std::uint64_t from = std::max(clock().nanoseconds(event.span.from_cycle), own.last);
    const std::uint64_t to = std::max(from, clock().nanoseconds(event.span.to_cycle));
    // Only a step of no cycles is an instant: nanoseconds are finer than a long run's grid, and
    // a step of cycles stays a slice even where its ends round to one nanosecond.
    const bool instant = event.span.from_cycle == event.span.to_cycle;
    start_event(instant ? pf::kTypeInstant : pf::kTypeSliceBegin, step.operation, 0);
    const auto kind = static_cast<std::size_t>(step.kind);
    category(enum_name(step.kind), kind < kStepKindCount ? std::optional(kind) : std::nullopt);
    step_annotations(step, event.unfinished);
    emit_event(own, from);
    if (!instant) own.open.push_back({event.span.to_tick, to});
    // A step that never ended is where its tile stopped: the mark goes in at its start, so that
    // every track's times only grow.
    marked_ = event.unfinished ? std::optional(step.local_index) : std::nullopt;
    if (marked_) stop_mark(marked_, from);
  }

  void activity(const TimelineActivity& event) override {
    Lane& lane = lane_of(event.lane);
    // Slices that end where this one begins, on the grid the timeline nested them on, end first.
    const std::size_t floor = event.lane == 0 ? 1 : 0;  // the step itself stays open
    while (lane.open.size() > floor && lane.open.back().end_tick <= event.span.from_tick) end_slice(event.lane, lane);
    const std::uint64_t ceiling = lane.open.empty() ? std::numeric_limits<std::uint64_t>::max() : lane.open.back().end_ns;
    const std::uint64_t from = std::min(std::max(clock().nanoseconds(event.span.from_cycle), lane.last), ceiling);
    const std::uint64_t to = std::min(std::max(from, clock().nanoseconds(event.span.to_cycle)), ceiling);
    const auto kind = static_cast<std::size_t>(event.step->exchange_activities[event.index].kind);
    start_event(event.span.instant() ? pf::kTypeInstant : pf::kTypeSliceBegin, event.name, event.lane,
                kind < kActivityKinds ? std::optional(kind) : std::nullopt);
    category("exchange", kExchangeCategory);
    if (timeline_.measured()) category("planned", kPlannedCategory);
    emit_event(lane, from);
    if (!event.span.instant()) {
      if (event.lane != 0 && lane.open.empty()) busy_.push_back(event.lane);
      lane.open.push_back({event.span.to_tick, to});
    }
  }

  void stopped(const TimelineStop& stop) override {
    close_step();
    if (!stop.step || stop.step != marked_) stop_mark(stop.step, clock().nanoseconds(stop.cycle));
    marked_.reset();
  }

 private:
  struct Open {
    std::uint64_t end_tick, end_ns;
  };
  struct Lane {
    std::vector<Open> open;  // slices begun and not ended, outermost first
    std::uint64_t last = 0;  // the latest time written on the track, which no later one precedes
  };

  const TimelineClock& clock() const { return timeline_.clock(); }

  void stop_mark(std::optional<std::uint32_t> step, std::uint64_t ns) {
    start_event(pf::kTypeInstant, step ? "did not finish" : "never started", 0,
                step ? kDidNotFinishName : kNeverStartedName);
    category("unfinished", kUnfinishedCategory);
    if (step) uint_annotation(kStepAnnotation, "step", *step);
    emit_event(lane_of(0), std::max(ns, lane_of(0).last));
  }

  std::string text(std::string_view value) { return std::string(replace_invalid_utf8(value, scratch_)); }
  std::string_view safe(std::string_view value) { return replace_invalid_utf8(value, scratch_); }

  Lane& lane_of(std::uint32_t lane) {
    if (lane >= lanes_.size()) lanes_.resize(std::size_t{lane} + 1);
    return lanes_[lane];
  }

  // Ends every slice still open, the step's activities first and the step last.
  // Only the extra tracks in use are visited: a tile may have very many.
  void close_step() {
    for (std::uint32_t l : busy_) {
      while (!lanes_[l].open.empty()) end_slice(l, lanes_[l]);
    }
    busy_.clear();
    if (!lanes_.empty()) {
      while (!lanes_[0].open.empty()) end_slice(0, lanes_[0]);
    }
  }

  void end_slice(std::uint32_t lane_number, Lane& lane) {
    const Open open = lane.open.back();
    lane.open.pop_back();
    event_.clear();
    event_.uint_field(pf::kEventType, pf::kTypeSliceEnd);
    if (lane_number != 0) event_.uint_field(pf::kEventTrackUuid, track_uuid(plan_, lane_number));
    emit_event(lane, std::max(open.end_ns, lane.last));
  }

  // A track under `parent`; a tile's own track becomes the default of the events after it.
  // Ranks are int32s: a tile ranks as itself, unless a tile of the trace is past 2^31 - 1; then
  // every tile ranks 2^31 below itself, still in tile order (a negative rank takes ten bytes,
  // once per tile track).
  std::int32_t tile_rank(std::uint32_t tile) const {
    return wide_tiles_ ? static_cast<std::int32_t>(tile ^ 0x80000000u) : static_cast<std::int32_t>(tile);
  }

  void describe_track(std::uint64_t uuid, std::uint64_t parent, const std::string& name, std::int32_t rank,
                      bool tile = false) {
    track_.clear();
    track_.uint_field(pf::kTrackUuid, uuid);
    track_.bytes_field(pf::kTrackName, name);
    track_.uint_field(pf::kTrackParentUuid, parent);
    track_.uint_field(pf::kTrackChildOrdering, pf::kChildOrderingExplicit);
    // An int32 field: a negative value goes on the wire sign-extended to 64 bits.
    track_.uint_field(pf::kTrackSiblingOrderRank, static_cast<std::uint64_t>(std::int64_t{rank}));
    packet_.clear();
    packet_.uint_field(pf::kPacketTrustedSequenceId, kSequenceId);
    if (tile) defaults(pf::kSeqNeedsIncrementalState);
    packet_.message_field(pf::kPacketTrackDescriptor, track_);
    emit_packet();
  }

  // The tile's track as every later event's, until the next tile; cleared state clears it too.
  void defaults(std::uint64_t flags) {
    ProtoWriter event_defaults, defaults;
    event_defaults.uint_field(pf::kEventDefaultsTrackUuid, tile_uuid_);
    defaults.message_field(pf::kDefaultsTrackEvent, event_defaults);
    packet_.uint_field(pf::kPacketSequenceFlags, flags);
    packet_.message_field(pf::kPacketTraceDefaults, defaults);
  }

  // Starts the next event's TrackEvent; an event on an extra track names it, else the tile's
  // track comes from the defaults.
  void start_event(std::uint64_t type, std::string_view name, std::uint32_t lane,
                   std::optional<std::size_t> slot = std::nullopt) {
    if (names_.size() + categories_.size() + annotation_names_.size() + annotation_strings_.size() > kMostInterned) {
      clear_interned();
    }
    event_.clear();
    event_.uint_field(pf::kEventType, type);
    event_.uint_field(pf::kEventNameIid, slot ? names_.fixed(*slot, name) : names_.id(safe(name)));
    if (lane != 0) event_.uint_field(pf::kEventTrackUuid, track_uuid(plan_, lane));
  }

  void category(std::string_view name, std::optional<std::size_t> slot) {
    event_.uint_field(pf::kEventCategoryIids, slot ? categories_.fixed(*slot, name) : categories_.id(safe(name)));
  }

  void uint_annotation(std::size_t slot, std::string_view name, std::uint64_t value) {
    annotation_.clear();
    annotation_.uint_field(pf::kAnnotationNameIid, annotation_names_.fixed(slot, name));
    annotation_.uint_field(pf::kAnnotationUint, value);
    event_.message_field(pf::kEventDebugAnnotations, annotation_);
  }

  // A string value as `field` of `out`: a dictionary entry named `name`, or a list element.
  void string_annotation(ProtoWriter& out, std::uint32_t field, std::optional<std::string_view> name,
                         std::string_view value) {
    entry_.clear();
    if (name) entry_.uint_field(pf::kAnnotationNameIid, annotation_names_.id(*name));
    entry_.uint_field(pf::kAnnotationStringIid, annotation_strings_.id(safe(value)));
    out.message_field(field, entry_);
  }

  void step_annotations(const ProfileStep& step, bool unfinished) {
    uint_annotation(kStepAnnotation, "step", step.local_index);
    annotation_.clear();
    annotation_.uint_field(pf::kAnnotationNameIid, annotation_names_.fixed(kKernelAnnotation, "kernel"));
    annotation_.uint_field(pf::kAnnotationStringIid, annotation_strings_.id(safe(step.kernel)));
    event_.message_field(pf::kEventDebugAnnotations, annotation_);
    if (!step.metadata.empty()) metadata(step);
    if (unfinished) {
      annotation_.clear();
      annotation_.uint_field(pf::kAnnotationNameIid, annotation_names_.fixed(kUnfinishedAnnotation, "unfinished"));
      annotation_.uint_field(pf::kAnnotationBool, 1);
      event_.message_field(pf::kEventDebugAnnotations, annotation_);
    }
  }

  // The metadata as annotations "metadata.NAME" when the names are distinct (as a viewer
  // shows a dictionary "metadata" of them, without the dictionary's bytes), else one "metadata"
  // list of [name, value] lists, as the JSON has it.
  void metadata(const ProfileStep& step) {
    // Each key is made once with its prefix: names are distinct exactly when the keys are.
    constexpr std::string_view kPrefix = "metadata.";
    keys_.clear();
    for (const auto& entry : step.metadata) keys_.emplace_back(kPrefix).append(safe(entry.name));
    if (metadata_keys_distinct(keys_)) {
      for (std::size_t i = 0; i < keys_.size(); ++i) {
        string_annotation(event_, pf::kEventDebugAnnotations, keys_[i], step.metadata[i].value);
      }
      return;
    }
    ProtoWriter entries;
    for (std::size_t i = 0; i < keys_.size(); ++i) {
      ProtoWriter pair;
      string_annotation(pair, pf::kAnnotationArrayValues, std::nullopt,
                        std::string_view(keys_[i]).substr(kPrefix.size()));
      string_annotation(pair, pf::kAnnotationArrayValues, std::nullopt, step.metadata[i].value);
      entries.message_field(pf::kAnnotationArrayValues, pair);
    }
    annotation_.clear();
    annotation_.uint_field(pf::kAnnotationNameIid, annotation_names_.fixed(kMetadataAnnotation, "metadata"));
    annotation_.append_raw(entries.bytes());
    event_.message_field(pf::kEventDebugAnnotations, annotation_);
  }

  void clear_interned() {
    names_.clear();
    categories_.clear();
    annotation_names_.clear();
    annotation_strings_.clear();
    packet_.clear();
    packet_.uint_field(pf::kPacketTrustedSequenceId, kSequenceId);
    defaults(pf::kSeqIncrementalStateCleared);
    emit_packet();
  }

  // The packet of the event in `event_` at `ns` on `lane`'s track, with the strings it
  // interned first.
  void emit_event(Lane& lane, std::uint64_t ns) {
    lane.last = std::max(lane.last, ns);
    interned_.clear();
    names_.take_pending(interned_);
    categories_.take_pending(interned_);
    annotation_names_.take_pending(interned_);
    annotation_strings_.take_pending(interned_);
    packet_.clear();
    packet_.uint_field(pf::kPacketTimestamp, ns);
    packet_.uint_field(pf::kPacketTrustedSequenceId, kSequenceId);
    packet_.uint_field(pf::kPacketSequenceFlags, pf::kSeqNeedsIncrementalState);
    if (!interned_.empty()) packet_.message_field(pf::kPacketInternedData, interned_);
    packet_.message_field(pf::kPacketTrackEvent, event_);
    emit_packet();
  }

  void emit_packet() {
    frame_.clear();
    frame_.tag(pf::kTracePacket, ProtoWriter::kLengthDelimited);
    frame_.varint(packet_.bytes().size());
    out_.append(frame_.bytes());
    out_.append(packet_.bytes());
  }

  const Timeline& timeline_;
  TraceOutput& out_;
  std::string scratch_;
  std::vector<std::string> keys_;
  std::uint64_t tile_uuid_ = 0;
  std::size_t plan_ = 0;
  std::vector<Lane> lanes_;
  bool wide_tiles_ = false;  // a tile past 2^31 - 1, which cannot rank as itself
  std::vector<std::uint32_t> busy_;  // extra tracks with slices open
  std::optional<std::uint32_t> marked_;  // the unfinished step whose mark is written
  InternTable names_{pf::kInternedEventNames}, categories_{pf::kInternedEventCategories},
      annotation_names_{pf::kInternedAnnotationNames}, annotation_strings_{pf::kInternedAnnotationStrings};
  ProtoWriter packet_, event_, track_, annotation_, entry_, interned_, frame_;
};

}  // namespace

TimelineCounts write_perfetto_trace(const Timeline& timeline, TraceOutput& out) {
  PerfettoTrace trace(timeline, out);
  trace.header();
  const TimelineCounts counts = timeline.visit(trace);
  trace.finish();
  return counts;
}

}  // namespace kiv_package::detail

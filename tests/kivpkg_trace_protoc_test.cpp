// The protobuf trace as a real reader sees it: Debian's protoc decodes each file against a .proto
// written here from the public field numbers (tests/protobuf_trace/trace.proto), and the decoded
// packets are read as the Perfetto UI reads them: one sequence, its interned strings and track
// defaults, described tracks, and on each track slices that begin and end in order. Each trace
// is then held against the JSON trace of the same run: every event of the JSON has its slice or
// instant with the same name, category and times (to the nanosecond's rounding), every step its
// annotations; and a measured trace's steps are where the run's counters put them. The example
// package, planned and measured, goes through kivpkg itself; random plans and runs, and hostile
// ones, through the writers.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "kiv_package/profile_report.hpp"
#include "kiv_package/trace.hpp"
#include "support/fixtures.hpp"
#include "support/protoc_text.hpp"
#include "support/random_profiles.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"

namespace kiv_package {
namespace {

namespace fs = std::filesystem;
using testing::ProgramOutcome;
using testing::TextMessage;

const std::string kKivpkg = KIV_BINARY_DIR "/kivpkg";
const std::string kProtoc = KIV_PROTOC;
const fs::path kProto = fs::path(KIV_SOURCE_DIR) / "tests" / "protobuf_trace" / "trace.proto";

constexpr std::uint64_t kIncrementalStateCleared = 1;
constexpr std::uint64_t kNeedsIncrementalState = 2;

// An event's debug annotation as decoded, its interned name and string resolved.
struct Annotation {
  std::optional<std::string> name;  // none for a list's element
  std::string value;  // as protoc prints it; a string's bytes; empty for a dict or an array
  bool is_string = false;
  std::vector<Annotation> entries;
};

struct Slice {
  std::uint64_t track = 0;
  std::string name, category;  // categories joined by ',' as the viewer shows them
  std::uint64_t begin = 0, end = 0;
  bool instant = false;
  std::vector<Annotation> annotations;
};

struct Track {
  std::optional<std::uint64_t> parent;
  std::string name;
  std::optional<std::int64_t> rank;
  bool explicit_order = false;
  bool process_or_thread = false;
};

struct DecodedTrace {
  std::map<std::uint64_t, Track> tracks;
  std::vector<Slice> slices;
};

// The strings of one incremental state of the sequence, by iid.
struct Interned {
  std::map<std::uint64_t, std::string> names, categories, annotation_names, annotation_values;
  std::optional<std::uint64_t> default_track;
};

void expect_known_fields(const TextMessage& message, const std::string& where) {
  for (const auto& field : message.fields) {
    // protoc prints a field its .proto does not name by number: a field number we do not know.
    EXPECT_FALSE(!field.name.empty() && std::isdigit(static_cast<unsigned char>(field.name[0])))
        << where << " has field " << field.name << ", which Perfetto's messages do not have here";
    if (field.message) expect_known_fields(*field.message, where + "." + field.name);
  }
}

void intern(std::map<std::uint64_t, std::string>& table, const TextMessage& data, const char* field,
            const char* text_field) {
  for (const TextMessage* entry : data.messages(field)) {
    const auto iid = entry->number("iid");
    const auto text = entry->scalar(text_field);
    ASSERT_TRUE(iid && *iid != 0) << field << " without an iid";
    ASSERT_TRUE(text.has_value()) << field << " " << *iid << " without its string";
    const auto [at, fresh] = table.emplace(*iid, *text);
    EXPECT_TRUE(fresh || at->second == *text) << field << " " << *iid << " given two strings";
  }
}

const std::string* lookup(const std::map<std::uint64_t, std::string>& table, std::uint64_t iid) {
  const auto at = table.find(iid);
  return at == table.end() ? nullptr : &at->second;
}

Annotation read_annotation(const TextMessage& m, const Interned& interned, bool& uses_state) {
  Annotation a;
  if (const auto iid = m.number("name_iid")) {
    uses_state = true;
    const std::string* name = lookup(interned.annotation_names, *iid);
    EXPECT_NE(name, nullptr) << "annotation name iid " << *iid << " not interned";
    a.name = name ? *name : "";
  } else {
    a.name = m.scalar("name");
  }
  if (const auto iid = m.number("string_value_iid")) {
    uses_state = true;
    const std::string* value = lookup(interned.annotation_values, *iid);
    EXPECT_NE(value, nullptr) << "annotation value iid " << *iid << " not interned";
    if (value) a.value = *value;
    a.is_string = true;
  } else if (const auto value = m.scalar("string_value")) {
    a.value = *value, a.is_string = true;
  } else {
    for (const char* kind : {"uint_value", "int_value", "bool_value", "double_value"}) {
      if (const auto value = m.scalar(kind)) a.value = *value;
    }
  }
  for (const char* list : {"dict_entries", "array_values"}) {
    for (const TextMessage* entry : m.messages(list)) a.entries.push_back(read_annotation(*entry, interned, uses_state));
  }
  return a;
}

// Reads the decoded packets as a viewer does, failing the test where a viewer would go wrong.
void read_packets(const TextMessage& trace, DecodedTrace& out) {
  expect_known_fields(trace, "Trace");
  const auto packets = trace.messages("packet");
  ASSERT_FALSE(packets.empty());
  Interned interned;
  std::optional<std::uint64_t> sequence;
  std::map<std::uint64_t, std::vector<std::size_t>> open;  // per track, the slices begun and not ended
  std::map<std::uint64_t, std::uint64_t> last_time;        // per track
  for (std::size_t i = 0; i < packets.size(); ++i) {
    const TextMessage& packet = *packets[i];
    SCOPED_TRACE("packet " + std::to_string(i));
    const auto id = packet.number("trusted_packet_sequence_id");
    ASSERT_TRUE(id && *id != 0) << "every packet on one sequence";
    if (!sequence) sequence = id;
    ASSERT_EQ(*id, *sequence) << "one sequence for the whole trace";
    const std::uint64_t flags = packet.number("sequence_flags").value_or(0);
    const bool cleared = (flags & kIncrementalStateCleared) != 0 || packet.scalar("incremental_state_cleared") == "true";
    if (i == 0) EXPECT_TRUE(cleared) << "the first packet clears the incremental state";
    if (cleared) interned = {};
    bool uses_state = false;
    if (const TextMessage* defaults = packet.message("trace_packet_defaults")) {
      if (const TextMessage* event = defaults->message("track_event_defaults")) {
        interned.default_track = event->number("track_uuid");
      }
    }
    if (const TextMessage* data = packet.message("interned_data")) {
      intern(interned.names, *data, "event_names", "name");
      intern(interned.categories, *data, "event_categories", "name");
      intern(interned.annotation_names, *data, "debug_annotation_names", "name");
      intern(interned.annotation_values, *data, "debug_annotation_string_values", "str");
    }
    if (const TextMessage* d = packet.message("track_descriptor")) {
      const auto uuid = d->number("uuid");
      ASSERT_TRUE(uuid && *uuid != 0) << "a track without its uuid";
      Track track{d->number("parent_uuid"), d->scalar("name").value_or(d->scalar("static_name").value_or("")),
                  std::nullopt, d->scalar("child_ordering") == "EXPLICIT",
                  d->has("process") || d->has("thread")};
      if (const auto rank = d->scalar("sibling_order_rank")) track.rank = std::stoll(*rank);
      if (track.parent) EXPECT_TRUE(out.tracks.contains(*track.parent)) << "track " << *uuid << " before its parent";
      EXPECT_TRUE(out.tracks.emplace(*uuid, std::move(track)).second) << "track " << *uuid << " described twice";
    }
    if (const TextMessage* e = packet.message("track_event")) {
      const auto time = packet.number("timestamp");
      ASSERT_TRUE(time.has_value()) << "an event without its time";
      std::optional<std::uint64_t> track = e->number("track_uuid");
      if (!track) {
        uses_state = true;
        track = interned.default_track;
      }
      ASSERT_TRUE(track.has_value()) << "an event on no track";
      ASSERT_TRUE(out.tracks.contains(*track)) << "an event on track " << *track << ", not described before it";
      EXPECT_GE(*time, last_time[*track]) << "times go back on track " << *track;
      last_time[*track] = *time;
      const std::string type = e->scalar("type").value_or("");
      if (type == "TYPE_SLICE_END") {
        auto& stack = open[*track];
        ASSERT_FALSE(stack.empty()) << "an end with no slice open on track " << *track;
        out.slices[stack.back()].end = *time;
        stack.pop_back();
      } else {
        ASSERT_TRUE(type == "TYPE_SLICE_BEGIN" || type == "TYPE_INSTANT") << "event type '" << type << "'";
        Slice slice{*track, {}, {}, *time, *time, type == "TYPE_INSTANT", {}};
        if (const auto iid = e->number("name_iid")) {
          uses_state = true;
          const std::string* name = lookup(interned.names, *iid);
          ASSERT_NE(name, nullptr) << "name iid " << *iid << " not interned";
          slice.name = *name;
        } else {
          ASSERT_TRUE(e->has("name")) << "an event without a name";
          slice.name = *e->scalar("name");
        }
        std::vector<std::string> categories = e->scalars("categories");
        for (const std::string& iid : e->scalars("category_iids")) {
          uses_state = true;
          const std::string* category = lookup(interned.categories, std::stoull(iid));
          ASSERT_NE(category, nullptr) << "category iid " << iid << " not interned";
          categories.push_back(*category);
        }
        for (const std::string& c : categories) slice.category += (slice.category.empty() ? "" : ",") + c;
        for (const TextMessage* a : e->messages("debug_annotations")) {
          slice.annotations.push_back(read_annotation(*a, interned, uses_state));
        }
        if (!slice.instant) open[*track].push_back(out.slices.size());
        out.slices.push_back(std::move(slice));
      }
    }
    if (i > 0 && uses_state) {
      EXPECT_NE(flags & kNeedsIncrementalState, 0u) << "a packet using interned data or defaults says so";
    }
  }
  for (const auto& [track, stack] : open) EXPECT_TRUE(stack.empty()) << stack.size() << " slices never end on track " << track;
}

// Failures of the running test so far, to tell whether a step of it failed.
int failures() { return ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count(); }

// Decodes a protobuf trace with protoc and reads it; none where either failed.
std::optional<DecodedTrace> decode(const std::string& file, const fs::path& dir) {
  const testing::ProtocDecoded decoded = testing::protoc_decode(kProtoc, kProto, "kivpkg_test.Trace", file, dir);
  EXPECT_TRUE(decoded.ok) << "protoc cannot decode " << file << ": " << decoded.err;
  if (!decoded.ok) return std::nullopt;
  std::string error;
  const auto root = testing::parse_protoc_text(decoded.text, error);
  EXPECT_NE(root, nullptr) << error;
  if (!root) return std::nullopt;
  const int before = failures();
  DecodedTrace trace;
  read_packets(*root, trace);
  if (failures() != before) return std::nullopt;
  return trace;
}

// "tile N" with the JSON's suffixes: the tile of a tile track.
std::optional<std::uint32_t> tile_of_name(const std::string& name, bool whole) {
  static const std::regex tile(R"(tile (\d+)( \(did not finish\)| \(never started\))?)");
  static const std::regex prefix(R"(tile (\d+)\b.*)");
  std::smatch m;
  if (!std::regex_match(name, m, whole ? tile : prefix)) return std::nullopt;
  return static_cast<std::uint32_t>(std::stoul(m[1]));
}

// A JSON string whole: a NUL is one of its characters.
std::string text(const rapidjson::Value& v) { return {v.GetString(), v.GetStringLength()}; }

// An event of the JSON trace, its times in nanoseconds.
struct JsonEvent {
  std::uint32_t tile = 0;
  std::string name, category;
  bool instant = false;
  long double begin = 0, end = 0;
  double raw_begin = 0, raw_end = 0;  // as written
  const rapidjson::Value* args = nullptr;
};

// The tokens of a step's metadata, names and values, as a multiset: from a "metadata" dictionary
// or list, or from annotations "metadata.NAME", as the viewer flattens a dictionary's keys.
void metadata_tokens(const Annotation& a, bool top, std::multiset<std::string>& out) {
  if (top && (a.name == "step" || a.name == "kernel" || a.name == "unfinished")) return;
  if (a.entries.empty()) {
    if (a.name) out.insert(top && a.name->starts_with("metadata.") ? a.name->substr(9) : *a.name);
    out.insert(a.value);
    return;
  }
  for (const Annotation& e : a.entries) metadata_tokens(e, false, out);
}

const Annotation* annotation(const Slice& s, const std::string& name) {
  for (const Annotation& a : s.annotations) {
    if (a.name == name) return &a;
  }
  return nullptr;
}

// Matches each JSON event of a group to a slice within the rounding (Kuhn's augmenting paths over
// the few candidates each has), so that equal neighbours cannot be paired wrongly.
std::vector<std::size_t> match(const std::vector<const JsonEvent*>& json, const std::vector<std::size_t>& slices,
                               const DecodedTrace& trace, long double tolerance) {
  std::vector<std::vector<std::size_t>> candidates(json.size());
  for (std::size_t j = 0; j < json.size(); ++j) {
    for (std::size_t k = 0; k < slices.size(); ++k) {
      const Slice& s = trace.slices[slices[k]];
      // An event of no length on the JSON's grid may be a slice of no nanoseconds; one with length
      // is never an instant.
      if (s.instant && !json[j]->instant) continue;
      if (std::fabs(static_cast<long double>(s.begin) - json[j]->begin) <= tolerance &&
          std::fabs(static_cast<long double>(s.end) - json[j]->end) <= tolerance) {
        candidates[j].push_back(k);
      }
    }
  }
  std::vector<std::size_t> owner(slices.size(), SIZE_MAX), found(json.size(), SIZE_MAX);
  for (std::size_t j = 0; j < json.size(); ++j) {
    std::vector<bool> seen(slices.size(), false);
    std::function<bool(std::size_t)> augment = [&](std::size_t u) {
      for (std::size_t k : candidates[u]) {
        if (seen[k]) continue;
        seen[k] = true;
        if (owner[k] == SIZE_MAX || augment(owner[k])) {
          owner[k] = u, found[u] = k;
          return true;
        }
      }
      return false;
    };
    augment(j);
  }
  return found;
}

// Every event of the JSON trace at `json_path` has its counterpart in the protobuf trace at
// `protobuf_path`, and the protobuf trace holds nothing else.
void expect_same_trace(const std::string& json_path, const std::string& protobuf_path, const fs::path& dir,
                       DecodedTrace* kept = nullptr) {
  SCOPED_TRACE(protobuf_path);
  const std::optional<DecodedTrace> decoded = decode(protobuf_path, dir);
  if (!decoded) return;
  const DecodedTrace& trace = *decoded;
  if (kept) *kept = trace;
  rapidjson::Document doc;
  const std::string json_text = testing::read_file(json_path);
  doc.Parse<rapidjson::kParseFullPrecisionFlag>(json_text.data(), json_text.size());
  ASSERT_FALSE(doc.HasParseError());
  const auto& other = doc["otherData"];
  const bool clock = !other["clock_mhz"].IsNull();
  const long double scale = clock ? 1000 : 1;  // JSON microseconds (or cycles) to nanoseconds

  // The tracks: one parent named after the package, in explicit order, over the tile tracks.
  std::map<std::uint32_t, std::uint64_t> tile_tracks;
  std::set<std::uint64_t> parents;
  for (const auto& [uuid, track] : trace.tracks) {
    if (const auto tile = tile_of_name(track.name, true); tile && track.parent) {
      EXPECT_TRUE(tile_tracks.emplace(*tile, uuid).second) << "two tracks for tile " << *tile;
      parents.insert(*track.parent);
      EXPECT_FALSE(track.process_or_thread) << track.name << " describes a process or thread";
    }
  }
  ASSERT_LE(parents.size(), 1u) << "the tile tracks under one parent";
  std::optional<std::uint64_t> root = parents.empty() ? std::nullopt : std::optional(*parents.begin());
  if (root) {
    const Track& parent = trace.tracks.at(*root);
    EXPECT_FALSE(parent.parent.has_value());
    EXPECT_TRUE(parent.explicit_order) << "the tiles listed in the order given, not by name";
    EXPECT_NE(parent.name.find(text(other["compiler_version"])), std::string::npos) << parent.name;
    if (!clock) EXPECT_NE(parent.name.find("cycle"), std::string::npos) << parent.name;
  }
  // Ranked by physical tile, so that the viewer lists them in tile order.
  std::vector<std::pair<std::int64_t, std::uint32_t>> ranks;
  for (const auto& [tile, uuid] : tile_tracks) {
    const Track& track = trace.tracks.at(uuid);
    EXPECT_TRUE(track.rank.has_value()) << track.name;
    ranks.emplace_back(track.rank.value_or(0), tile);
  }
  std::ranges::sort(ranks);
  for (std::size_t i = 1; i < ranks.size(); ++i) {
    EXPECT_LT(ranks[i - 1].first, ranks[i].first) << "tiles " << ranks[i - 1].second << " and " << ranks[i].second;
    EXPECT_LT(ranks[i - 1].second, ranks[i].second) << "rank order is tile order";
  }
  for (const auto& [uuid, track] : trace.tracks) {
    if (track.parent && trace.tracks.contains(*track.parent) && trace.tracks.at(*track.parent).explicit_order) {
      EXPECT_TRUE(track.rank.has_value()) << track.name << " without a rank among ordered siblings";
    }
    if (uuid != root) EXPECT_FALSE(track.process_or_thread) << track.name;
  }
  // The tile of every track: a tile track's, its parent's, or the one its name begins with.
  std::map<std::uint64_t, std::uint32_t> track_tile;
  for (const auto& [tile, uuid] : tile_tracks) track_tile[uuid] = tile;
  for (const auto& [uuid, track] : trace.tracks) {
    if (track_tile.contains(uuid) || uuid == root) continue;
    if (track.parent && track_tile.contains(*track.parent)) {
      track_tile[uuid] = track_tile[*track.parent];
    } else if (const auto tile = tile_of_name(track.name, false)) {
      track_tile[uuid] = *tile;
    }
  }

  // The JSON's tracks and events.
  std::map<std::uint32_t, std::string> json_tracks;
  std::vector<JsonEvent> json;
  long double latest = 0;
  for (const auto& e : doc["traceEvents"].GetArray()) {
    const std::string ph = text(e["ph"]);
    if (ph == "M") {
      if (e["pid"].GetUint() == 0 && text(e["name"]) == "thread_name") {
        json_tracks[e["tid"].GetUint()] = text(e["args"]["name"]);
      }
      continue;
    }
    JsonEvent event{e["tid"].GetUint(), text(e["name"]), text(e["cat"]), ph == "i", 0, 0,
                    e["ts"].GetDouble(), e["ts"].GetDouble(), &e["args"]};
    if (ph == "X") event.raw_end = event.raw_begin + e["dur"].GetDouble();
    event.begin = event.raw_begin * scale;
    event.end = event.raw_end * scale;
    latest = std::max(latest, event.end);
    json.push_back(std::move(event));
  }
  std::map<std::uint32_t, std::string> tile_names;
  for (const auto& [tile, uuid] : tile_tracks) tile_names[tile] = trace.tracks.at(uuid).name;
  EXPECT_EQ(tile_names, json_tracks) << "a track per tile, named as in the JSON";

  // One rounding to the nanosecond, plus what the JSON's own grid may be off by.
  const long double tolerance = 0.5L + std::max(1e-3L, latest * 0x1p-50L);
  // Below 2^50 cycles the JSON's grid tells every cycle apart: equal JSON times are equal cycles.
  const bool fine_grid = (clock ? latest / 1000 * other["clock_mhz"].GetDouble() : latest) < 0x1p50;

  // Events are told apart by tile, name and category, and a step (or the mark of one) by its
  // index too: steps of one name at one nanosecond are not interchangeable.
  using Key = std::tuple<std::uint32_t, std::string, std::string, std::string>;
  std::map<Key, std::vector<const JsonEvent*>> json_groups;
  std::map<Key, std::vector<std::size_t>> slice_groups;
  for (const JsonEvent& e : json) {
    const auto& args = *e.args;
    const std::string step = args.HasMember("step") && !args.HasMember("activity") ? std::to_string(args["step"].GetUint()) : "";
    json_groups[{e.tile, e.name, e.category, step}].push_back(&e);
  }
  for (std::size_t i = 0; i < trace.slices.size(); ++i) {
    const Slice& s = trace.slices[i];
    ASSERT_TRUE(track_tile.contains(s.track)) << s.name << " on a track of no tile";
    const Annotation* step = annotation(s, "step");
    slice_groups[{track_tile.at(s.track), s.name, s.category, step ? step->value : ""}].push_back(i);
  }
  std::map<const JsonEvent*, std::size_t> paired;
  for (const auto& [key, events] : json_groups) {
    const auto& [tile, name, category, step] = key;
    SCOPED_TRACE("tile " + std::to_string(tile) + " '" + name.substr(0, 100) + "' (" + category + ") " + step);
    const auto& slices = slice_groups[key];
    EXPECT_EQ(slices.size(), events.size());
    const std::vector<std::size_t> found = match(events, slices, trace, tolerance);
    for (std::size_t j = 0; j < events.size(); ++j) {
      EXPECT_NE(found[j], SIZE_MAX) << "no slice for the JSON's event at " << events[j]->raw_begin << " to "
                                    << events[j]->raw_end;
      if (found[j] != SIZE_MAX) paired[events[j]] = slices[found[j]];
    }
  }
  for (const auto& [key, slices] : slice_groups) {
    EXPECT_TRUE(json_groups.contains(key)) << slices.size() << " slices '" << std::get<1>(key) << "' ("
                                           << std::get<2>(key) << ") the JSON does not have";
  }

  // Times that meet in the JSON meet in nanoseconds.
  std::map<double, std::uint64_t> meets;
  const auto same_time = [&](double raw, std::uint64_t ns) {
    const auto [at, fresh] = meets.emplace(raw, ns);
    EXPECT_TRUE(fresh || at->second == ns) << "the JSON's time " << raw << " is " << at->second << " and " << ns << " ns";
  };
  std::map<std::pair<std::uint32_t, std::uint64_t>, const Slice*> steps;
  for (const auto& [event, index] : paired) {
    const Slice& s = trace.slices[index];
    const auto& args = *event->args;
    if (fine_grid) {
      same_time(event->raw_begin, s.begin);
      same_time(event->raw_end, s.end);
      // Instants where the JSON has them: what lasts no cycle, and the marks.
      EXPECT_EQ(s.instant, event->instant) << event->name.substr(0, 100) << " at " << event->raw_begin;
    }
    if (event->category == "unfinished") {
      EXPECT_TRUE(s.instant) << event->name << " marks a moment";
    } else if (args.HasMember("kernel")) {
      // A step: its index, kernel and metadata; an unfinished one says so.
      steps[{event->tile, args["step"].GetUint()}] = &s;
      const Annotation* step = annotation(s, "step");
      ASSERT_NE(step, nullptr) << "a step without its index";
      EXPECT_EQ(step->value, std::to_string(args["step"].GetUint()));
      EXPECT_FALSE(step->is_string) << "a step's index is a number";
      const Annotation* kernel = annotation(s, "kernel");
      ASSERT_NE(kernel, nullptr);
      EXPECT_EQ(kernel->value, text(args["kernel"]));
      EXPECT_TRUE(kernel->is_string);
      const Annotation* unfinished = annotation(s, "unfinished");
      EXPECT_EQ(unfinished != nullptr, args.HasMember("unfinished"));
      if (unfinished) EXPECT_EQ(unfinished->value, "true");
      std::multiset<std::string> theirs, ours;
      for (const Annotation& a : s.annotations) metadata_tokens(a, true, ours);
      if (args.HasMember("metadata")) {
        const auto& m = args["metadata"];
        if (m.IsObject()) {
          for (const auto& pair : m.GetObject()) theirs.insert({text(pair.name), text(pair.value)});
        } else {
          for (const auto& pair : m.GetArray()) theirs.insert({text(pair[0]), text(pair[1])});
        }
      }
      EXPECT_EQ(ours, theirs) << "step " << args["step"].GetUint() << "'s metadata";
    } else {
      EXPECT_TRUE(s.annotations.empty()) << "an activity's step is its parent: it needs no annotations";
    }
  }
  // Activities inside their steps, on any track of the tile.
  for (const auto& [event, index] : paired) {
    const auto& args = *event->args;
    if (!args.HasMember("activity")) continue;
    const auto step = steps.find({event->tile, args["step"].GetUint()});
    ASSERT_NE(step, steps.end());
    const Slice& s = trace.slices[index];
    EXPECT_GE(s.begin, step->second->begin) << "activity " << args["activity"].GetUint();
    EXPECT_LE(s.end, step->second->end) << "activity " << args["activity"].GetUint();
  }
}

// Every step of a measured trace begins and ends where the run's counters put it: the cycles
// from the run's first, times 1000 / F, within the one rounding to the nanosecond.
void expect_steps_at_their_counters(const DecodedTrace& trace, const Application& app, const ProfileReport& run,
                                    double mhz) {
  std::map<std::uint64_t, std::uint32_t> tile_of_track;
  for (const auto& [uuid, track] : trace.tracks) {
    if (const auto tile = tile_of_name(track.name, true); tile && track.parent) tile_of_track[uuid] = *tile;
  }
  std::map<std::pair<std::uint32_t, std::uint64_t>, const Slice*> slices;
  for (const Slice& s : trace.slices) {
    const Annotation* step = annotation(s, "step");
    if (step && s.category != "unfinished" && tile_of_track.contains(s.track)) {
      slices[{tile_of_track.at(s.track), std::stoull(step->value)}] = &s;
    }
  }
  const auto ns = [&](std::uint64_t cycle) {
    return static_cast<long double>(cycle - run.first_cycle) * 1000 / static_cast<long double>(mhz);
  };
  std::size_t seen = 0;
  for (std::size_t t = 0; t < app.profile_tiles.size(); ++t) {
    for (const StepSample& sample : run.tiles[t].steps) {
      if (sample.local_index >= app.profile_tiles[t].steps.size()) continue;
      const auto at = slices.find({app.profile_tiles[t].physical_tile, sample.local_index});
      ASSERT_NE(at, slices.end()) << "tile " << app.profile_tiles[t].physical_tile << " step " << sample.local_index;
      const long double tolerance = 0.5L + ns(run.last_cycle) * 0x1p-50L;
      EXPECT_LE(std::fabs(at->second->begin - ns(sample.start_cycle)), tolerance);
      EXPECT_LE(std::fabs(at->second->end - ns(sample.end_cycle.value_or(run.last_cycle))), tolerance);
      // However coarse the JSON's grid, only a step of no cycles is an instant.
      EXPECT_EQ(at->second->instant, sample.end_cycle.value_or(run.last_cycle) == sample.start_cycle)
          << "tile " << app.profile_tiles[t].physical_tile << " step " << sample.local_index;
      ++seen;
    }
  }
  EXPECT_EQ(seen, slices.size()) << "steps the run did not measure";
}

// Writes `app`'s trace in both formats through the library's writer.
void write_both(const Application& app, const TimelineOptions& options, const std::string& json,
                const std::string& protobuf) {
  for (const auto& [path, format] : {std::pair{json, TraceFormat::Json}, std::pair{protobuf, TraceFormat::Perfetto}}) {
    std::ofstream out(path, std::ios::binary);
    write_trace(app, options, format, out);
    ASSERT_TRUE(out.good()) << path;
  }
}

class TraceProtoc : public testing::ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    if (kProtoc.empty()) {
      const std::string why = "protoc not found when configured: install protobuf-compiler and configure again";
      if (std::getenv("KIV_REQUIRE_PROTOC") != nullptr) FAIL() << why;
      GTEST_SKIP() << why;
    }
  }

  Application read_package(const std::string& path) {
    const std::string bytes = testing::read_file(path);
    auto app = testing::read_bytes(testing::Bytes(reinterpret_cast<const std::byte*>(bytes.data()),
                                                  reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size()));
    EXPECT_TRUE(app.has_value());
    return std::move(*app);
  }

  // kivpkg writes the example's trace in both formats with `args`, and they agree.
  void expect_kivpkg_traces_agree(const std::string& name, std::vector<std::string> args) {
    const std::string json = path(name + ".json"), protobuf = path(name + ".pftrace");
    for (const std::string& out : {json, protobuf}) {
      std::vector<std::string> all{"trace"};
      all.insert(all.end(), args.begin(), args.end());
      all.insert(all.end(), {path("example.kivpkg"), "-o", out});
      const ProgramOutcome r = testing::run_program(kKivpkg, all, dir_);
      ASSERT_EQ(r.status, 0) << r.err;
    }
    expect_same_trace(json, protobuf, dir_);
  }

  void write_example() {
    ASSERT_EQ(testing::run_program(KIV_BINARY_DIR "/write_example", {path("example.kivpkg")}, dir_).status, 0);
    ASSERT_EQ(testing::run_program(KIV_BINARY_DIR "/write_example_profile",
                                   {path("example.kivpkg"), path("example.profile")}, dir_)
                  .status,
              0);
  }
};

TEST_F(TraceProtoc, TheExampleTracesAgreePlannedAndMeasured) {
  write_example();
  expect_kivpkg_traces_agree("planned", {});
  for (const std::string clock : {"1330", "1000", "977.3"}) {
    SCOPED_TRACE(clock);
    expect_kivpkg_traces_agree("planned-" + clock, {"--clock-mhz", clock});
    expect_kivpkg_traces_agree("measured-" + clock,
                               {"--samples", path("example.profile"), "--clock-mhz", clock});
  }
}

TEST_F(TraceProtoc, RandomPlansAndRunsAgree) {
  std::mt19937_64 random(38);
  const double clocks[] = {1330, 1000, 977.3, 1.5, 333.3333, 0.07, 4000};
  for (int i = 0; i < 60; ++i) {
    SCOPED_TRACE("random " + std::to_string(i));
    const Application plans = testing::random_plans(random);
    const double clock = clocks[random() % std::size(clocks)];
    const std::string json = path("random.json"), protobuf = path("random.pftrace");
    if (i % 4 == 3) {
      write_both(plans, {.clock_mhz = i % 8 == 3 ? std::optional(clock) : std::nullopt}, json, protobuf);
    } else {
      const auto run = profile_report(plans, testing::random_buffer(plans, random), Clock::megahertz(clock));
      ASSERT_TRUE(run.has_value()) << run.error().debug();
      write_both(plans, {.clock_mhz = clock, .samples = &*run}, json, protobuf);
      DecodedTrace trace;
      expect_same_trace(json, protobuf, dir_, &trace);
      expect_steps_at_their_counters(trace, plans, *run, clock);
      if (HasFailure()) return;
      continue;
    }
    expect_same_trace(json, protobuf, dir_);
    if (HasFailure()) return;
  }
}

// Texts of any valid UTF-8: markup, quotes, escapes, control characters, a NUL, format strings,
// characters of two to four bytes, the JSON's line separators, a track's own name, nothing; and
// bytes that are not UTF-8, as a record made by hand may hold, which both formats replace alike.
std::vector<std::string> hostile_texts() {
  return {"<script>alert(1)</script>&amp;", "\"quoted\" 'single' \\back\\slash", std::string("nul\0inside", 10),
          "\x01\x02\x1f\x7f control\n\r\t", "é字😀\u2028\u2029\uFFFD", "%s%n{}{0}", "tile 5", "",
          "\xff\xfe\xc3 not \xed\xa0\x80 UTF-8 \xe5\xad", std::string(1 << 20, 'x') + "end"};
}

// Plans with those texts as operations, kernels and metadata (a name given twice too); tile
// 0xFFFFFFFE's steps carry the long names, tile 0 has 20,000 steps, tile 7 none; the tiles are
// not in order.
Application hostile_plans() {
  const std::vector<std::string> texts = hostile_texts();
  const std::size_t ordinary = texts.size() - 1;  // the long one is used on two steps only
  Application app;
  app.compiler_version = "kivc <b>\"9.9\"</b>\n\x01 é \xff";
  auto step = [&](std::uint32_t index, const std::string& operation, const std::string& kernel) {
    ProfileStep s;
    s.local_index = index;
    s.operation = operation;
    s.kernel = kernel;
    s.kind = static_cast<ProfileStepKind>(index % 4);
    s.metadata = {{texts[index % ordinary], texts[(index + 1) % ordinary]}};
    if (index % 3 == 0) s.metadata.push_back(s.metadata.front());
    // Four texts of its own: 80,000 over the tile, more than a writer may keep interned at once.
    const std::string n = std::to_string(index);
    s.metadata.push_back({"name " + n, "value " + n});
    s.metadata.push_back({"other " + n, "its value " + n});
    s.exchange_event_cycles = index % 5 == 0 ? 0 : 1 + index % 977;
    if (index % 2 == 0) {
      s.exchange_activities = {{ProfileExchangeActivityKind::Send, 0, index % 300},
                               {ProfileExchangeActivityKind::Receive, index % 200, index % 400}};
    }
    return s;
  };
  TileProfilePlan far{0xFFFFFFFE, {}};
  far.steps.push_back(step(0, texts.back(), texts.back()));
  far.steps.push_back(step(1, texts[0], texts.back()));
  far.steps.push_back(step(2, texts.back(), texts[4]));
  TileProfilePlan many{0, {}};
  for (std::uint32_t i = 0; i < 20000; ++i) many.steps.push_back(step(i, texts[i % ordinary], texts[(i / 7) % ordinary]));
  app.profile_tiles.push_back(std::move(far));
  app.profile_tiles.push_back(std::move(many));
  app.profile_tiles.push_back(TileProfilePlan{7, {}});
  // Two tiles past 2^31, which a track's rank (an int32) cannot hold as they are.
  app.profile_tiles.push_back(TileProfilePlan{0x80000000, {step(0, texts[1], texts[2])}});
  app.profile_tiles.push_back(TileProfilePlan{0x80000001, {}});
  return app;
}

// A run of `app`'s plans whose counters start at `first` and go up by `lengths` in turn.
std::vector<std::byte> run_buffer(const Application& app, std::uint64_t first, const std::vector<std::uint64_t>& lengths) {
  std::vector<std::byte> buffer;
  auto put = [&](std::uint64_t value) {
    for (int b = 0; b < 8; ++b) buffer.push_back(static_cast<std::byte>(value >> (8 * b)));
  };
  std::size_t next = 0;
  for (std::size_t t = 0; t < app.profile_tiles.size(); ++t) {
    const std::size_t counters = app.profile_tiles[t].steps.size() + 1;
    std::uint64_t cycle = first;
    for (std::size_t i = 0; i < counters; ++i) {
      // The first tile of two steps or more stops one step short; a tile of no steps writes nothing.
      const bool unset = counters == 1 || (t == 0 && counters > 2 && i + 1 == counters);
      put(unset ? kProfileCounterUnset : cycle);
      cycle += lengths[next++ % lengths.size()];
    }
  }
  return buffer;
}

TEST_F(TraceProtoc, HostileTextsAndManyStepsDecodeAndAgree) {
  const Application app = hostile_plans();
  const std::string json = path("hostile.json"), protobuf = path("hostile.pftrace");
  for (const std::optional<double> clock : {std::optional<double>(), std::optional(1330.0)}) {
    SCOPED_TRACE(clock ? "planned at 1330 MHz" : "planned, no clock");
    write_both(app, {.clock_mhz = clock}, json, protobuf);
    expect_same_trace(json, protobuf, dir_);
  }
  const auto run = profile_report(app, run_buffer(app, 1000, {0, 1, 4000, 17, 1}), Clock::megahertz(977.3));
  ASSERT_TRUE(run.has_value()) << run.error().debug();
  SCOPED_TRACE("measured");
  write_both(app, {.clock_mhz = 977.3, .samples = &*run}, json, protobuf);
  DecodedTrace trace;
  expect_same_trace(json, protobuf, dir_, &trace);
  expect_steps_at_their_counters(trace, app, *run, 977.3);
}

// A device's worth of tiles and more, their plans in no order: the tracks are ranked by tile.
TEST_F(TraceProtoc, ThousandsOfTilesListedInTileOrder) {
  std::mt19937_64 random(1472);
  std::vector<std::uint32_t> tiles(3000);
  for (std::uint32_t i = 0; i < tiles.size(); ++i) tiles[i] = i * 7 + static_cast<std::uint32_t>(random() % 7);
  std::ranges::shuffle(tiles, random);
  Application app;
  app.compiler_version = "kivc tiles";
  for (std::uint32_t tile : tiles) {
    TileProfilePlan plan{tile, {}};
    for (std::uint32_t i = 0; i < tile % 3; ++i) {
      ProfileStep step;
      step.local_index = i;
      step.operation = i == 0 ? "load" : "conv";
      step.kernel = "k";
      step.exchange_event_cycles = 100 + tile % 50;
      plan.steps.push_back(std::move(step));
    }
    app.profile_tiles.push_back(std::move(plan));
  }
  write_both(app, {.clock_mhz = 1330}, path("tiles.json"), path("tiles.pftrace"));
  expect_same_trace(path("tiles.json"), path("tiles.pftrace"), dir_);
  const auto run = profile_report(app, run_buffer(app, 5000, {10, 0, 33}), Clock::megahertz(1330));
  ASSERT_TRUE(run.has_value()) << run.error().debug();
  write_both(app, {.clock_mhz = 1330, .samples = &*run}, path("tiles.json"), path("tiles.pftrace"));
  expect_same_trace(path("tiles.json"), path("tiles.pftrace"), dir_);
}

// Cycle counts near 2^64 and the slowest and fastest clocks a trace takes.
TEST_F(TraceProtoc, TimesAtTheClockLimitsDecodeAndAgree) {
  std::mt19937_64 random(64);
  Application app = testing::random_plans(random);
  app.compiler_version = "kivc limits";
  struct Limit {
    const char* what;
    double mhz;
    std::uint64_t first;
    std::vector<std::uint64_t> lengths;
  };
  const std::uint64_t near_end = ~std::uint64_t{0} - (std::uint64_t{1} << 40);
  const Limit limits[] = {
      {"near 2^64 at 1330 MHz", 1330, near_end, {0, 1, 1 << 20, 7}},
      {"near 2^64 at 2^53 MHz", 0x1p53, near_end, {1, 1 << 30, 0, 3}},
      {"from 0 to near 2^64 at 2^53 MHz", 0x1p53, 0, {std::uint64_t{1} << 60, 1, 0}},
      {"one cycle at 2^-53 MHz", 0x1p-53, near_end, {1}},
      {"one cycle at 2^-52 MHz", 0x1p-52, 12345, {1, 0}},
      // A run of some forty days: the JSON's grid is coarser than a cycle, nanoseconds are not.
      {"one-cycle steps in a long run at 1330 MHz", 1330, 0, {1, 1, 4'500'000'000'000'000, 1, 1}},
  };
  for (const Limit& limit : limits) {
    SCOPED_TRACE(limit.what);
    std::vector<std::uint64_t> lengths = limit.lengths;
    // At the slowest clocks a trace holds 2^53 us, one or two cycles: the run lasts at most one.
    if (limit.mhz < 1e-15) app.profile_tiles.resize(1), app.profile_tiles[0].steps.resize(1);
    const auto run = profile_report(app, run_buffer(app, limit.first, lengths), Clock::megahertz(limit.mhz));
    ASSERT_TRUE(run.has_value()) << run.error().debug();
    const TimelineOptions options{.clock_mhz = limit.mhz, .samples = &*run};
    const auto fits = check_timeline_times(app, options);
    ASSERT_TRUE(fits.has_value()) << fits.error().debug();
    write_both(app, options, path("limit.json"), path("limit.pftrace"));
    DecodedTrace trace;
    expect_same_trace(path("limit.json"), path("limit.pftrace"), dir_, &trace);
    expect_steps_at_their_counters(trace, app, *run, limit.mhz);
  }
}

// The same through kivpkg: the example's plans at the slowest and fastest clocks it takes, and a
// run of them whose counters are near 2^64.
TEST_F(TraceProtoc, KivpkgAtTheClockLimits) {
  write_example();
  const Application app = read_package(path("example.kivpkg"));
  const std::vector<std::byte> run = run_buffer(app, ~std::uint64_t{0} - (std::uint64_t{1} << 36), {3, 0, 1, 100000});
  write("near-end.profile", run);
  expect_kivpkg_traces_agree("fastest", {"--clock-mhz", "9007199254740992"});
  expect_kivpkg_traces_agree("near-end-fastest", {"--samples", path("near-end.profile"), "--clock-mhz", "9007199254740992"});
  expect_kivpkg_traces_agree("near-end-slow", {"--samples", path("near-end.profile"), "--clock-mhz", "0.001"});
}

}  // namespace
}  // namespace kiv_package

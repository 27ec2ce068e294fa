// Perfetto's protobuf trace, read back by a small reader written here from the public wire
// format (not from the writer's code): the encoder's bytes against hand-written ones, then the
// fixture's trace replayed as a viewer replays it (interned strings, sequence flags, packet
// defaults, begin and end matched per track) and compared with the fixture's own cycles.

#include <cmath>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_package/profile_report.hpp"
#include "kiv_package/trace.hpp"
#include "support/report_fixture.hpp"
#include "timeline/proto_writer.hpp"

namespace kiv_package {
namespace {

// ---- The encoder, byte by byte.

std::string hex(std::string_view bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
    out += ' ';
  }
  return out;
}

TEST(ProtoWriter, VarintsAtTheEdgesOfEachLength) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "00 "},
      {1, "01 "},
      {127, "7f "},
      {128, "80 01 "},
      {300, "ac 02 "},
      {16383, "ff 7f "},
      {16384, "80 80 01 "},
      {std::uint64_t{1} << 32, "80 80 80 80 10 "},
      {std::uint64_t{1} << 63, "80 80 80 80 80 80 80 80 80 01 "},
      {~std::uint64_t{0}, "ff ff ff ff ff ff ff ff ff 01 "},
  };
  for (const auto& [value, bytes] : cases) {
    detail::ProtoWriter w;
    w.varint(value);
    EXPECT_EQ(hex(w.bytes()), bytes) << value;
  }
}

TEST(ProtoWriter, FieldsAndNestedMessagesCarryTheirTagsAndLengths) {
  detail::ProtoWriter inner, outer;
  inner.uint_field(1, 150);          // 08 96 01
  inner.bytes_field(2, "hi");        // 12 02 68 69
  outer.message_field(60, inner);    // field 60, length-delimited: tag 0x1e2 as e2 03
  outer.uint_field(15, 1);           // the last one-byte tag: 78
  outer.uint_field(16, 1);           // the first two-byte tag: 80 01
  EXPECT_EQ(hex(outer.bytes()), "e2 03 07 08 96 01 12 02 68 69 78 01 80 01 01 ");
  detail::ProtoWriter empty, holder;
  holder.message_field(1, empty);
  EXPECT_EQ(hex(holder.bytes()), "0a 00 ");
  // A length of 128 takes two bytes.
  detail::ProtoWriter long_text;
  long_text.bytes_field(1, std::string(128, 'x'));
  EXPECT_EQ(hex(long_text.bytes().substr(0, 3)), "0a 80 01 ");
}

// ---- A reader of the wire format.

struct Field {
  std::uint32_t number = 0;
  std::uint64_t value = 0;  // a varint's
  std::string_view bytes;   // a length-delimited field's
};

std::vector<Field> fields(std::string_view message) {
  std::vector<Field> out;
  std::size_t at = 0;
  auto varint = [&]() {
    std::uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      if (at >= message.size() || shift > 63) throw std::runtime_error("truncated varint");
      const auto byte = static_cast<unsigned char>(message[at++]);
      value |= std::uint64_t{byte & 0x7fu} << shift;
      if (!(byte & 0x80)) return value;
    }
  };
  while (at < message.size()) {
    const std::uint64_t tag = varint();
    Field f{static_cast<std::uint32_t>(tag >> 3)};
    if ((tag & 7) == 0) {
      f.value = varint();
    } else if ((tag & 7) == 2) {
      const std::uint64_t length = varint();
      if (length > message.size() - at) throw std::runtime_error("length past the end");
      f.bytes = message.substr(at, length);
      at += length;
    } else {
      throw std::runtime_error("a wire type the trace does not use");
    }
    out.push_back(f);
  }
  return out;
}

std::optional<Field> first(const std::vector<Field>& all, std::uint32_t number) {
  for (const Field& f : all) {
    if (f.number == number) return f;
  }
  return std::nullopt;
}

struct Track {
  std::string name;
  std::uint64_t parent = 0;
  std::optional<std::uint64_t> ordering, rank;
};

struct Slice {
  std::uint64_t track = 0;
  std::string name;
  std::vector<std::string> categories;
  std::uint64_t begin = 0, end = 0;
  bool instant = false;
  std::size_t depth = 0;  // slices open around it on its track
  std::map<std::string, std::string> args;
  friend bool operator==(const Slice&, const Slice&) = default;
};

// The trace as a viewer sees it, replayed packet by packet; every rule of the format the reader
// meets is checked on the way.
struct Replay {
  std::map<std::uint64_t, Track> tracks;
  std::vector<std::uint64_t> track_order;
  std::vector<Slice> slices;  // in the order they begin
  std::vector<std::uint64_t> flags;  // per packet, 0 when absent
  std::map<std::string, int> defined;  // how often each interned string was given

  explicit Replay(std::string_view trace) {
    std::map<std::uint32_t, std::map<std::uint64_t, std::string>> interned;  // by InternedData field
    std::optional<std::uint64_t> default_track;
    std::map<std::uint64_t, std::vector<std::size_t>> open;  // per track, indices into slices
    std::map<std::uint64_t, std::uint64_t> last;              // per track, the latest time met
    bool cleared = false;
    for (const Field& packet_field : fields(trace)) {
      EXPECT_EQ(packet_field.number, 1u);  // Trace.packet
      const auto packet = fields(packet_field.bytes);
      EXPECT_EQ(first(packet, 10)->value, 1u);  // trusted_packet_sequence_id
      const std::uint64_t flag = first(packet, 13) ? first(packet, 13)->value : 0;
      flags.push_back(flag);
      if (flag & 1) {
        interned.clear();
        default_track.reset();
        cleared = true;
      }
      EXPECT_TRUE(cleared) << "a packet before the state was cleared";
      if (auto data = first(packet, 12)) {
        for (const Field& kind : fields(data->bytes)) {
          const auto entry = fields(kind.bytes);
          const std::uint64_t iid = first(entry, 1)->value;
          const std::string text(first(entry, 2)->bytes);
          EXPECT_FALSE(interned[kind.number].contains(iid)) << "id given twice: " << iid;
          interned[kind.number][iid] = text;
          ++defined[std::to_string(kind.number) + ":" + text];
        }
      }
      auto resolve = [&](std::uint32_t kind, std::uint64_t iid) {
        EXPECT_TRUE(interned[kind].contains(iid)) << "unresolved id " << iid << " of " << kind;
        return interned[kind][iid];
      };
      if (auto defaults = first(packet, 59)) {
        EXPECT_TRUE(flag & 3) << "defaults set outside the incremental state";
        default_track = first(fields(first(fields(defaults->bytes), 11)->bytes), 11)->value;
      }
      if (auto descriptor = first(packet, 60)) {
        const auto d = fields(descriptor->bytes);
        Track track{std::string(first(d, 2)->bytes), first(d, 5) ? first(d, 5)->value : 0};
        if (auto o = first(d, 11)) track.ordering = o->value;
        if (auto r = first(d, 12)) track.rank = r->value;
        EXPECT_TRUE(!first(d, 3) && !first(d, 4)) << "a process or thread descriptor";
        const std::uint64_t uuid = first(d, 1)->value;
        EXPECT_FALSE(tracks.contains(uuid));
        if (track.parent != 0) EXPECT_TRUE(tracks.contains(track.parent)) << "parent described after its child";
        tracks[uuid] = track;
        track_order.push_back(uuid);
      }
      auto event_field = first(packet, 11);
      if (!event_field) continue;
      EXPECT_TRUE(flag & 2) << "an event without incremental state";
      const auto event = fields(event_field->bytes);
      const std::uint64_t ts = first(packet, 8)->value;
      const std::uint64_t track = first(event, 11) ? first(event, 11)->value : default_track.value_or(0);
      EXPECT_TRUE(tracks.contains(track)) << "event on an undescribed track";
      EXPECT_GE(ts, last[track]) << "time runs backwards on a track";
      last[track] = ts;
      const std::uint64_t type = first(event, 9)->value;
      if (type == 2) {  // TYPE_SLICE_END
        EXPECT_EQ(event.size(), first(event, 11) ? 2u : 1u) << "an end carries only its type and track";
        if (open[track].empty()) {
          ADD_FAILURE() << "an end with no slice open";
          continue;
        }
        slices[open[track].back()].end = ts;
        open[track].pop_back();
        continue;
      }
      Slice slice{track, resolve(2, first(event, 10)->value), {}, ts, ts, type == 3, open[track].size(), {}};
      for (const Field& f : event) {
        if (f.number == 3) slice.categories.push_back(resolve(1, f.value));
        if (f.number == 4) annotation(fields(f.bytes), "", slice.args, resolve);
      }
      if (type == 1) open[track].push_back(slices.size());
      slices.push_back(slice);
    }
    for (const auto& [track, stack] : open) EXPECT_TRUE(stack.empty()) << "slice never ended on " << track;
  }

  static void annotation(const std::vector<Field>& a, std::string name, std::map<std::string, std::string>& args,
                         auto& resolve) {
    if (auto n = first(a, 1)) name += resolve(3, n->value);
    if (auto v = first(a, 3)) args[name] = std::to_string(v->value);
    if (auto v = first(a, 2)) args[name] = v->value ? "true" : "false";
    if (auto v = first(a, 17)) args[name] = resolve(29, v->value);
    int index = 0;
    for (const Field& f : a) {
      if (f.number == 11) annotation(fields(f.bytes), name + ".", args, resolve);
      if (f.number == 12) annotation(fields(f.bytes), name + "[" + std::to_string(index++) + "]", args, resolve);
    }
  }

  std::vector<Slice> on(std::uint64_t track) const {
    std::vector<Slice> out;
    for (const Slice& s : slices) {
      if (s.track == track) out.push_back(s);
    }
    return out;
  }
};

std::string perfetto_trace(const Application& app, const TimelineOptions& options) {
  std::ostringstream out;
  write_trace(app, options, TraceFormat::Perfetto, out);
  return out.str();
}

Application fixture() {
  auto app = testing::read_bytes(testing::report_fixture_package());
  EXPECT_TRUE(app.has_value()) << app.error().debug();
  return std::move(*app);
}

// The tile's track under the package's, found by name.
std::uint64_t track_named(const Replay& replay, const std::string& name) {
  for (const auto& [uuid, track] : replay.tracks) {
    if (track.name == name) return uuid;
  }
  ADD_FAILURE() << "no track " << name;
  return 0;
}

TEST(TracePerfetto, TracksArePackageThenTilesInTileOrder) {
  const Replay replay(perfetto_trace(fixture(), {}));
  ASSERT_EQ(replay.track_order.size(), 3u);
  const Track& package = replay.tracks.at(replay.track_order[0]);
  EXPECT_EQ(package.name, "kivc 9.9 <report> (no clock given: 1 cycle is shown as 1 ns; planned)");
  EXPECT_EQ(package.parent, 0u);
  EXPECT_EQ(package.ordering, 3u);  // EXPLICIT
  const std::vector<std::pair<std::string, std::uint64_t>> tiles = {{"tile 0", 0}, {"tile 2", 2}};
  for (std::size_t i = 0; i < tiles.size(); ++i) {
    const Track& tile = replay.tracks.at(replay.track_order[i + 1]);
    EXPECT_EQ(tile.name, tiles[i].first);
    EXPECT_EQ(tile.parent, replay.track_order[0]);
    EXPECT_EQ(tile.rank, tiles[i].second);
  }
  // Incremental state cleared once, on the first packet; every later packet that names interned
  // strings or leans on the defaults says it needs it.
  EXPECT_EQ(replay.flags[0], 1u);
  for (std::size_t i = 1; i < replay.flags.size(); ++i) EXPECT_EQ(replay.flags[i], 2u) << i;
}

// The same steps and activities the JSON trace has (its test's table), one cycle one nanosecond;
// steps carry their step and kernel, activities nothing; each string is interned once.
TEST(TracePerfetto, PlannedStepsAreSlicesWithTheirActivitiesNestedInside) {
  const Replay replay(perfetto_trace(fixture(), {}));
  using Args = std::map<std::string, std::string>;
  const Args none;
  auto step = [](std::string kernel, unsigned index) { return Args{{"kernel", kernel}, {"step", std::to_string(index)}}; };
  const std::uint64_t tile0 = track_named(replay, "tile 0"), tile2 = track_named(replay, "tile 2");
  EXPECT_EQ(replay.on(tile0), (std::vector<Slice>{
      {tile0, "load_input", {"Exchange"}, 0, 1350, false, 0, step("dma_in", 0)},
      {tile0, "Receive", {"exchange"}, 0, 1200, false, 1, none},
      {tile0, "PartnerBusy", {"exchange"}, 1200, 1350, false, 1, none},
      {tile0, "conv1", {"Compute"}, 1350, 1351, false, 0, step("conv2d", 1)},
      {tile0, "store \"out\"\n", {"Exchange"}, 1351, 3151, false, 0, step("dma_out", 2)},
      {tile0, "Send", {"exchange"}, 2751, 3151, false, 1, none},
  }));
  // The activity that ends before it starts has no length: an instant inside its step.
  EXPECT_EQ(replay.on(tile2), (std::vector<Slice>{
      {tile2, "wait", {"Synchronization"}, 0, 1, false, 0, step("sync", 0)},
      {tile2, "odd", {"Exchange"}, 1, 301, false, 0, step("dma_in", 1)},
      {tile2, "Receive", {"exchange"}, 301, 301, true, 1, none},
  }));
  for (const auto& [text, times] : replay.defined) EXPECT_EQ(times, 1) << text;
  EXPECT_EQ(replay.defined.count("2:Receive"), 1u);
}

TEST(TracePerfetto, AMeasuredRunInNanosecondsWithItsUnfinishedStepAndMark) {
  const Application app = fixture();
  // Tile 0 finished; tile 2 began step 1 and never ended it.
  const std::vector<std::uint64_t> counters = {1000, 2500, 2600, 4500, 1100, 1200, kProfileCounterUnset};
  const auto report = profile_report(app, testing::profile_counters(counters), Clock::megahertz(1330));
  ASSERT_TRUE(report) << report.error();
  const Replay replay(perfetto_trace(app, {.clock_mhz = 1330, .samples = &*report}));
  // Each time rounded once from its own cycle count after the run's first.
  auto ns = [](std::uint64_t cycle) { return static_cast<std::uint64_t>(std::llround((cycle - 1000) * 1000.0 / 1330)); };
  const std::uint64_t tile0 = track_named(replay, "tile 0"), tile2 = track_named(replay, "tile 2 (did not finish)");
  EXPECT_EQ(replay.tracks.at(replay.track_order[0]).name,
            "kivc 9.9 <report> (clock 1330 MHz: 1 us is 1330 cycles; measured)");
  const std::vector<Slice> zero = replay.on(tile0);
  ASSERT_EQ(zero.size(), 6u);
  // Activities at their planned offsets from the measured start, marked as planned; one that
  // meets its neighbour in cycles meets it in nanoseconds.
  EXPECT_EQ(zero[0].begin, ns(1000));
  EXPECT_EQ(zero[0].end, ns(2500));
  EXPECT_EQ(zero[1].name, "Receive (planned)");
  EXPECT_EQ(zero[1].categories, (std::vector<std::string>{"exchange", "planned"}));
  EXPECT_EQ(zero[1].end, ns(2200));
  EXPECT_EQ(zero[2].begin, zero[1].end);
  EXPECT_EQ(zero[2].end, ns(2350));
  EXPECT_EQ(zero[3].begin, zero[0].end);
  EXPECT_EQ(zero[4].end, ns(4500));
  EXPECT_EQ(zero[5].begin, ns(2600 + 1400));
  EXPECT_EQ(zero[5].end, ns(4400));
  const std::vector<Slice> two = replay.on(tile2);
  ASSERT_EQ(two.size(), 4u);
  EXPECT_EQ(two[1].name, "odd");
  EXPECT_EQ(two[1].begin, ns(1200));
  EXPECT_EQ(two[1].end, ns(4500));  // unfinished: up to the run's last cycle
  EXPECT_EQ(two[1].args.at("unfinished"), "true");
  // The mark where the tile stopped, the start of the step it never ended, inside that step.
  EXPECT_EQ(two[2].name, "did not finish");
  EXPECT_TRUE(two[2].instant);
  EXPECT_EQ(two[2].begin, ns(1200));
  EXPECT_EQ(two[2].depth, 1u);
  EXPECT_EQ(two[2].categories, std::vector<std::string>{"unfinished"});
  EXPECT_EQ(two[2].args, (std::map<std::string, std::string>{{"step", "1"}}));
  EXPECT_EQ(two[3].name, "Receive (planned)");
  EXPECT_TRUE(two[3].instant);
  EXPECT_EQ(two[3].begin, ns(1200 + 500));
}

TEST(TracePerfetto, StepsOfNoLengthAreInstantsAndShortOnesStaySlices) {
  Application app;
  ProfileStep distinct{.local_index = 0, .operation = "a", .kernel = "k", .metadata = {{"bytes", "1"}, {"flops", "2"}}};
  ProfileStep repeated{.local_index = 1, .operation = "b", .kernel = "k", .metadata = {{"bytes", "1"}, {"bytes", "2"}}};
  app.profile_tiles = {{7, {distinct, repeated}}};
  // Step 0 measured from cycle 10 to 10, step 1 from 10 to 11: at 4000 MHz a quarter nanosecond.
  const auto report = profile_report(app, testing::profile_counters({10, 10, 11}), Clock::megahertz(4000));
  ASSERT_TRUE(report) << report.error();
  const Replay replay(perfetto_trace(app, {.samples = &*report}));
  const std::vector<Slice> steps = replay.on(track_named(replay, "tile 7"));
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_TRUE(steps[0].instant);
  EXPECT_FALSE(steps[1].instant);
  EXPECT_EQ(steps[1].begin, 0u);
  EXPECT_EQ(steps[1].end, 0u);
  // Distinct metadata names are annotations of their own; repeated ones a list of pairs.
  EXPECT_EQ(steps[0].args, (std::map<std::string, std::string>{
      {"kernel", "k"}, {"step", "0"}, {"metadata.bytes", "1"}, {"metadata.flops", "2"}}));
  EXPECT_EQ(steps[1].args, (std::map<std::string, std::string>{
      {"kernel", "k"}, {"step", "1"}, {"metadata[0][0]", "bytes"}, {"metadata[0][1]", "1"},
      {"metadata[1][0]", "bytes"}, {"metadata[1][1]", "2"}}));
}

// Activities that overlap without nesting go to extra tracks under their tile's, as in JSON.
TEST(TracePerfetto, OverlappingActivitiesGetTracksUnderTheirTile) {
  using enum ProfileExchangeActivityKind;
  Application app;
  ProfileStep step{.local_index = 0, .operation = "x", .kernel = "k", .exchange_activities = {
      {Send, 0, 100}, {Receive, 50, 150}, {Send, 60, 120}, {Send, 120, 200},
      {Receive, 10, 100}, {Send, 20, 100}, {Receive, 130, 250},
  }, .exchange_event_cycles = 300};
  app.profile_tiles = {{4, {step}}};
  const Replay replay(perfetto_trace(app, {}));
  const std::uint64_t tile = track_named(replay, "tile 4");
  std::map<std::string, std::vector<std::pair<std::uint64_t, std::uint64_t>>> by_track;
  for (const Slice& s : replay.slices) by_track[replay.tracks.at(s.track).name].emplace_back(s.begin, s.end);
  EXPECT_EQ(by_track["tile 4"], (std::vector<std::pair<std::uint64_t, std::uint64_t>>{
      {0, 300}, {0, 100}, {10, 100}, {120, 200}}));
  EXPECT_EQ(by_track["tile 4: overlapping activities (1)"],
            (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{20, 100}, {130, 250}}));
  EXPECT_EQ(by_track["tile 4: overlapping activities (2)"], (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{50, 150}}));
  EXPECT_EQ(by_track["tile 4: overlapping activities (3)"], (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{60, 120}}));
  for (std::uint64_t lane = 1; lane <= 3; ++lane) {
    const Track& extra = replay.tracks.at(track_named(replay, "tile 4: overlapping activities (" + std::to_string(lane) + ")"));
    EXPECT_EQ(extra.parent, tile);
    EXPECT_EQ(extra.rank, lane);
  }
}

// Every time is its own cycle count rounded once to the nearest nanosecond, for a short run at
// a fast clock and for one whose nanoseconds pass 2^50, where a double would no longer do.
TEST(TracePerfetto, EachTimeIsWithinHalfANanosecondOfItsCycles) {
  using enum ProfileExchangeActivityKind;
  Application app;
  // Step lengths 7, 1, 4000003 and 13 cycles; the third holds activities at 3..3999999 and
  // 3999999..4000003. At 3e-6 MHz the run lasts 1.3e15 ns.
  const std::vector<std::uint32_t> lengths = {7, 1, 4000003, 13};
  TileProfilePlan plan{.physical_tile = 0, .steps = {}};
  for (std::uint32_t i = 0; i < lengths.size(); ++i) {
    plan.steps.push_back({.local_index = i, .operation = "s", .kernel = "k", .exchange_event_cycles = lengths[i]});
  }
  plan.steps[2].exchange_activities = {{Send, 3, 3999999}, {Receive, 3999999, 4000003}};
  app.profile_tiles = {plan};
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> cycles = {
      {0, 7}, {7, 8}, {8, 4000011}, {11, 4000007}, {4000007, 4000011}, {4000011, 4000024}};
  for (const double mhz : {1330.0, 3e-6}) {
    SCOPED_TRACE(mhz);
    const Replay replay(perfetto_trace(app, {.clock_mhz = mhz}));
    ASSERT_EQ(replay.slices.size(), cycles.size());
    for (std::size_t i = 0; i < cycles.size(); ++i) {
      const Slice& slice = replay.slices[i];
      const long double begin = cycles[i].first * 1000.0L / mhz, end = cycles[i].second * 1000.0L / mhz;
      EXPECT_LE(std::fabs(static_cast<long double>(slice.begin) - begin), 0.5L) << i;
      EXPECT_LE(std::fabs(static_cast<long double>(slice.end) - end), 0.5L) << i;
    }
    // Where cycles meet, nanoseconds meet.
    EXPECT_EQ(replay.slices[3].end, replay.slices[4].begin);
    EXPECT_EQ(replay.slices[4].end, replay.slices[2].end);
  }
}

// Interned strings are dropped and given again once there are many, so that a trace of ever new
// names holds no more than that in memory: the state is cleared again, the tile's track given
// again as the default, and every id still resolves to the name of its step.
TEST(TracePerfetto, ManyDistinctNamesClearTheInternedStateAndStillResolve) {
  Application app;
  TileProfilePlan plan{.physical_tile = 3, .steps = {}};
  for (std::uint32_t i = 0; i < 70000; ++i) {
    plan.steps.push_back({.local_index = i, .operation = "op " + std::to_string(i), .kernel = "k"});
  }
  app.profile_tiles = {plan};
  const Replay replay(perfetto_trace(app, {}));
  std::size_t clears = 0;
  for (std::uint64_t flag : replay.flags) clears += flag & 1;
  EXPECT_EQ(clears, 2u);
  const std::vector<Slice> steps = replay.on(track_named(replay, "tile 3"));
  ASSERT_EQ(steps.size(), 70000u);
  for (std::uint32_t i = 0; i < steps.size(); ++i) {
    ASSERT_EQ(steps[i].name, "op " + std::to_string(i));
    ASSERT_EQ(steps[i].begin, i);
    ASSERT_EQ(steps[i].args.at("kernel"), "k");
  }
}

}  // namespace
}  // namespace kiv_package

// The trace writer on a fixture package: the output is parsed by a JSON parser and its events
// compared with the fixture's steps and activities, planned and measured.

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "kiv_package/profile_report.hpp"
#include "kiv_package/trace.hpp"
#include "support/report_fixture.hpp"

namespace kiv_package {
namespace {

using testing::report_fixture_package;

struct Trace {
  rapidjson::Document doc;
  kiv_package::TimelineCounts counts;
};

Trace trace_of(const Application& app, kiv_package::TimelineOptions options) {
  std::ostringstream out;
  Trace trace;
  trace.counts = kiv_package::write_trace(app, options, kiv_package::TraceFormat::Json, out);
  trace.doc.Parse(out.str().c_str());
  EXPECT_FALSE(trace.doc.HasParseError()) << out.str();
  return trace;
}

Application fixture() {
  auto app = testing::read_bytes(report_fixture_package());
  EXPECT_TRUE(app.has_value()) << app.error().debug();
  // The value sits inside the result object, so it has to be moved out explicitly; returning it by
  // name alone would copy it.
  return std::move(*app);
}

// What each step or activity event must show, in the order written.
struct Expected {
  unsigned tile;
  const char* name;
  const char* category;  // the step kind, or "exchange" for an activity
  const char* ph;        // "X", or "i" for an event of no length
  double ts;
  double dur;            // 0 for an instant event
  unsigned step;
  const char* kernel;    // a step's; nullptr for an activity
  unsigned activity = 0;
  // Stands for the presence of the member in the event's args; its value is not compared.
  bool unfinished = false;
};

void expect_events(const rapidjson::Document& doc, const std::vector<Expected>& expected) {
  std::size_t next = 0;
  for (const auto& event : doc["traceEvents"].GetArray()) {
    if (std::string(event["ph"].GetString()) == "M" || std::string(event["cat"].GetString()) == "unfinished") continue;
    ASSERT_LT(next, expected.size());
    const Expected& e = expected[next++];
    SCOPED_TRACE(next);
    EXPECT_EQ(event["pid"].GetUint(), 0u);
    EXPECT_EQ(event["tid"].GetUint(), e.tile);
    EXPECT_STREQ(event["name"].GetString(), e.name);
    EXPECT_STREQ(event["cat"].GetString(), e.category);
    EXPECT_STREQ(event["ph"].GetString(), e.ph);
    EXPECT_DOUBLE_EQ(event["ts"].GetDouble(), e.ts);
    if (std::string(e.ph) == "X") {
      EXPECT_DOUBLE_EQ(event["dur"].GetDouble(), e.dur);
    } else {
      EXPECT_FALSE(event.HasMember("dur"));
      EXPECT_STREQ(event["s"].GetString(), "t");
    }
    // Args stay short: a step's index, kernel and metadata; an activity's step and index.
    const auto& args = event["args"];
    EXPECT_EQ(args["step"].GetUint(), e.step);
    if (e.kernel != nullptr) {
      EXPECT_STREQ(args["kernel"].GetString(), e.kernel);
      EXPECT_FALSE(args.HasMember("activity"));
    } else {
      EXPECT_EQ(args["activity"].GetUint(), e.activity);
      EXPECT_EQ(args.MemberCount(), 2u);
    }
    EXPECT_EQ(args.HasMember("unfinished"), e.unfinished);
    EXPECT_EQ(event.HasMember("cname"), e.unfinished);
  }
  EXPECT_EQ(next, expected.size());
}

TEST(TraceJson, PlannedStepsEndToEndWithTheirActivitiesInside) {
  const Trace trace = trace_of(fixture(), {});
  // Each step lasts the greater of its event cycles and its activities' last end, at least one
  // cycle. The activity ending at 300 after starting at 500 is kept inside its 300-cycle step,
  // of no length, so an instant event, and counted.
  expect_events(trace.doc, {
      {0, "load_input", "Exchange", "X", 0, 1350, 0, "dma_in"},
      {0, "Receive", "exchange", "X", 0, 1200, 0, nullptr, 0},
      {0, "PartnerBusy", "exchange", "X", 1200, 150, 0, nullptr, 1},
      {0, "conv1", "Compute", "X", 1350, 1, 1, "conv2d"},
      {0, "store \"out\"\n", "Exchange", "X", 1351, 1800, 2, "dma_out"},
      {0, "Send", "exchange", "X", 2751, 400, 2, nullptr, 0},
      {2, "wait", "Synchronization", "X", 0, 1, 0, "sync"},
      {2, "odd", "Exchange", "X", 1, 300, 1, "dma_in"},
      {2, "Receive", "exchange", "i", 301, 0, 1, nullptr, 0},
  });
  EXPECT_EQ(trace.counts.events, 9u);
  EXPECT_EQ(trace.counts.backward_activities, 1u);
  // Without a clock, times are whole cycles.
  for (const auto& event : trace.doc["traceEvents"].GetArray()) {
    if (std::string(event["ph"].GetString()) == "X") EXPECT_TRUE(event["ts"].IsUint());
  }
  const auto& other = trace.doc["otherData"];
  EXPECT_TRUE(other["clock_mhz"].IsNull());
  EXPECT_STREQ(other["clock"].GetString(), "no clock given: 1 cycle is shown as 1 us");
  EXPECT_NE(std::string(other["times"].GetString()).find("planned, not measured"), std::string::npos);
  EXPECT_STREQ(other["compiler_version"].GetString(), "kivc 9.9 <report>");
  // Phase and epoch of each step, kept out of the labels.
  const auto& phases = other["step_phases"]["tiles"];
  ASSERT_TRUE(phases.HasMember("2"));
  EXPECT_EQ(phases["0"].Size(), 3u);
  EXPECT_EQ(phases["0"][2][0].GetUint(), 2u);
  EXPECT_EQ(phases["0"][2][1].GetUint(), 1u);
  EXPECT_EQ(phases["2"][1][0].GetUint(), 3u);
  EXPECT_EQ(phases["2"][1][1].GetUint(), 2u);
}

// Metadata is an object of names and values when its names are distinct, else name and value
// pairs; steps of no length are instant events.
TEST(TraceJson, MetadataObjectsAndStepsOfNoLength) {
  Application app;
  ProfileStep distinct{.local_index = 0, .operation = "a", .kernel = "k",
                       .metadata = {{"bytes", "1"}, {"flops", "2"}}};
  ProfileStep repeated{.local_index = 1, .operation = "b", .kernel = "k",
                       .metadata = {{"bytes", "1"}, {"bytes", "2"}}};
  app.profile_tiles = {{7, {distinct, repeated}}};
  // Step 0 measured from cycle 10 to 10, step 1 from 10 to 30.
  const std::vector<std::uint64_t> counters = {10, 10, 30};
  std::vector<std::byte> buffer;
  for (std::uint64_t value : counters) {
    for (int b = 0; b < 8; ++b) buffer.push_back(static_cast<std::byte>(value >> (8 * b)));
  }
  const auto report = profile_report(app, buffer, Clock::megahertz(10));
  ASSERT_TRUE(report) << report.error();
  const Trace trace = trace_of(app, {.samples = &*report});
  expect_events(trace.doc, {{7, "a", "Exchange", "i", 0, 0, 0, "k"}, {7, "b", "Exchange", "X", 0, 2, 1, "k"}});
  EXPECT_EQ(trace.counts.instant_steps, 1u);
  std::vector<const rapidjson::Value*> steps;
  for (const auto& event : trace.doc["traceEvents"].GetArray()) {
    if (event.HasMember("args") && event["args"].HasMember("kernel")) steps.push_back(&event);
  }
  ASSERT_EQ(steps.size(), 2u);
  const auto& object = (*steps[0])["args"]["metadata"];
  ASSERT_TRUE(object.IsObject());
  EXPECT_STREQ(object["bytes"].GetString(), "1");
  EXPECT_STREQ(object["flops"].GetString(), "2");
  const auto& pairs = (*steps[1])["args"]["metadata"];
  ASSERT_TRUE(pairs.IsArray());
  ASSERT_EQ(pairs.Size(), 2u);
  EXPECT_STREQ(pairs[1][0].GetString(), "bytes");
  EXPECT_STREQ(pairs[1][1].GetString(), "2");
}

// Activities that overlap without nesting cannot share a stack: each overlapping one goes to an
// extra track of its tile (process 1 and up), reused once free. So does one that would end
// together with an open slice of its name, as speedscope then closes them in the wrong order.
TEST(TraceJson, OverlappingActivitiesGetTracksOfTheirOwn) {
  using enum ProfileExchangeActivityKind;
  Application app;
  ProfileStep step{.local_index = 0, .operation = "x", .kernel = "k", .exchange_activities = {
      {Send, 0, 100},      // on the tile's track
      {Receive, 50, 150},  // overlaps it: a new extra track (2, as 5 took 1 first)
      {Send, 60, 120},     // overlaps both: another (3)
      {Send, 120, 200},    // after the first Send ended: the tile's track again
      {Receive, 10, 100},  // nests in the first Send, on the tile's track
      {Send, 20, 100},     // would end with the first Send: extra track 1
      {Receive, 130, 250}, // overlaps the Send from 120 to 200; track 1 is free from 100
  }, .exchange_event_cycles = 300};
  app.profile_tiles = {{4, {step}}};
  const Trace trace = trace_of(app, {});
  std::vector<std::pair<unsigned, unsigned>> lanes;  // (activity, pid)
  std::vector<std::string> names;
  for (const auto& event : trace.doc["traceEvents"].GetArray()) {
    const std::string ph = event["ph"].GetString();
    if (ph == "X" && event["args"].HasMember("activity")) {
      lanes.emplace_back(event["args"]["activity"].GetUint(), event["pid"].GetUint());
      EXPECT_EQ(event["tid"].GetUint(), 4u);
    }
    if (ph == "M" && std::string(event["name"].GetString()) == "thread_name" && event["pid"].GetUint() > 0) {
      names.push_back(event["args"]["name"].GetString());
    }
  }
  std::ranges::sort(lanes);
  EXPECT_EQ(lanes, (std::vector<std::pair<unsigned, unsigned>>{{0, 0}, {1, 2}, {2, 3}, {3, 0}, {4, 0}, {5, 1}, {6, 1}}));
  EXPECT_EQ(names.size(), 3u);
  EXPECT_EQ(trace.counts.activity_lanes, 3u);
  EXPECT_TRUE(trace.doc["otherData"].HasMember("overlapping_activities"));
}

TEST(TraceJson, ClockTurnsCyclesIntoMicroseconds) {
  const Trace trace = trace_of(fixture(), {.clock_mhz = 400.0});
  const auto& events = trace.doc["traceEvents"].GetArray();
  std::vector<std::pair<double, double>> steps;
  for (const auto& event : events) {
    if (std::string(event["ph"].GetString()) == "X" && event["tid"].GetUint() == 0) {
      steps.emplace_back(event["ts"].GetDouble(), event["dur"].GetDouble());
    }
  }
  const std::vector<std::pair<double, double>> expected = {
      {0, 3.375}, {0, 3}, {3, 0.375}, {3.375, 0.0025}, {3.3775, 4.5}, {6.8775, 1}};
  ASSERT_EQ(steps.size(), expected.size());
  // Times sit on a grid of 2^-49 us here (the latest is below 8 us), so a length differs from
  // its quotient by at most one step of the grid.
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_NEAR(steps[i].first, expected[i].first, 0x1p-49) << i;
    EXPECT_NEAR(steps[i].second, expected[i].second, 0x1p-49) << i;
  }
  EXPECT_DOUBLE_EQ(trace.doc["otherData"]["clock_mhz"].GetDouble(), 400.0);
  EXPECT_STREQ(trace.doc["otherData"]["clock"].GetString(), "clock 400 MHz: 1 us is 400 cycles");
}

TEST(TraceJson, SamplesPutEachStepWhereTheRunMeasuredIt) {
  const Application app = fixture();
  // Tile 0 finished; tile 2 began step 1 and never ended it.
  const std::vector<std::uint64_t> counters = {1000, 2500, 2600, 4500, 1100, 1200, kProfileCounterUnset};
  std::vector<std::byte> buffer;
  for (std::uint64_t value : counters) {
    for (int b = 0; b < 8; ++b) buffer.push_back(static_cast<std::byte>(value >> (8 * b)));
  }
  const auto report = profile_report(app, buffer, Clock::hertz(1e6));
  ASSERT_TRUE(report) << report.error();
  const Trace trace = trace_of(app, {.clock_mhz = 400.0, .samples = &*report});
  // Microseconds at the run's 1 MHz, from its first cycle; activities at their planned offsets,
  // cut at the step's measured end, and marked as planned.
  expect_events(trace.doc, {
      {0, "load_input", "Exchange", "X", 0, 1500, 0, "dma_in"},
      {0, "Receive (planned)", "exchange,planned", "X", 0, 1200, 0, nullptr, 0},
      {0, "PartnerBusy (planned)", "exchange,planned", "X", 1200, 150, 0, nullptr, 1},
      {0, "conv1", "Compute", "X", 1500, 100, 1, "conv2d"},
      {0, "store \"out\"\n", "Exchange", "X", 1600, 1900, 2, "dma_out"},
      {0, "Send (planned)", "exchange,planned", "X", 3000, 400, 2, nullptr, 0},
      {2, "wait", "Synchronization", "X", 100, 100, 0, "sync"},
      {2, "odd", "Exchange", "X", 200, 3300, 1, "dma_in", 0, true},
      {2, "Receive (planned)", "exchange,planned", "i", 700, 0, 1, nullptr, 0},
  });
  EXPECT_EQ(trace.counts.unfinished_steps, 1u);
  const auto& other = trace.doc["otherData"];
  EXPECT_DOUBLE_EQ(other["clock_mhz"].GetDouble(), 1.0);
  EXPECT_EQ(other["first_cycle"].GetUint64(), 1000u);
  EXPECT_EQ(other["last_cycle"].GetUint64(), 4500u);
  EXPECT_NE(std::string(other["times"].GetString()).find("measured"), std::string::npos);
  EXPECT_NE(std::string(other["activities"].GetString()).find("planned, not measured"), std::string::npos);
  ASSERT_EQ(other["did_not_finish"].Size(), 1u);
  EXPECT_EQ(other["did_not_finish"][0].GetUint(), 2u);

  // The tile that did not finish stands out: its track's name, and a coloured mark where it
  // stopped (the start of the step it never ended).
  std::vector<std::string> marks, tracks;
  for (const auto& event : trace.doc["traceEvents"].GetArray()) {
    const std::string name = event["name"].GetString();
    if (std::string(event["ph"].GetString()) == "M" && name == "thread_name") {
      tracks.push_back(event["args"]["name"].GetString());
    } else if (event.HasMember("cat") && std::string(event["cat"].GetString()) == "unfinished") {
      EXPECT_STREQ(event["ph"].GetString(), "i");
      EXPECT_EQ(event["tid"].GetUint(), 2u);
      EXPECT_DOUBLE_EQ(event["ts"].GetDouble(), 200);
      EXPECT_STREQ(event["cname"].GetString(), "terrible");
      EXPECT_EQ(event["args"]["step"].GetUint(), 1u);
      marks.push_back(name);
    }
  }
  EXPECT_EQ(marks, std::vector<std::string>{"did not finish"});
  EXPECT_EQ(tracks, (std::vector<std::string>{"tile 0", "tile 2 (did not finish)"}));
}

TEST(TraceJson, TileThatNeverStartedIsMarked) {
  const Application app = fixture();
  // Tile 0 finished; tile 2 wrote no counter.
  const std::vector<std::uint64_t> counters = {1000, 2500, 2600, 4500, kProfileCounterUnset,
                                               kProfileCounterUnset, kProfileCounterUnset};
  std::vector<std::byte> buffer;
  for (std::uint64_t value : counters) {
    for (int b = 0; b < 8; ++b) buffer.push_back(static_cast<std::byte>(value >> (8 * b)));
  }
  const auto report = profile_report(app, buffer, Clock::hertz(1e6));
  ASSERT_TRUE(report) << report.error();
  const Trace trace = trace_of(app, {.samples = &*report});
  bool marked = false, named = false;
  for (const auto& event : trace.doc["traceEvents"].GetArray()) {
    if (event["tid"].GetUint() != 2) continue;
    if (std::string(event["ph"].GetString()) == "M") {
      if (std::string(event["name"].GetString()) == "thread_name") {
        named = std::string(event["args"]["name"].GetString()) == "tile 2 (never started)";
      }
    } else {
      EXPECT_STREQ(event["name"].GetString(), "never started");
      EXPECT_STREQ(event["ph"].GetString(), "i");
      EXPECT_DOUBLE_EQ(event["ts"].GetDouble(), 0);
      marked = true;
    }
  }
  EXPECT_TRUE(marked);
  EXPECT_TRUE(named);
  EXPECT_EQ(trace.doc["otherData"]["never_started"][0].GetUint(), 2u);
}

// The track id is the tile number itself, so the gap between tiles 0 and 2 stays and no track is
// made up for tile 1.
TEST(TraceJson, OneNamedTrackPerPlannedTile) {
  const Trace trace = trace_of(fixture(), {});
  std::vector<std::pair<unsigned, std::string>> names;
  for (const auto& event : trace.doc["traceEvents"].GetArray()) {
    if (std::string(event["ph"].GetString()) == "M" &&
        std::string(event["name"].GetString()) == "thread_name") {
      names.emplace_back(event["tid"].GetUint(), event["args"]["name"].GetString());
    }
  }
  EXPECT_EQ(names, (std::vector<std::pair<unsigned, std::string>>{{0, "tile 0"}, {2, "tile 2"}}));
}

TEST(TraceJson, NoPlansGiveAnEmptyTimeline) {
  const Trace trace = trace_of(Application{}, {});
  // Only the process name remains.
  EXPECT_EQ(trace.doc["traceEvents"].Size(), 1u);
  // The process name is metadata, so the event count stays at zero although the array has one
  // entry.
  EXPECT_EQ(trace.counts.events, 0u);
}

}  // namespace
}  // namespace kiv_package

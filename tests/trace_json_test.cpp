// The trace writer on a fixture package: the output is parsed by a JSON parser and its events
// compared with the fixture's activities.

#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "support/report_fixture.hpp"
#include "kivpkg/render/trace_json.hpp"

namespace kiv_package {
namespace {

using testing::report_fixture_package;

struct Trace {
  rapidjson::Document doc;
  kivpkg::TraceCounts counts;
};

Trace trace_of(const Application& app, kivpkg::TraceOptions options) {
  std::ostringstream out;
  Trace trace;
  trace.counts = kivpkg::write_trace_json(app, options, out);
  trace.doc.Parse(out.str().c_str());
  EXPECT_FALSE(trace.doc.HasParseError()) << out.str();
  return trace;
}

Application fixture() {
  auto app = testing::read_bytes(report_fixture_package());
  EXPECT_TRUE(app.has_value()) << app.error().debug();
  return std::move(*app);
}

// What each complete event must show, in package order.
struct Expected {
  unsigned tile;
  const char* name;
  double ts;
  double dur;
  const char* operation;
  const char* kernel;
  unsigned local_index, phase, epoch;
  const char* kind;
};

void expect_events(const rapidjson::Document& doc, const std::vector<Expected>& expected) {
  std::size_t next = 0;
  for (const auto& event : doc["traceEvents"].GetArray()) {
    if (std::string(event["ph"].GetString()) != "X") continue;
    ASSERT_LT(next, expected.size());
    const Expected& e = expected[next++];
    SCOPED_TRACE(next);
    EXPECT_EQ(event["pid"].GetUint(), 0u);
    EXPECT_EQ(event["tid"].GetUint(), e.tile);
    EXPECT_STREQ(event["name"].GetString(), e.name);
    EXPECT_DOUBLE_EQ(event["ts"].GetDouble(), e.ts);
    EXPECT_DOUBLE_EQ(event["dur"].GetDouble(), e.dur);
    const auto& args = event["args"];
    EXPECT_STREQ(args["operation"].GetString(), e.operation);
    EXPECT_STREQ(args["kernel"].GetString(), e.kernel);
    EXPECT_EQ(args["local_index"].GetUint(), e.local_index);
    EXPECT_EQ(args["phase"].GetUint(), e.phase);
    EXPECT_EQ(args["epoch"].GetUint(), e.epoch);
    EXPECT_STREQ(args["kind"].GetString(), e.kind);
  }
  EXPECT_EQ(next, expected.size());
}

TEST(TraceJson, OneCompleteEventPerActivityInCycles) {
  const Trace trace = trace_of(fixture(), {});
  // The activity ending at 300 after starting at 500 is kept, with zero duration, and counted.
  expect_events(trace.doc, {
      {0, "Receive", 0, 1200, "load_input", "dma_in", 0, 0, 0, "Exchange"},
      {0, "PartnerBusy", 1200, 150, "load_input", "dma_in", 0, 0, 0, "Exchange"},
      {0, "Send", 1400, 400, "store \"out\"\n", "dma_out", 2, 2, 1, "Exchange"},
      {2, "Receive", 500, 0, "odd", "dma_in", 1, 3, 2, "Exchange"},
  });
  EXPECT_EQ(trace.counts.events, 4u);
  EXPECT_EQ(trace.counts.backward_activities, 1u);
  // Without a clock, times are whole cycles.
  for (const auto& event : trace.doc["traceEvents"].GetArray()) {
    if (std::string(event["ph"].GetString()) == "X") EXPECT_TRUE(event["ts"].IsUint());
  }
  const auto& other = trace.doc["otherData"];
  EXPECT_TRUE(other["clock_mhz"].IsNull());
  EXPECT_STREQ(other["clock"].GetString(), "no clock given: 1 cycle is shown as 1 us");
  EXPECT_STREQ(other["compiler_version"].GetString(), "kivc 9.9 <report>");
}

TEST(TraceJson, ClockTurnsCyclesIntoMicroseconds) {
  const Trace trace = trace_of(fixture(), {.clock_mhz = 400.0});
  expect_events(trace.doc, {
      {0, "Receive", 0, 3, "load_input", "dma_in", 0, 0, 0, "Exchange"},
      {0, "PartnerBusy", 3, 0.375, "load_input", "dma_in", 0, 0, 0, "Exchange"},
      {0, "Send", 3.5, 1, "store \"out\"\n", "dma_out", 2, 2, 1, "Exchange"},
      {2, "Receive", 1.25, 0, "odd", "dma_in", 1, 3, 2, "Exchange"},
  });
  EXPECT_DOUBLE_EQ(trace.doc["otherData"]["clock_mhz"].GetDouble(), 400.0);
  EXPECT_STREQ(trace.doc["otherData"]["clock"].GetString(), "clock 400 MHz: 1 us is 400 cycles");
}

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
  EXPECT_EQ(trace.counts.events, 0u);
}

}  // namespace
}  // namespace kiv_package

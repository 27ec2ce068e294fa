// The trace writer on a fixture package: the output is parsed by a JSON parser and its events
// compared with the fixture's steps and activities, planned and measured.

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "kiv_package/profile_report.hpp"
#include "kivpkg/render/trace_json.hpp"
#include "support/report_fixture.hpp"

namespace kiv_package {
namespace {

using testing::report_fixture_package;

// Holds the parsed trace next to the counts the writer returned. A rapidjson document can be moved
// but not copied, so neither can this struct.
struct Trace {
  rapidjson::Document doc;
  kivpkg::TraceCounts counts;
};

// Writes the trace to memory and parses it back, so each test sees what a JSON reader would see
// rather than raw text. Output that does not parse is recorded as a failure with the whole text
// attached.
Trace trace_of(const Application& app, kivpkg::TraceOptions options) {
  std::ostringstream out;
  Trace trace;
  trace.counts = kivpkg::write_trace_json(app, options, out);
  // Parsing from a const pointer copies the strings into the document, so the result stays valid
  // after the stream and its temporary string are gone.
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

// What each complete event must show, in the order written.
struct Expected {
  unsigned tile;
  const char* name;
  const char* category;  // the step kind, or "exchange" for an activity
  // Whole cycles when no clock is given, microseconds otherwise; both start at zero for the
  // earliest step shown.
  double ts;
  double dur;
  const char* kernel;
  unsigned local_index, phase, epoch;
  // Stands for the presence of the member in the event's args; its value is not compared.
  bool unfinished = false;
};

// Walks the complete events ("X") in file order against the expected rows, so a changed order
// fails as well as a changed value. Metadata events are passed over and do not use up a row.
void expect_events(const rapidjson::Document& doc, const std::vector<Expected>& expected) {
  std::size_t next = 0;
  for (const auto& event : doc["traceEvents"].GetArray()) {
    if (std::string(event["ph"].GetString()) != "X") continue;
    // Must stop here on a surplus event, because the next line would index past the rows.
    ASSERT_LT(next, expected.size());
    const Expected& e = expected[next++];
    // The index has already moved on, so a failure message counts rows from 1.
    SCOPED_TRACE(next);
    EXPECT_EQ(event["pid"].GetUint(), 0u);
    EXPECT_EQ(event["tid"].GetUint(), e.tile);
    EXPECT_STREQ(event["name"].GetString(), e.name);
    EXPECT_STREQ(event["cat"].GetString(), e.category);
    EXPECT_DOUBLE_EQ(event["ts"].GetDouble(), e.ts);
    EXPECT_DOUBLE_EQ(event["dur"].GetDouble(), e.dur);
    const auto& args = event["args"];
    EXPECT_STREQ(args["kernel"].GetString(), e.kernel);
    EXPECT_EQ(args["local_index"].GetUint(), e.local_index);
    EXPECT_EQ(args["phase"].GetUint(), e.phase);
    EXPECT_EQ(args["epoch"].GetUint(), e.epoch);
    EXPECT_EQ(args.HasMember("unfinished"), e.unfinished);
    EXPECT_TRUE(args["metadata"].IsArray());
  }
  // Catches a trace that ends early, which the loop alone would accept.
  EXPECT_EQ(next, expected.size());
}

TEST(TraceJson, PlannedStepsEndToEndWithTheirActivitiesInside) {
  // Planned steps run back to back, and each tile starts again at 0. On tile 0, load_input lasts
  // until its second activity ends at 1200 + 150 = 1350, conv1 has the minimum of 1 cycle, and the
  // third step therefore starts at 1351. Its Send begins 1400 cycles into the step, at 2751, and
  // ends with it at 3151.
  const Trace trace = trace_of(fixture(), {});
  // Each step lasts the greater of its event cycles and its activities' last end, at least one
  // cycle. The activity ending at 300 after starting at 500 is kept inside its 300-cycle step,
  // with zero duration, and counted.
  expect_events(trace.doc, {
      {0, "load_input", "Exchange", 0, 1350, "dma_in", 0, 0, 0},
      {0, "Receive", "exchange", 0, 1200, "dma_in", 0, 0, 0},
      {0, "PartnerBusy", "exchange", 1200, 150, "dma_in", 0, 0, 0},
      {0, "conv1", "Compute", 1350, 1, "conv2d", 1, 1, 0},
      {0, "store \"out\"\n", "Exchange", 1351, 1800, "dma_out", 2, 2, 1},
      {0, "Send", "exchange", 2751, 400, "dma_out", 2, 2, 1},
      {2, "wait", "Synchronization", 0, 1, "sync", 0, 0, 0},
      {2, "odd", "Exchange", 1, 300, "dma_in", 1, 3, 2},
      {2, "Receive", "exchange", 301, 0, "dma_in", 1, 3, 2},
  });
  // Five steps and four activities; metadata events are not counted.
  EXPECT_EQ(trace.counts.events, 9u);
  EXPECT_EQ(trace.counts.backward_activities, 1u);
  // Without a clock, times are whole cycles.
  for (const auto& event : trace.doc["traceEvents"].GetArray()) {
    // The parser gives an unsigned integer only for a number written without a fraction, so
    // "1350.0" would fail here.
    if (std::string(event["ph"].GetString()) == "X") EXPECT_TRUE(event["ts"].IsUint());
  }
  const auto& other = trace.doc["otherData"];
  EXPECT_TRUE(other["clock_mhz"].IsNull());
  EXPECT_STREQ(other["clock"].GetString(), "no clock given: 1 cycle is shown as 1 us");
  EXPECT_NE(std::string(other["times"].GetString()).find("planned, not measured"), std::string::npos);
  EXPECT_STREQ(other["compiler_version"].GetString(), "kivc 9.9 <report>");
}

TEST(TraceJson, ClockTurnsCyclesIntoMicroseconds) {
  const Trace trace = trace_of(fixture(), {.clock_mhz = 400.0});
  const auto& events = trace.doc["traceEvents"].GetArray();
  std::vector<std::pair<double, double>> steps;
  for (const auto& event : events) {
    // Tile 0 is enough: its six events cover steps, activities and the one-cycle minimum.
    if (std::string(event["ph"].GetString()) == "X" && event["tid"].GetUint() == 0) {
      steps.emplace_back(event["ts"].GetDouble(), event["dur"].GetDouble());
    }
  }
  // The planned cycles divided by 400: 1350 becomes 3.375, a single cycle 0.0025, and the Send at
  // cycle 2751 starts at 6.8775.
  const std::vector<std::pair<double, double>> expected = {
      {0, 3.375}, {0, 3}, {3, 0.375}, {3.375, 0.0025}, {3.3775, 4.5}, {6.8775, 1}};
  ASSERT_EQ(steps.size(), expected.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_DOUBLE_EQ(steps[i].first, expected[i].first) << i;
    EXPECT_DOUBLE_EQ(steps[i].second, expected[i].second) << i;
  }
  EXPECT_DOUBLE_EQ(trace.doc["otherData"]["clock_mhz"].GetDouble(), 400.0);
  EXPECT_STREQ(trace.doc["otherData"]["clock"].GetString(), "clock 400 MHz: 1 us is 400 cycles");
}

TEST(TraceJson, SamplesPutEachStepWhereTheRunMeasuredIt) {
  const Application app = fixture();
  // Tile 0 finished; tile 2 began step 1 and never ended it.
  const std::vector<std::uint64_t> counters = {1000, 2500, 2600, 4500, 1100, 1200, kProfileCounterUnset};
  // A tile has one more counter than it has steps, each marking the end of one step and the start
  // of the next: four for tile 0, then three for tile 2. Thus load_input runs from 1000 to 2500
  // and lasts 1500.
  std::vector<std::byte> buffer;
  for (std::uint64_t value : counters) {
    // Counters are laid out as eight bytes, lowest first: 1000 is 0x3e8 and becomes e8 03 followed
    // by six zeros.
    for (int b = 0; b < 8; ++b) buffer.push_back(static_cast<std::byte>(value >> (8 * b)));
  }
  const auto report = profile_report(app, buffer, Clock::hertz(1e6));
  ASSERT_TRUE(report) << report.error();
  // The trace options hold only a pointer to the report, so the report has to live through this
  // call. The 400 MHz given here differs from the run's 1 MHz on purpose, to show which of them
  // sets the times.
  const Trace trace = trace_of(app, {.clock_mhz = 400.0, .samples = &*report});
  // Microseconds at the run's 1 MHz, from its first cycle; activities at their planned offsets,
  // cut at the step's measured end.
  expect_events(trace.doc, {
      {0, "load_input", "Exchange", 0, 1500, "dma_in", 0, 0, 0},
      {0, "Receive", "exchange", 0, 1200, "dma_in", 0, 0, 0},
      {0, "PartnerBusy", "exchange", 1200, 150, "dma_in", 0, 0, 0},
      {0, "conv1", "Compute", 1500, 100, "conv2d", 1, 1, 0},
      {0, "store \"out\"\n", "Exchange", 1600, 1900, "dma_out", 2, 2, 1},
      {0, "Send", "exchange", 3000, 400, "dma_out", 2, 2, 1},
      {2, "wait", "Synchronization", 100, 100, "sync", 0, 0, 0},
      {2, "odd", "Exchange", 200, 3300, "dma_in", 1, 3, 2, true},
      {2, "Receive", "exchange", 700, 0, "dma_in", 1, 3, 2},
  });
  // Step "odd" has a start but no end, so it is drawn up to the last cycle of the whole run: 4500
  // - 1000 = 3500, less its start at 200, gives 3300.
  EXPECT_EQ(trace.counts.unfinished_steps, 1u);
  const auto& other = trace.doc["otherData"];
  // The run's own clock wins over the one in the options.
  EXPECT_DOUBLE_EQ(other["clock_mhz"].GetDouble(), 1.0);
  EXPECT_EQ(other["first_cycle"].GetUint64(), 1000u);
  // The highest counter of any tile; the unset marker does not take part.
  EXPECT_EQ(other["last_cycle"].GetUint64(), 4500u);
  EXPECT_NE(std::string(other["times"].GetString()).find("measured"), std::string::npos);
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

// Traces as the viewers people use read them. Viewers nest events by `ts + dur` in doubles, after
// taking each track's first `ts` away, and drop complete events of no length. The example run at
// several clocks (written by the built kivpkg) and random plans and buffers (written here) are
// checked twice: here, that every boundary meets bit for bit and every step is in the file; then
// in speedscope's own importer (the pinned npm package, run by node), that it warns of nothing
// and draws every event where the file puts it.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "kiv_package/profile_report.hpp"
#include "kiv_package/profile_totals.hpp"
#include "kiv_package/trace.hpp"
#include "support/fixtures.hpp"
#include "support/random_profiles.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"

namespace kiv_package {
namespace {

namespace fs = std::filesystem;
using testing::ProgramOutcome;

const std::string kKivpkg = KIV_BINARY_DIR "/kivpkg";
const fs::path kSpeedscope = fs::path(KIV_SOURCE_DIR) / "tests" / "speedscope";

// One trace file and what it was written from.
struct Case {
  std::string path;
  Application app;
  std::optional<ProfileReport> run;
};

rapidjson::Document parse(const std::string& text) {
  rapidjson::Document doc;
  // Full precision: the default parse may miss a double's last bit, which is what is checked.
  doc.Parse<rapidjson::kParseFullPrecisionFlag>(text.c_str());
  EXPECT_FALSE(doc.HasParseError());
  return doc;
}

std::string bits(double value) {
  std::ostringstream out;
  out.precision(17);
  out << value;
  return out.str();
}

// A time of the file and the same time after a viewer took the track's first time away.
struct Times {
  double ts = 0, end = 0;
};

// Length in cycles of a drawn step, as the plan or the run gives it.
struct DrawnStep {
  std::uint32_t index;
  std::uint64_t cycles;
  bool has_end;
};

void expect_viewers_read_it_right(const Case& c) {
  SCOPED_TRACE(c.path);
  const rapidjson::Document doc = parse(testing::read_file(c.path));
  ASSERT_TRUE(doc.IsObject());
  // Events on each tile's own track (process 0), steps and activities apart.
  struct Event {
    const rapidjson::Value* json;
    double ts, dur;
    std::uint32_t lane;  // 0: the tile's own track; else an extra track of overlapping activities
  };
  std::map<std::uint32_t, std::vector<Event>> steps;
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::map<std::uint32_t, Event>> activities;
  std::map<std::uint32_t, double> first;  // each track's first ts
  for (const auto& e : doc["traceEvents"].GetArray()) {
    const std::string ph = e["ph"].GetString();
    if (ph == "M") continue;
    ASSERT_TRUE(ph == "X" || ph == "i") << ph;
    const Event event{&e, e["ts"].GetDouble(), ph == "X" ? e["dur"].GetDouble() : 0.0, e["pid"].GetUint()};
    if (ph == "X") EXPECT_GT(event.dur, 0.0);
    const std::uint32_t tile = e["tid"].GetUint();
    if (event.lane == 0) first[tile] = first.contains(tile) ? std::min(first[tile], event.ts) : event.ts;
    const auto& args = e["args"];
    if (std::string(e["cat"].GetString()) == "unfinished") continue;
    if (args.HasMember("activity")) {
      activities[{tile, args["step"].GetUint()}][args["activity"].GetUint()] = event;
    } else {
      steps[tile].push_back(event);
    }
  }

  for (std::size_t t = 0; t < c.app.profile_tiles.size(); ++t) {
    const TileProfilePlan& plan = c.app.profile_tiles[t];
    SCOPED_TRACE("tile " + std::to_string(plan.physical_tile));
    std::vector<DrawnStep> drawn;
    if (c.run) {
      for (const StepSample& s : c.run->tiles[t].steps) {
        if (s.local_index >= plan.steps.size()) continue;
        drawn.push_back({s.local_index, s.end_cycle.value_or(c.run->last_cycle) - s.start_cycle, s.end_cycle.has_value()});
      }
    } else {
      for (const ProfileStep& step : plan.steps) drawn.push_back({step.local_index, kiv_package::timeline_step_cycles(step), true});
    }
    // Every step is there, as a complete event or, without length, an instant one.
    const std::vector<Event>& events = steps[plan.physical_tile];
    ASSERT_EQ(events.size(), drawn.size());
    const double base = first[plan.physical_tile];
    for (std::size_t i = 0; i < drawn.size(); ++i) {
      const Event& step = events[i];
      ASSERT_EQ((*step.json)["args"]["step"].GetUint(), drawn[i].index);
      if (drawn[i].cycles == 0) EXPECT_STREQ((*step.json)["ph"].GetString(), "i");
      const Times file{step.ts, step.ts + step.dur};
      const Times shifted{step.ts - base, (step.ts - base) + step.dur};
      // It ends where the next step begins, bit for bit, as written and as a viewer shifts it.
      if (i + 1 < drawn.size()) {
        EXPECT_EQ(bits(file.end), bits(events[i + 1].ts)) << "step " << drawn[i].index;
        EXPECT_EQ(bits(shifted.end), bits(events[i + 1].ts - base)) << "step " << drawn[i].index;
      }
      // Its activities lie inside it; one that ends with it ends on its end, bit for bit.
      const ProfileStep& planned = plan.steps[drawn[i].index];
      const auto& mine = activities[{plan.physical_tile, drawn[i].index}];
      EXPECT_EQ(mine.size(), planned.exchange_activities.size());
      for (const auto& [index, activity] : mine) {
        const ProfileExchangeActivity& a = planned.exchange_activities.at(index);
        const double end = activity.ts + activity.dur;
        EXPECT_GE(activity.ts, step.ts);
        EXPECT_LE(end, file.end);
        // A viewer shifts each track on its own: only the tile's own track is compared so.
        const bool own = activity.lane == 0;
        if (own) EXPECT_LE((activity.ts - base) + activity.dur, shifted.end);
        const std::uint64_t offset = std::min<std::uint64_t>(a.start_cycle, drawn[i].cycles);
        if (offset + std::min<std::uint64_t>(activity_cycles(a), drawn[i].cycles - offset) == drawn[i].cycles) {
          EXPECT_EQ(bits(end), bits(file.end)) << "step " << drawn[i].index << " activity " << index;
          if (own) EXPECT_EQ(bits((activity.ts - base) + activity.dur), bits(shifted.end));
        }
        if (a.start_cycle == 0) EXPECT_EQ(bits(activity.ts), bits(step.ts));
      }
    }
  }
}

void write_file(const std::string& path, const Application& app, const kiv_package::TimelineOptions& options) {
  std::ofstream out(path, std::ios::binary);
  kiv_package::write_trace(app, options, kiv_package::TraceFormat::Json, out);
  ASSERT_TRUE(out.good());
}

std::string find_node() {
  for (const char* candidate : {"/usr/bin/node", "/usr/bin/nodejs", "/usr/local/bin/node"}) {
    if (fs::exists(candidate)) return candidate;
  }
  return {};
}

class TraceViewers : public testing::ScratchFolderTest {
 protected:
  // The example package and its example run, written by the example programs.
  void write_example() {
    example_ = path("example.kivpkg");
    example_run_ = path("example.profile");
    ASSERT_EQ(testing::run_program(KIV_BINARY_DIR "/write_example", {example_}, dir_).status, 0);
    ASSERT_EQ(testing::run_program(KIV_BINARY_DIR "/write_example_profile", {example_, example_run_}, dir_).status, 0);
  }

  std::vector<Case> cases() {
    std::vector<Case> all;
    write_example();
    const std::string bytes = testing::read_file(example_);
    auto app = testing::read_bytes(testing::Bytes(reinterpret_cast<const std::byte*>(bytes.data()),
                                                  reinterpret_cast<const std::byte*>(bytes.data()) + bytes.size()));
    EXPECT_TRUE(app.has_value());
    const std::string run_text = testing::read_file(example_run_);
    const std::span<const std::byte> run_bytes(reinterpret_cast<const std::byte*>(run_text.data()), run_text.size());
    // The example through the command, measured and planned, at the clocks that showed faults.
    for (const std::string clock : {"1330", "1000", "977.3"}) {
      const std::string measured = path("example-" + clock + ".json");
      const ProgramOutcome r = testing::run_program(
          kKivpkg, {"trace", "--samples", example_run_, "--clock-mhz", clock, example_, "-o", measured}, dir_);
      EXPECT_EQ(r.status, 0) << r.err;
      auto run = profile_report(*app, run_bytes, Clock::megahertz(std::stod(clock)));
      EXPECT_TRUE(run.has_value());
      all.push_back({measured, *app, *run});
      const std::string planned = path("example-planned-" + clock + ".json");
      EXPECT_EQ(testing::run_program(kKivpkg, {"trace", "--clock-mhz", clock, example_, "-o", planned}, dir_).status, 0);
      all.push_back({planned, *app, std::nullopt});
    }
    std::mt19937_64 random(26);
    const double clocks[] = {1330, 1000, 977.3, 1.5, 333.3333, 0.07};
    for (int i = 0; i < 80; ++i) {
      Application plans = testing::random_plans(random);
      const double clock = clocks[random() % std::size(clocks)];
      const std::string file = path("random-" + std::to_string(i) + ".json");
      if (i % 4 == 3) {
        // Planned, with a clock or one cycle a microsecond.
        const std::optional<double> mhz = i % 8 == 3 ? std::optional(clock) : std::nullopt;
        write_file(file, plans, {.clock_mhz = mhz});
        all.push_back({file, std::move(plans), std::nullopt});
        continue;
      }
      auto run = profile_report(plans, testing::random_buffer(plans, random), Clock::megahertz(clock));
      EXPECT_TRUE(run.has_value()) << run.error().debug();
      write_file(file, plans, {.clock_mhz = clock, .samples = &*run});
      all.push_back({file, std::move(plans), std::move(*run)});
    }
    return all;
  }

  std::string example_, example_run_;
};

TEST_F(TraceViewers, BoundariesMeetBitForBitAndEveryStepIsThere) {
  for (const Case& c : cases()) expect_viewers_read_it_right(c);
}

TEST_F(TraceViewers, SpeedscopeDrawsEveryEventWhereTheFilePutsIt) {
  const std::string node = find_node();
  const bool required = std::getenv("KIV_REQUIRE_SPEEDSCOPE") != nullptr;
  if (node.empty() || !fs::exists(kSpeedscope / "node_modules" / "speedscope" / "package.json")) {
    const std::string why = "speedscope not installed: run npm ci --prefix " + kSpeedscope.string();
    if (required) FAIL() << why;
    GTEST_SKIP() << why;
  }
  std::vector<std::string> args{(kSpeedscope / "check_traces.mjs").string()};
  for (const Case& c : cases()) args.push_back(c.path);
  const ProgramOutcome r = testing::run_program(node, args, dir_);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  // One line per file, each passing.
  std::istringstream lines(r.out);
  std::size_t ok = 0;
  for (std::string line; std::getline(lines, line);) ok += line.rfind("ok ", 0) == 0;
  EXPECT_EQ(ok, args.size() - 1) << r.out;
}

}  // namespace
}  // namespace kiv_package

// kivpkg profile, trace --samples and report --samples end to end: the built program runs on the
// report fixture (plans on tiles 0 and 2) and a buffer written here, and its exit status,
// standard error and output are checked.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "kiv_package/profile_report.hpp"
#include "kiv_package/writer.hpp"
#include "support/json_keys.hpp"
#include "support/report_fixture.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"

namespace kiv_package {
namespace {

using testing::ProgramOutcome;
namespace fs = std::filesystem;

// Checks what kivpkg makes of a profile buffer, the cycle counters a run leaves for the steps
// planned in a package. The buffer is a row of 64-bit counters, tile after tile, with one more
// counter than the tile has steps: step n lasts from counter n to counter n + 1. The fixture's
// plans have 3 and 2 steps, so a full buffer has 4 + 3 = 7 counters, or 56 bytes. The tests write
// such buffers, run profile, trace or report on them and check text, JSON, warnings and status. At
// the clock of 1 MHz used in many tests, one cycle is one microsecond.
const std::string kKivpkg = KIV_BINARY_DIR "/kivpkg";
// Marks a counter the run did not reach. If it is a tile's first, the tile never began; if it is a
// later one, the step before it has no end.
constexpr std::uint64_t kUnset = kProfileCounterUnset;

// Each test starts with a package and a matching buffer whose second tile is unfinished. A test
// that needs another run writes its own with write_buffer and keeps the package.
class KivpkgProfile : public testing::ScratchFolderTest {
 protected:
  // Tile 0 gets 1000, 2500, 2600 and 4500, so its steps take 1,500, 100 and 1,900 cycles. Tile 2
  // gets 1100, 1200 and an unset counter: wait takes 100 cycles, and odd begins at 1200 without an
  // end. The figures expected in the tests below come from these numbers.
  void SetUp() override {
    ScratchFolderTest::SetUp();
    package_ = write("fixture.kivpkg", testing::report_fixture_package());
    // Tile 0 (load_input, conv1, store) finished; tile 2 (wait, odd) stopped in step 1.
    buffer_ = write_buffer("run.profile", {1000, 2500, 2600, 4500, 1100, 1200, kUnset});
  }
  // Writes each counter as 8 bytes, the least significant first, and gives back the path of the
  // file. 2500 is 0x09c4, so it becomes c4, 09 and six zero bytes.
  std::string write_buffer(const std::string& name, const std::vector<std::uint64_t>& counters) {
    std::string bytes;
    for (std::uint64_t value : counters) {
      for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<char>(value >> (8 * b)));
    }
    return write(name, bytes);
  }
  // input is what the program finds on its standard input, for the test that names the buffer "-".
  ProgramOutcome kivpkg(const std::vector<std::string>& args, const std::string& input = "") {
    return testing::run_program(kKivpkg, args, dir_, input);
  }

  std::string package_;
  std::string buffer_;
};

TEST_F(KivpkgProfile, TextForPeople) {
  const ProgramOutcome r = kivpkg({"profile", package_, buffer_, "--clock-mhz", "1"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // Shares are taken of the 3,600 cycles in steps that ended, not of the run's 3,500: Exchange has
  // 1,500 + 1,900 = 3,400, which is 94.4%. The step odd has no end and enters no sum; its 3,300
  // cycles run from its start at 1200 to the run's last counter, 4500. The ratios are 1,500 /
  // 1,350 = 1.11 and 1,900 / 1,800 = 1.06, highest first. The store operation's name holds quotes
  // and a newline, printed as escapes so that its row stays on one line.
  EXPECT_EQ(r.out,
            "clock: 1 MHz\n"
            "run: cycles 1,000 to 4,500, 3,500 cycles (3.50 ms)\n"
            "tiles finished: 1 of 2\n"
            "\n"
            "cycles by step kind (steps that ended, all tiles):\n"
            "  Exchange                    3,400 cycles   94.4%\n"
            "  Compute                       100 cycles    2.8%\n"
            "  Synchronization               100 cycles    2.8%\n"
            "  Idle                            0 cycles    0.0%\n"
            "\n"
            "top 4 operations by cycles (of 4):\n"
            "             1,900 cycles   52.8%       1.90 ms        1 step   \"store \\\"out\\\"\\n\"\n"
            "             1,500 cycles   41.7%       1.50 ms        1 step   \"load_input\"\n"
            "               100 cycles    2.8%     100.00 µs        1 step   \"conv1\"\n"
            "               100 cycles    2.8%     100.00 µs        1 step   \"wait\"\n"
            "\n"
            "slowest 2 tiles (first step start to last step end):\n"
            "  tile 0                 3,500 cycles       3.50 ms\n"
            "  tile 2                   100 cycles     100.00 µs  (did not finish)\n"
            "\n"
            "1 tile did not finish:\n"
            "tile 2 stopped in step 1 (Exchange, operation \"odd\", kernel \"dma_in\"), 3,300 cycles "
            "after it began\n"
            "\n"
            "planned against measured, top 2 operations by measured ÷ planned (of 2; steps whose plan gives "
            "cycles, that ended):\n"
            "           planned          measured  measured ÷ planned    steps\n"
            "             1,350             1,500                1.11        1  \"load_input\"\n"
            "             1,800             1,900                1.06        1  \"store \\\"out\\\"\\n\"\n"
            "\n"
            "0 steps took more than twice their plan\n");
}

// Sums over tiles pass 2^64 - 1 here: each shows the ceiling as a floor, in text and in JSON.
TEST_F(KivpkgProfile, SumsPastTheCeilingAreFloors) {
  // The fixture comes as bytes, so the package is decoded, changed and encoded again. The
  // assertion stops the test before a failed read is used.
  auto app = testing::read_bytes(testing::report_fixture_package());
  ASSERT_TRUE(app) << app.error();
  app->profile_tiles[1].steps[1].operation = "load_input";  // on both tiles, as tile 0's step 0
  const std::string package = write("shared_op.kivpkg", package_bytes(*app).value());
  // Tile 0's load_input and tile 2's second step take 2^63 cycles each, both Exchange.
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  // Tile 0 has one step from 0 to 2^63 and then two of 0 cycles, since equal neighbours are
  // allowed. Tile 2 has a step of 0 cycles and then one from 0 to 2^63. The two long steps add up
  // to 2^64, one more than 64 bits can hold.
  const std::string buffer = write_buffer("huge.profile", {0, kHalf, kHalf, kHalf, 0, 0, kHalf});

  const ProgramOutcome text = kivpkg({"profile", package, buffer, "--clock-mhz", "1"});
  EXPECT_EQ(text.status, 0) << text.err;
  // Every row shows a dash where its share would be, even those with 0 cycles: the total that
  // shares are taken of is itself only a floor.
  EXPECT_NE(text.out.find("cycles by step kind (steps that ended, all tiles):\n"
                          "  Exchange         at least 18,446,744,073,709,551,615 cycles       -\n"
                          "  Compute                                            0 cycles       -\n"
                          "  Synchronization                                    0 cycles       -\n"
                          "  Idle                                               0 cycles       -\n"),
            std::string::npos)
      << text.out;
  // 20-digit figures widen their columns for every row.
  EXPECT_NE(text.out.find("  at least 18,446,744,073,709,551,615 cycles       -  at least 18446744073709.551 s"
                          "        2 steps  \"load_input\"\n"
                          "                                    0 cycles       -                        0.00 µs"
                          "        1 step   \"conv1\"\n"),
            std::string::npos)
      << text.out;
  // One tile's 2^63 cycles still fit, so "at least" is absent. The exact time is
  // 9223372036854.775808 s; doubles of this size lie 1/512 apart, and the nearest one prints as
  // .775, not .776.
  EXPECT_NE(text.out.find("  tile 0      9,223,372,036,854,775,808 cycles  9223372036854.775 s\n"), std::string::npos)
      << text.out;
  // The plan of load_input is now summed over both tiles: 1,350 on tile 0 and 300 on tile 2 make
  // 1,650. The ratio is the ceiling divided by that sum. The store operation took 0 of its planned
  // 1,800 cycles, hence 0.00.
  EXPECT_NE(text.out.find("           planned                             measured    measured ÷ planned    steps\n"
                          "             1,650  at least 18,446,744,073,709,551,615  11179844893157304.00        2  "
                          "\"load_input\"\n"
                          "             1,800                                    0                  0.00        1  "),
            std::string::npos)
      << text.out;

  const ProgramOutcome json = kivpkg({"profile", "--json", package, buffer, "--clock-mhz", "1"});
  EXPECT_EQ(json.status, 0) << json.err;
  rapidjson::Document doc;
  doc.Parse(json.out.c_str());
  ASSERT_FALSE(doc.HasParseError()) << json.out;
  EXPECT_EQ(doc["step_kind_cycles"]["Exchange"].GetUint64(), UINT64_MAX);
  // In JSON a flag beside the number says that it is a floor, since the number alone could also be
  // a true sum of 2^64 - 1.
  EXPECT_TRUE(doc["step_kind_cycles_capped"]["Exchange"].GetBool());
  EXPECT_FALSE(doc["step_kind_cycles_capped"]["Compute"].GetBool());
  // Operations are listed by cycles, the largest first, so the capped one is at index 0.
  const auto& top = doc["operations"][0];
  EXPECT_STREQ(top["operation"].GetString(), "load_input");
  EXPECT_EQ(top["cycles"].GetUint64(), UINT64_MAX);
  EXPECT_TRUE(top["capped"].GetBool());
  EXPECT_EQ(top["steps"].GetUint64(), 2u);
  EXPECT_FALSE(doc["operations"][1]["capped"].GetBool());
}

// --top bounds every list, the tiles that did not finish included, and a count of one is singular.
TEST_F(KivpkgProfile, TopBoundsEveryList) {
  const ProgramOutcome r = kivpkg({"profile", "--top", "1", package_, buffer_, "--clock-mhz", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("top 1 operation by cycles (of 4):\n"
                       "             1,900 cycles   52.8%       1.90 ms        1 step   \"store \\\"out\\\"\\n\"\n"),
            std::string::npos)
      << r.out;
  const std::string planned = "planned against measured, top 1 operation by measured ÷ planned (of 2;";
  ASSERT_NE(r.out.find(planned), std::string::npos) << r.out;
  // load_input is second by cycles, so a bound of 1 drops it from the first list. The search ends
  // where the planned section begins, because there it comes first with its ratio of 1.11.
  EXPECT_EQ(r.out.substr(0, r.out.find(planned)).find("load_input"), std::string::npos);
  EXPECT_NE(r.out.find("slowest 1 tile (first step start to last step end):\n"), std::string::npos) << r.out;
  // The two leading spaces pick out a row of the slowest list. The line that tells where tile 2
  // stopped starts at the margin and is not matched.
  EXPECT_EQ(r.out.find("  tile 2 "), std::string::npos);

  // 0 is no bound, as for every option that bounds a list.
  const ProgramOutcome all = kivpkg({"profile", "--top", "0", package_, buffer_, "--clock-mhz", "1"});
  const ProgramOutcome many = kivpkg({"profile", "--top", "1000", package_, buffer_, "--clock-mhz", "1"});
  EXPECT_EQ(all.status, 0);
  // No list here comes near 1,000 entries, so both commands must print everything.
  EXPECT_EQ(all.out, many.out);
  EXPECT_NE(all.out.find("top 4 operations by cycles (of 4):\n"), std::string::npos) << all.out;
}

// Tiles that never began are counted in one line, their numbers bounded by --top.
TEST_F(KivpkgProfile, TilesThatNeverStartedAreOneLine) {
  // Tile 0 runs as in the usual buffer. The first counter of tile 2 is unset too, so there is no
  // step in which it could be said to have stopped.
  const std::string buffer = write_buffer("half.profile", {1000, 2500, 2600, 4500, kUnset, kUnset, kUnset});
  const ProgramOutcome r = kivpkg({"profile", package_, buffer, "--clock-mhz", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\n1 tile did not finish:\n1 tile never started: tile 2\n"), std::string::npos) << r.out;
  // The single tile already fits in the default bound, so lifting the bound must leave this line
  // as it was.
  const ProgramOutcome all = kivpkg({"profile", "--top", "0", package_, buffer, "--clock-mhz", "1"});
  EXPECT_NE(all.out.find("\n1 tile did not finish:\n1 tile never started: tile 2\n"), std::string::npos) << all.out;
}

TEST_F(KivpkgProfile, ABufferNoTileBeganSaysSoInOneLine) {
  // With all 7 counters unset there is no first or last cycle to measure from, so the output ends
  // after the sentence, and the status is still 0.
  const std::string buffer = write_buffer("blank.profile", std::vector<std::uint64_t>(7, kUnset));
  const ProgramOutcome r = kivpkg({"profile", package_, buffer, "--clock-mhz", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "clock: 1 MHz\nno tile began its first step: was the profile buffer written?\n");
}

// A zeroed buffer says so first, on standard error too, in every command that reads one; the exit
// status stays 0.
TEST_F(KivpkgProfile, AZeroedBufferSaysSoFirst) {
  // Counters of 0 do not go backwards, so the buffer is accepted and a run line follows. The
  // warning is what tells it from a run that was measured.
  const std::string buffer = write_buffer("zero.profile", std::vector<std::uint64_t>(7, 0));
  const std::string warning = "every counter is 0: was the profile buffer written?";
  const ProgramOutcome r = kivpkg({"profile", package_, buffer, "--clock-mhz", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("clock: 1 MHz\n" + warning + "\nrun: ", 0), 0u) << r.out;
  EXPECT_EQ(r.err, "kivpkg: warning: " + buffer + ": " + warning + "\n");
  const ProgramOutcome json = kivpkg({"profile", "--json", package_, buffer, "--clock-mhz", "1"});
  EXPECT_EQ(json.status, 0) << json.err;
  // The key stands directly before first_cycle, whose 0 it puts in doubt.
  EXPECT_NE(json.out.find(R"("warnings":[")" + warning + R"("],"first_cycle":0,)"), std::string::npos) << json.out;
  EXPECT_EQ(json.err, r.err);
  for (const char* command : {"trace", "report"}) {
    SCOPED_TRACE(command);
    const ProgramOutcome other =
        kivpkg({command, package_, "--samples", buffer, "--clock-mhz", "1", "-o", path(std::string(command) + ".out")});
    EXPECT_EQ(other.status, 0) << other.err;
    // Compares the start alone, so that a command may go on with warnings of its own, such as the
    // trace's for an activity that ends before it starts.
    EXPECT_EQ(other.err.rfind(r.err, 0), 0u) << other.err;
  }
  // A run that was written has no warnings key.
  EXPECT_EQ(kivpkg({"profile", "--json", package_, buffer_, "--clock-mhz", "1"}).out.find("warnings"), std::string::npos);
  // A buffer of unset counters has a warning of its own, with the same sentence on standard error
  // as in the text output.
  const ProgramOutcome blank = kivpkg({"profile", package_, write_buffer("blank.profile", std::vector<std::uint64_t>(7, kUnset)), "--clock-mhz", "1"});
  EXPECT_EQ(blank.err, "kivpkg: warning: " + path("blank.profile") + ": no tile began its first step: was the profile buffer written?\n");
}

// One rule for clocks in every command that turns cycles into time: one cycle lasts from 2^-53 to
// 2^53 µs, or the clock is refused with the same sentence. A clock that passes gives finite,
// non-zero times; when a run is too long for a trace, the buffer is at fault.
TEST_F(KivpkgProfile, OneClockRuleForEveryCommand) {
  // 4.9e-324 is about the smallest positive double, so a check for more than zero alone would let
  // it pass. Comparisons with nan are false, so it would slip through a check that only asks
  // whether the clock is below or above a bound.
  for (const char* clock : {"4.9e-324", "1e-300", "1e300", "0", "-1", "nan", "inf"}) {
    // trace stands here twice, because the clock has to obey the rule with samples and without
    // them.
    const std::vector<std::vector<std::string>> commands = {
        {"profile", package_, buffer_},
        {"trace", package_, "--samples", buffer_, "-o", path("t.json")},
        {"trace", package_, "-o", path("t.json")},
        {"report", package_, "--samples", buffer_, "-o", path("r.html")},
    };
    for (std::vector<std::string> args : commands) {
      SCOPED_TRACE(args[0] + " at " + clock);
      args.insert(args.end(), {"--clock-mhz", clock});
      const ProgramOutcome r = kivpkg(args);
      EXPECT_EQ(r.status, 2);
      // The message repeats the clock as it was typed. The newline ends the comparison, so further
      // lines may follow.
      EXPECT_EQ(r.err.rfind(std::string("kivpkg: --clock-mhz: must be a frequency in MHz from 2^-53 to 2^53, not ") +
                                clock + "\n",
                            0),
                0u)
          << r.err;
    }
  }
  // The fastest clock allowed: a cycle still reads as a time, not as nothing.
  const ProgramOutcome fast = kivpkg({"profile", package_, buffer_, "--clock-mhz", "9e15"});
  EXPECT_EQ(fast.status, 0) << fast.err;
  EXPECT_EQ(fast.out.find("0.00 µs"), std::string::npos) << fast.out;
  EXPECT_NE(fast.out.find("run: cycles 1,000 to 4,500, 3,500 cycles (3.89e-10 ns)\n"), std::string::npos) << fast.out;

  constexpr std::uint64_t kLong = std::uint64_t{1} << 62;
  // Tile 0's last step ends at 2^62, which is 2^62 µs at 1 MHz. That is past 2^53, up to which a
  // double can hold every whole number.
  const std::string long_run = write_buffer("long.profile", {0, 1, 2, kLong, 0, 1, kUnset});
  const ProgramOutcome trace = kivpkg({"trace", package_, "--samples", long_run, "--clock-mhz", "1", "-o", path("t.json")});
  EXPECT_EQ(trace.status, 1);
  EXPECT_EQ(trace.err, "kivpkg: " + long_run + ": the run lasts past 2^53 us at 1 MHz, more than a trace can hold\n");
  EXPECT_FALSE(fs::exists(path("t.json")));
  // The limit belongs to the trace: profile reports the same buffer at the same clock.
  EXPECT_EQ(kivpkg({"profile", package_, long_run, "--clock-mhz", "1"}).status, 0);
}

TEST_F(KivpkgProfile, JsonForScripts) {
  const ProgramOutcome r = kivpkg({"profile", "--json", package_, buffer_, "--clock-mhz", "1330"});
  EXPECT_EQ(r.status, 0);
  rapidjson::Document doc;
  doc.Parse(r.out.c_str());
  ASSERT_FALSE(doc.HasParseError()) << r.out;
  // The clock is given in MHz and written in Hz: 1,330 times 10^6 is 1.33e9.
  EXPECT_DOUBLE_EQ(doc["clock_hz"].GetDouble(), 1.33e9);
  EXPECT_EQ(doc["first_cycle"].GetUint64(), 1000u);
  EXPECT_EQ(doc["last_cycle"].GetUint64(), 4500u);
  // Positions follow the plans and not the tile numbers, so tiles[1] is physical tile 2.
  const auto& tiles = doc["tiles"];
  ASSERT_EQ(tiles.Size(), 2u);
  EXPECT_EQ(tiles[0]["physical_tile"].GetUint(), 0u);
  EXPECT_EQ(tiles[0]["planned_steps"].GetUint(), 3u);
  EXPECT_TRUE(tiles[0]["finished"].GetBool());
  EXPECT_FALSE(tiles[1]["finished"].GetBool());
  const auto& store = tiles[0]["steps"][2];
  EXPECT_EQ(store["local_index"].GetUint(), 2u);
  EXPECT_STREQ(store["kind"].GetString(), "Exchange");
  // Parsing has undone the JSON escapes, so this is the name itself, with its quotes and its
  // newline.
  EXPECT_STREQ(store["operation"].GetString(), "store \"out\"\n");
  EXPECT_STREQ(store["kernel"].GetString(), "dma_out");
  EXPECT_EQ(store["start_cycle"].GetUint64(), 2600u);
  EXPECT_EQ(store["end_cycle"].GetUint64(), 4500u);
  EXPECT_EQ(store["cycles"].GetUint64(), 1900u);
  const auto& odd = tiles[1]["steps"][1];
  // This step began at 1200 and has no end. It is still listed, with null for both figures,
  // because 0 would read as a step that took no time.
  EXPECT_TRUE(odd["end_cycle"].IsNull());
  EXPECT_TRUE(odd["cycles"].IsNull());
  EXPECT_EQ(tiles[1]["steps"].Size(), 2u);
}

// The plan's own cycles beside the measured ones: store "out" plans 1,800 cycles and takes 4,000.
TEST_F(KivpkgProfile, PlannedAgainstMeasured) {
  // Tile 0's last counter is 6600 in place of 4500, so the store step takes 6600 - 2600 = 4,000
  // cycles, and 4,000 / 1,800 = 2.22 is above the factor of 2. load_input keeps its 1.11 and now
  // comes second.
  const std::string slow = write_buffer("slow.profile", {1000, 2500, 2600, 6600, 1100, 1200, kUnset});
  const ProgramOutcome text = kivpkg({"profile", package_, slow, "--clock-mhz", "1"});
  EXPECT_EQ(text.status, 0) << text.err;
  const std::string tail =
      "             1,800             4,000                2.22        1  \"store \\\"out\\\"\\n\"\n"
      "             1,350             1,500                1.11        1  \"load_input\"\n"
      "\n"
      "1 step took more than twice its plan, the worst 1:\n"
      "  tile 0 step 2 (\"store \\\"out\\\"\\n\"): 4,000 cycles, planned 1,800 (2.22×)\n";
  // Compares the end of the output, so the list of overruns must be the last thing printed.
  EXPECT_TRUE(text.out.ends_with(tail)) << text.out;

  const ProgramOutcome json = kivpkg({"profile", "--json", package_, slow, "--clock-mhz", "1"});
  EXPECT_EQ(json.status, 0) << json.err;
  rapidjson::Document doc;
  doc.Parse(json.out.c_str());
  ASSERT_FALSE(doc.HasParseError()) << json.out;
  const auto& planned = doc["planned"];
  // Two of the five steps are left: conv1 and wait have no cycles in their plan, and odd did not
  // end.
  ASSERT_EQ(planned["operations"].Size(), 2u);
  EXPECT_STREQ(planned["operations"][0]["operation"].GetString(), "store \"out\"\n");
  EXPECT_EQ(planned["operations"][0]["planned"].GetUint64(), 1800u);
  EXPECT_EQ(planned["operations"][0]["measured"].GetUint64(), 4000u);
  EXPECT_DOUBLE_EQ(planned["operations"][0]["ratio"].GetDouble(), 4000.0 / 1800);
  EXPECT_EQ(planned["overruns"].GetUint64(), 1u);
  ASSERT_EQ(planned["worst"].Size(), 1u);
  EXPECT_EQ(planned["worst"][0]["physical_tile"].GetUint(), 0u);
  EXPECT_EQ(planned["worst"][0]["local_index"].GetUint(), 2u);
}

TEST_F(KivpkgProfile, BufferFromStandardInput) {
  const std::string bytes = testing::read_file(buffer_);
  // Sends the bytes of the usual buffer through standard input; the report must not depend on
  // where they came from.
  const ProgramOutcome r = kivpkg({"profile", package_, "-", "--clock-mhz", "1"}, bytes);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kivpkg({"profile", package_, buffer_, "--clock-mhz", "1"}).out);
}

// A stream may never end: it is read to one byte past the plans' size and no further.
TEST_F(KivpkgProfile, EndlessStandardInputIsTooLong) {
  // The zeros of /dev/zero would make an acceptable buffer if the read simply stopped at 56 bytes,
  // so it is the extra byte that gets the input refused. The message says "more than" because the
  // full length cannot be known.
  const ProgramOutcome r = testing::run_program_reading(
      kKivpkg, {"profile", package_, "-", "--clock-mhz", "1"}, dir_, "/dev/zero");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kivpkg: -: profile buffer holds more than 56 bytes, the profile plans need 56\n");
  EXPECT_EQ(r.out, "");
}

TEST_F(KivpkgProfile, Failures) {
  const std::string missing = path("missing");
  // 3 counters are 24 bytes, where the plans need 7 counters, or 56 bytes.
  const std::string short_buffer = write_buffer("short.profile", {1, 2, 3});
  // Counted from 0, tile 0's counter 2 is 20 and follows a 30. Equal neighbours are accepted,
  // falling ones are not.
  const std::string backwards = write_buffer("backwards.profile", {10, 30, 20, 40, 1, 2, 3});
  // Status 2 is for a command line that is refused, such as one without a clock. Status 1 is for a
  // file that is missing or a buffer that does not fit the plans.
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole of standard error, or its start when it ends in "..."
  } cases[] = {
      {"no clock", {"profile", package_, buffer_}, 2, "kivpkg: --clock-mhz is required..."},
      {"zero clock", {"profile", package_, buffer_, "--clock-mhz", "0"}, 2, "kivpkg: --clock-mhz: ..."},
      {"negative clock", {"profile", package_, buffer_, "--clock-mhz", "-1"}, 2, "kivpkg: ..."},
      {"not-a-number clock", {"profile", package_, buffer_, "--clock-mhz", "nan"}, 2, "kivpkg: --clock-mhz: ..."},
      {"infinite clock", {"profile", package_, buffer_, "--clock-mhz", "inf"}, 2, "kivpkg: --clock-mhz: ..."},
      {"negative top", {"profile", package_, buffer_, "--clock-mhz", "1", "--top", "-1"}, 2, "kivpkg: ..."},
      {"no buffer", {"profile", package_, "--clock-mhz", "1"}, 2, "kivpkg: BUFFER is required..."},
      {"missing package", {"profile", missing, buffer_, "--clock-mhz", "1"}, 1, "kivpkg: " + missing + ": ..."},
      {"missing buffer", {"profile", package_, missing, "--clock-mhz", "1"}, 1,
       "kivpkg: " + missing + ": No such file or directory\n"},
      {"short buffer", {"profile", package_, short_buffer, "--clock-mhz", "1"}, 1,
       "kivpkg: " + short_buffer +
           ": profile buffer holds 24 bytes, the profile plans need 56\n"},
      {"counters going backwards", {"profile", package_, backwards, "--clock-mhz", "1"}, 1,
       "kivpkg: " + backwards + ": tile 0 counter 2 (20) is below counter 1 (30)\n"},
      {"trace samples without a clock", {"trace", package_, "--samples", buffer_, "-o", path("t.json")}, 2,
       "kivpkg: ..."},
      {"report samples without a clock", {"report", package_, "--samples", buffer_, "-o", path("r.html")}, 2,
       "kivpkg: ..."},
      {"trace of a short buffer", {"trace", package_, "--samples", short_buffer, "--clock-mhz", "1", "-o", path("t.json")},
       1, "kivpkg: " + short_buffer + ": profile buffer holds 24 bytes, the profile plans need 56\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramOutcome r = kivpkg(c.args);
    EXPECT_EQ(r.status, c.status);
    if (c.err.ends_with("...")) {
      // Takes the three dots off and compares what is left as a prefix.
      EXPECT_EQ(r.err.rfind(c.err.substr(0, c.err.size() - 3), 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    EXPECT_EQ(r.out, "");
    // No row may leave an output file behind, not even the one whose fault lies in the buffer
    // rather than in the command line.
    EXPECT_FALSE(fs::exists(path("t.json")));
    EXPECT_FALSE(fs::exists(path("r.html")));
  }
}

TEST_F(KivpkgProfile, TraceAndReportFromSamples) {
  const ProgramOutcome trace = kivpkg({"trace", package_, "--samples", buffer_, "--clock-mhz", "1", "-o", "-"});
  EXPECT_EQ(trace.status, 0);
  rapidjson::Document doc;
  doc.Parse(trace.out.c_str());
  ASSERT_FALSE(doc.HasParseError());
  std::size_t unfinished = 0, steps = 0;
  for (const auto& event : doc["traceEvents"].GetArray()) {
    // Steps only: activities carry their index among their step's.
    if (std::string(event["ph"].GetString()) != "X" || event["args"].HasMember("activity")) continue;
    ++steps;
    // Adds 1 for each step that carries the key, whatever its value.
    unfinished += event["args"].HasMember("unfinished");
  }
  // Tile 0 has 3 steps and tile 2 has 2. The unfinished one is odd, which appears as an event with
  // a duration although its end was never counted.
  EXPECT_EQ(steps, 5u);
  EXPECT_EQ(unfinished, 1u);
  EXPECT_EQ(doc["otherData"]["last_cycle"].GetUint64(), 4500u);

  const ProgramOutcome report = kivpkg({"report", package_, "--samples", buffer_, "--clock-mhz", "1", "-o", "-"});
  EXPECT_EQ(report.status, 0);
  // The page carries the measured run as data, and tells of tile 2 in the same words as profile
  // does.
  EXPECT_NE(report.out.find("\"run\":{"), std::string::npos);
  EXPECT_NE(report.out.find("tile 2 stopped in step 1"), std::string::npos);
}

// The keys docs/json.md promises, in the order they are written.
TEST_F(KivpkgProfile, JsonKeys) {
  // store "out" takes 4,000 cycles of its planned 1,800: an overrun for "worst".
  const std::string slow = write_buffer("slow.profile", {1000, 2500, 2600, 6600, 1100, 1200, kUnset});
  const ProgramOutcome r = kivpkg({"profile", "--json", package_, slow, "--clock-mhz", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Names and order are compared, not values. There is no warnings key in the list, because this
  // buffer gives cause for none.
  EXPECT_EQ(testing::json_keys(r.out),
            "{clock_hz,first_cycle,last_cycle,finished_tiles,"
            "step_kind_cycles:{Exchange,Compute,Synchronization,Idle},"
            "step_kind_cycles_capped:{Exchange,Compute,Synchronization,Idle},"
            "operations:[{operation,cycles,capped,steps}],"
            "tiles:[{physical_tile,planned_steps,finished,busy_cycles,"
            "steps:[{local_index,kind,operation,kernel,start_cycle,end_cycle,cycles}]}],"
            "planned:{operations:[{operation,planned,measured,ratio,steps,capped}],overruns,"
            "worst:[{physical_tile,local_index,operation,planned,measured}]}}");
}

}  // namespace
}  // namespace kiv_package

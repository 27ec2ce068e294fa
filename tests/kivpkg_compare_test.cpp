// kivpkg profile --baseline end to end: the built program compares runs of the report fixture
// (plans on tiles 0 and 2) written here; its exit status, standard error and output are checked.

#include <filesystem>
#include <sstream>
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

// KIV_BINARY_DIR has to be a string literal macro set by the build, since it is joined to
// "/kivpkg" by literal concatenation.
const std::string kKivpkg = KIV_BINARY_DIR "/kivpkg";
// Fills the place of a counter the run did not reach. Here it stands for the end of "odd", so tile
// 2 has a step that began and did not end.
constexpr std::uint64_t kUnset = kProfileCounterUnset;

// Tile 0 runs load_input, conv1 and store "out"; tile 2 waits, then stops in "odd".
std::vector<std::uint64_t> run(std::uint64_t load, std::uint64_t conv, std::uint64_t store, std::uint64_t wait) {
  // The counters are absolute times, one at the start of a tile and one at the end of each of its
  // steps, so each argument is added to what came before it. run(1500, 100, 1900, 100) gives 1000,
  // 2500, 2600, 4500 for tile 0 and 1100, 1200, unset for tile 2. These seven values of 8 bytes
  // are the 56 bytes that the messages about short buffers ask for.
  return {1000, 1000 + load, 1000 + load + conv, 1000 + load + conv + store, 1100, 1100 + wait, kUnset};
}

// Gives each test a fresh package and three profile buffers a side, written to the scratch folder
// before the test body runs. Tests that compare three runs a side take their command line from
// compare_args(); those that need other runs or packages spell it out. Either way kivpkg() runs
// the built program and returns what it printed and its exit status.
class KivpkgCompare : public testing::ScratchFolderTest {
 protected:
  // The base class sets up first because the writes below need its scratch folder.
  void SetUp() override {
    ScratchFolderTest::SetUp();
    package_ = write("fixture.kivpkg", testing::report_fixture_package());
    // The candidate's conv1 is about three times slower; load_input a little faster; the rest
    // within the runs' spread.
    before_ = {write_buffer("b1.profile", run(1500, 100, 1900, 100)),
               write_buffer("b2.profile", run(1510, 104, 1890, 100)),
               write_buffer("b3.profile", run(1490, 98, 1905, 100))};
    // Each side's figures are medians over its three runs, taken for each row by itself. conv1
    // goes from 100 (98 to 104) to 305 (300 to 310), and the span from 3500 (3493 to 3504) to 3605
    // (3600 to 3610). Changing one number here moves the expected text, the JSON figures and the
    // gate percentages in the tests below.
    after_ = {write_buffer("a1.profile", run(1400, 300, 1900, 100)),
              write_buffer("a2.profile", run(1405, 310, 1895, 100)),
              write_buffer("a3.profile", run(1395, 305, 1905, 100))};
  }
  // Writes the counters as the program reads them, 64-bit values with no header, and returns the
  // file's path. Tests pass lists of one or three counters to get a buffer that does not fit the
  // fixture's plans.
  std::string write_buffer(const std::string& name, const std::vector<std::uint64_t>& counters) {
    std::string bytes;
    for (std::uint64_t value : counters) {
      // Least significant byte first, whatever the byte order of the machine running the test:
      // 1000 is 0x3E8 and becomes E8 03 followed by six zero bytes.
      for (int b = 0; b < 8; ++b) bytes.push_back(static_cast<char>(value >> (8 * b)));
    }
    return write(name, bytes);
  }
  // kivpkg profile PACKAGE AFTER... --clock-mhz 1 --baseline BEFORE... EXTRA...
  std::vector<std::string> compare_args(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> args{"profile", package_};
    args.insert(args.end(), after_.begin(), after_.end());
    args.insert(args.end(), {"--clock-mhz", "1"});
    // The option is repeated before each path, while the candidate's runs are plain arguments
    // after the package.
    for (const std::string& path : before_) args.insert(args.end(), {"--baseline", path});
    // Extra arguments go last, so a test can add an option, or one more --baseline run to the
    // three already named.
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
  }
  // The input is what the program finds on standard input, empty unless a test passes some.
  ProgramOutcome kivpkg(const std::vector<std::string>& args, const std::string& input = "") {
    return testing::run_program(kKivpkg, args, dir_, input);
  }

  // These hold file paths, not contents. Index 0 of each list serves as the single run in tests
  // with one run a side: 1500, 100, 1900 before and 1400, 300, 1900 after.
  std::string package_;
  std::vector<std::string> before_, after_;
};

// Compares the whole output, so spacing, order and rounding all count. Operations are ordered by
// the size of their change whatever its sign, which puts conv1 (+205) before load_input (-100),
// while the step kinds keep a fixed order. Exchange adds up load_input and store in each run
// before the median is taken: 3400, 3400 and 3395 before, 3300 in each run after.
TEST_F(KivpkgCompare, TextForPeople) {
  const ProgramOutcome r = kivpkg(compare_args({"--top", "2"}));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "clock: 1 MHz\n"
            "baseline: 3 runs; candidate: 3 runs; figures are medians over the runs\n"
            "* beyond the noise: the sides' ranges (least to greatest run) do not overlap\n"
            "\n"
            "span: 3,500 cycles (3.50 ms) before, 3,605 cycles (3.60 ms) after: +105 cycles (+3.0%) *\n"
            "  runs from 3,493 to 3,504 cycles before, from 3,600 to 3,610 after\n"
            "\n"
            "top 2 operations by change (of 5 on both sides):\n"
            "          baseline         candidate            change   percent\n"
            "               100               305              +205   +205.0%  *  \"conv1\"\n"
            "             1,500             1,400              -100     -6.7%  *  \"load_input\"\n"
            "\n"
            "cycles by step kind (steps that ended, all tiles):\n"
            "          baseline         candidate            change   percent\n"
            "             3,400             3,300              -100     -2.9%  *  Exchange\n"
            "               100               305              +205   +205.0%  *  Compute\n"
            "               100               100                 0     +0.0%     Synchronization\n"
            "                 0                 0                 0         -     Idle\n"
            "\n"
            "top 2 tiles by change of busy cycles (of 2 on both sides):\n"
            "          baseline         candidate            change   percent\n"
            "             3,500             3,605              +105     +3.0%  *  tile 0\n"
            "               100               100                 0     +0.0%     tile 2\n"
            "\n"
            "only in the baseline: 0 operations\n"
            "\n"
            "only in the candidate: 0 operations\n");
}

TEST_F(KivpkgCompare, OperationsAndTilesOnOneSideOnly) {
  // The fixture is decoded, edited and encoded again, so the renamed package differs from the
  // original in just the edited fields.
  auto app = testing::read_bytes(testing::report_fixture_package());
  ASSERT_TRUE(app) << app.error();
  // Operations are matched between the sides by name, so the new name splits one operation into
  // one that is gone and one that is new. Index 1 is the step after load_input.
  app->profile_tiles[0].steps[1].operation = "conv2";  // a recompilation renamed conv1
  app->profile_tiles[1].physical_tile = 1;             // and moved tile 2's plan to tile 1
  // The profile plan and the tile image each carry the tile number, so both have to change for the
  // package to stay consistent.
  app->tiles[1].physical_tile = 1;
  const std::string renamed = write("renamed.kivpkg", package_bytes(*app).value());
  // The candidate's buffer is read with the renamed package's plans and the baseline's with those
  // of --baseline-package. The edits leave the number and order of the steps alone, so the same
  // buffers fit both packages.
  const ProgramOutcome r = kivpkg({"profile", renamed, after_[0], "--clock-mhz", "1", "--baseline", before_[0],
                                   "--baseline-package", package_});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("a side of one run shows no spread: no change is marked as beyond the noise\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("only in the baseline: 1 operation:\n"
                       "               100 cycles  \"conv1\"\n"
                       "  tile 2\n"
                       "\n"
                       "only in the candidate: 1 operation:\n"
                       "               300 cycles  \"conv2\"\n"
                       "  tile 1\n"),
            std::string::npos)
      << r.out;
  // Neither a marked row nor the line that explains the mark may appear when a side has one run.
  EXPECT_EQ(r.out.find("*"), std::string::npos) << r.out;
  // --top bounds these lists as well, and 0 is no bound.
  const ProgramOutcome all = kivpkg({"profile", renamed, after_[0], "--clock-mhz", "1", "--top", "0", "--baseline",
                                     before_[0], "--baseline-package", package_});
  EXPECT_EQ(all.status, 0) << all.err;
  // The output equals that of the run without --top, so the default bound does not cut these short
  // lists either.
  EXPECT_EQ(all.out, r.out);

  const ProgramOutcome json = kivpkg({"profile", "--json", renamed, after_[0], "--clock-mhz", "1", "--baseline",
                                      before_[0], "--baseline-package", package_});
  EXPECT_EQ(json.status, 0) << json.err;
  rapidjson::Document doc;
  // RapidJSON asserts on a missing member or a wrong type, so the parse result is checked before
  // any lookup.
  doc.Parse(json.out.c_str());
  ASSERT_FALSE(doc.HasParseError()) << json.out;
  bool saw_conv1 = false, saw_conv2 = false;
  for (const auto& operation : doc["operations"].GetArray()) {
    const std::string name = operation["name"].GetString();
    if (name == "conv1") {
      saw_conv1 = true;
      EXPECT_EQ(operation["baseline"]["median"].GetUint64(), 100u);
      // A side that lacks the operation is null, not zero, and so is the change, because there is
      // nothing to subtract from. A zero would read as an operation that ran and took no time.
      EXPECT_TRUE(operation["candidate"].IsNull());
      EXPECT_TRUE(operation["change_cycles"].IsNull());
    } else if (name == "conv2") {
      saw_conv2 = true;
      EXPECT_TRUE(operation["baseline"].IsNull());
      // With a single run the least, median and greatest figures are the same number, so max is
      // run a1's 300 cycles.
      EXPECT_EQ(operation["candidate"]["max"].GetUint64(), 300u);
    }
    EXPECT_FALSE(operation["beyond_noise"].GetBool()) << name;
  }
  // The loop above checks only the names it meets. Without these flags an empty or shortened list
  // would pass.
  EXPECT_TRUE(saw_conv1 && saw_conv2);
}

// A 20-digit median widens its column for every row of the table, heading included.
TEST_F(KivpkgCompare, TwentyDigitFiguresKeepTheColumnsAligned) {
  // 2^62 is 4611686018427387904, which takes 25 characters once its six commas are in. The sums in
  // run() still fit 64 bits.
  const std::string huge = write_buffer("huge.profile", run(std::uint64_t{1} << 62, 100, 1900, 100));
  const ProgramOutcome r = kivpkg({"profile", package_, after_[0], "--clock-mhz", "1", "--baseline", huge});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::size_t table = r.out.find("top 5 operations by change");
  // Stops here if the title is missing, since substr() throws when given npos.
  ASSERT_NE(table, std::string::npos) << r.out;
  std::istringstream lines(r.out.substr(table));
  std::string line;
  std::getline(lines, line);  // the table's title
  std::getline(lines, line);
  // Each name stands after the heading's columns, the noise mark's and their gaps.
  const std::size_t names_at = line.size() + std::string_view("  *  ").size();
  std::size_t rows = 0;
  // A blank line closes the table. A row without a quote gives npos, which differs from names_at
  // and fails as well.
  for (; std::getline(lines, line) && !line.empty(); ++rows) EXPECT_EQ(line.find('"'), names_at) << r.out;
  // Makes sure the loop above compared rows at all: the fixture has five operations.
  EXPECT_EQ(rows, 5u) << r.out;
  EXPECT_NE(r.out.find("4,611,686,018,427,387,904"), std::string::npos) << r.out;
}

// "1234567" as "1,234,567", as a person reads a figure.
std::string with_commas(const std::string& digits) {
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, this one included, are a multiple of
    // three. For "1234567" that is at index 1 (six left) and index 4 (three left). The test on i
    // keeps "123456" from starting with a comma.
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

// Twice a figure as the decimal a half-exact figure is written in: 3003 as "1501.5".
std::string halved_text(unsigned __int128 twice) {
  return std::to_string(static_cast<std::uint64_t>(twice / 2)) + (twice % 2 == 1 ? ".5" : "");
}

// The median of two runs is their mean exactly, a half kept, in the table and in the JSON; so is
// the change from it. Figures past 2^53 and pairs whose sum passes 2^64 keep every digit.
TEST_F(KivpkgCompare, EvenRunsKeepTheHalfOfTheirMedian) {
  using Wide = unsigned __int128;
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  // The expected results are derived from these inputs below. 1500 and 1503 have the median
  // 1501.5, so 1400 is a change of -101.5 and 1600 one of +98.5. With 1502 the median is 1501 and
  // the change -101.
  const struct {
    const char* name;
    std::uint64_t before_a, before_b, after;  // load_input's cycles in each run
  } cases[] = {
      {"a half", 1500, 1503, 1400},
      {"a whole mean", 1500, 1502, 1400},
      {"a half slower", 1500, 1503, 1600},
      {"past 2^64 summed", kMax - 5000, kMax - 5003, kMax - 5000},
  };
  // In the last case load_input ends near the top of the 64-bit range. The 5000 cycles taken off
  // leave room for the start at 1000 and for the 100 and 1900 cycles after it, so the counters do
  // not wrap.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string a = write_buffer("ha.profile", run(c.before_a, 100, 1900, 100));
    const std::string b = write_buffer("hb.profile", run(c.before_b, 100, 1900, 100));
    const std::string after = write_buffer("hc.profile", run(c.after, 100, 1900, 100));
    const std::vector<std::string> args{"profile", package_, after, "--clock-mhz", "1", "--baseline", a,
                                        "--baseline", b};
    // The first operand is widened before the addition; adding first would wrap in 64 bits in the
    // last case.
    const Wide twice_median = Wide{c.before_a} + c.before_b;
    const Wide twice_after = Wide{c.after} * 2;
    const bool faster = twice_after < twice_median;
    const std::string median = halved_text(twice_median);
    // The values are unsigned, so the smaller is taken from the larger and the sign is written
    // apart. This is the JSON form, with no plus sign. In the last case the doubled figures differ
    // by 3, so the change is 1.5.
    const std::string change =
        twice_after == twice_median
            ? "0"
            : (faster ? "-" : "") + halved_text(faster ? twice_median - twice_after : twice_after - twice_median);

    const ProgramOutcome text = kivpkg(args);
    EXPECT_EQ(text.status, 0) << text.err;
    std::istringstream lines(text.out);
    std::string line;
    bool found = false;
    while (std::getline(lines, line)) {
      // The name ends its row, so this finds the operation's line without relying on column
      // positions, which shift with the width of the figures.
      if (!line.ends_with("\"load_input\"")) continue;
      std::istringstream words(line);
      std::string before_word, after_word, change_word;
      words >> before_word >> after_word >> change_word;
      // Only the whole part takes commas, so it is cut at the point and the half is put back:
      // "1501.5" becomes "1,501.5".
      EXPECT_EQ(before_word, with_commas(median.substr(0, median.find('.'))) +
                                 (median.find('.') == std::string::npos ? "" : ".5"));
      EXPECT_EQ(after_word, with_commas(std::to_string(c.after)));
      const std::string change_digits = change.substr(change.starts_with('-') ? 1 : 0);
      // The table writes a plus before an increase, which the JSON form lacks, and no sign before
      // a zero.
      EXPECT_EQ(change_word, (change == "0" ? "" : faster ? "-" : "+") +
                                 with_commas(change_digits.substr(0, change_digits.find('.'))) +
                                 (change_digits.ends_with(".5") ? ".5" : ""));
      found = true;
    }
    // Without this a missing row would pass, because the comparisons sit inside the loop.
    EXPECT_TRUE(found) << text.out;

    const ProgramOutcome json = kivpkg([&] {
      std::vector<std::string> with_json = args;
      with_json.push_back("--json");
      return with_json;
    }());
    EXPECT_EQ(json.status, 0) << json.err;
    rapidjson::Document doc;
    doc.Parse(json.out.c_str());
    ASSERT_FALSE(doc.HasParseError()) << json.out;
    // The digits themselves: a parser's double would round the large ones.
    const std::size_t at = json.out.find("{\"name\":\"load_input\"");
    ASSERT_NE(at, std::string::npos) << json.out;
    const std::string load = json.out.substr(at, json.out.find("\"beyond_noise\"", at) - at);
    // The comma after the number is part of the search, so a median cut to 1501 does not pass for
    // 1501.5, nor the reverse.
    EXPECT_NE(load.find("\"baseline\":{\"median\":" + median + ","), std::string::npos) << load;
    EXPECT_NE(load.find("\"change_cycles\":" + change + ","), std::string::npos) << load;
  }
}

// Reads the same comparison as the text test through a parser. The indexes rely on the order
// written: operations and tiles by size of change, so conv1 is 0 and load_input 1, and kinds in
// their fixed order, so Compute is 1.
TEST_F(KivpkgCompare, JsonForScripts) {
  const ProgramOutcome r = kivpkg(compare_args({"--json"}));
  EXPECT_EQ(r.status, 0) << r.err;
  rapidjson::Document doc;
  doc.Parse(r.out.c_str());
  ASSERT_FALSE(doc.HasParseError()) << r.out;
  EXPECT_EQ(doc["baseline_runs"].GetUint(), 3u);
  EXPECT_EQ(doc["candidate_runs"].GetUint(), 3u);
  const auto& span = doc["span"];
  EXPECT_EQ(span["baseline"]["median"].GetUint64(), 3500u);
  EXPECT_EQ(span["baseline"]["min"].GetUint64(), 3493u);
  EXPECT_EQ(span["baseline"]["max"].GetUint64(), 3504u);
  EXPECT_EQ(span["candidate"]["median"].GetUint64(), 3605u);
  // An odd number of runs has a whole median, so the change is an integer here. GetInt64 would not
  // accept a change that ends in a half.
  EXPECT_EQ(span["change_cycles"].GetInt64(), 105);
  EXPECT_TRUE(span["beyond_noise"].GetBool());
  const auto& conv = doc["operations"][0];
  EXPECT_STREQ(conv["name"].GetString(), "conv1");
  EXPECT_EQ(conv["change_cycles"].GetInt64(), 205);
  const auto& load = doc["operations"][1];
  EXPECT_STREQ(load["name"].GetString(), "load_input");
  EXPECT_EQ(load["change_cycles"].GetInt64(), -100);
  EXPECT_TRUE(load["beyond_noise"].GetBool());
  ASSERT_EQ(doc["kinds"].Size(), 4u);
  EXPECT_STREQ(doc["kinds"][1]["name"].GetString(), "Compute");
  const auto& tile = doc["tiles"][0];
  EXPECT_EQ(tile["physical_tile"].GetUint(), 0u);
  EXPECT_EQ(tile["change_cycles"].GetInt64(), 105);
}

// The report's "Compared with baseline" section: its data only with --baseline, which needs
// --samples (the candidate run).
TEST_F(KivpkgCompare, ReportSection) {
  // "-o -" sends the page to standard output, where its embedded data can be searched.
  std::vector<std::string> args{"report", package_, "--samples", after_[0], "--clock-mhz", "1", "-o", "-"};
  const ProgramOutcome plain = kivpkg(args);
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out.find("\"comparison\":{"), std::string::npos);
  for (const std::string& path : before_) args.insert(args.end(), {"--baseline", path});
  const ProgramOutcome r = kivpkg(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"comparison\":{\"baselineRuns\":3,\"candidateRuns\":1,"), std::string::npos);
  // The last three fields are the percentage, the ratio 300 / 100 and the noise mark. The mark is
  // false although 300 lies outside the baseline's 98 to 104, because the candidate side has one
  // run.
  EXPECT_NE(r.out.find("[\"conv1\",100,300,\"+200\",\"+200.0%\",3.0,false]"), std::string::npos);
  // Tiles are written as columns, so position 1 in each list is tile 2. Tile 0 has 3600 here, run
  // a1's own figure, not the 3605 that is the median of three.
  EXPECT_NE(r.out.find("\"tile\":[0,2],\"baseline\":[3500,100],\"candidate\":[3600,100]"), std::string::npos);

  const ProgramOutcome no_samples =
      kivpkg({"report", package_, "--baseline", before_[0], "--clock-mhz", "1", "-o", path("r.html")});
  // Status 2 is a wrong command line; status 1, below, is a right one whose input does not fit.
  EXPECT_EQ(no_samples.status, 2);
  const ProgramOutcome other = kivpkg({"report", package_, "--samples", after_[0], "--clock-mhz", "1", "--baseline",
                                       write_buffer("short.profile", {1}), "-o", path("r.html")});
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "kivpkg: " + path("short.profile") + ": profile buffer holds 8 bytes, the profile plans need 56\n");
  // Both failing commands above name this file, so neither may leave a page behind.
  EXPECT_FALSE(std::filesystem::exists(path("r.html")));
}

// With --baseline, --samples is given once per run as profile takes its BUFFERs: the comparison
// uses every run on both sides, the "Profile run" section the first. Several without a baseline
// are a usage error, as for profile.
TEST_F(KivpkgCompare, ReportTakesSamplesOncePerRun) {
  std::vector<std::string> args{"report", package_};
  // The loop variable hides the function run() inside the loop. The calls to run() further down
  // stand outside such loops.
  for (const std::string& run : after_) args.insert(args.end(), {"--samples", run});
  args.insert(args.end(), {"--clock-mhz", "1", "-o", "-"});
  for (const std::string& run : before_) args.insert(args.end(), {"--baseline", run});
  const ProgramOutcome r = kivpkg(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\"comparison\":{\"baselineRuns\":3,\"candidateRuns\":3,"), std::string::npos);
  // conv1 took 100, 104 and 98 before, 300, 310 and 305 after: apart, so beyond the noise.
  EXPECT_NE(r.out.find("[\"conv1\",100,305,\"+205\",\"+205.0%\",3.05,true]"), std::string::npos) << r.out;
  // The first run's own counters: from 1000 to 1000 + 1400 + 300 + 1900.
  EXPECT_NE(r.out.find("\"run\":{\"clockHz\":1000000.0,\"firstCycle\":1000,\"lastCycle\":4600,"),
            std::string::npos);

  // Two runs after: load_input 1400 and 1405, a median of 1402.5 against 1500.
  std::vector<std::string> two{"report", package_, "--samples", after_[0], "--samples", after_[1], "--clock-mhz", "1",
                               "-o", "-"};
  for (const std::string& run : before_) two.insert(two.end(), {"--baseline", run});
  const ProgramOutcome even = kivpkg(two);
  EXPECT_EQ(even.status, 0) << even.err;
  EXPECT_NE(even.out.find("[\"load_input\",1500,1402.5,\"-97.5\",\"-6.5%\","), std::string::npos) << even.out;
  // A half past what the page's numbers hold exactly travels as its digits.
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  const ProgramOutcome huge = kivpkg({"report", package_, "--samples", after_[0], "--clock-mhz", "1", "-o", "-",
                                      "--baseline", write_buffer("h1.profile", run(kMax - 5000, 100, 1900, 100)),
                                      "--baseline", write_buffer("h2.profile", run(kMax - 5003, 100, 1900, 100))});
  EXPECT_EQ(huge.status, 0) << huge.err;
  // One operand is widened before the sum, as the two together pass 2^64. The result is
  // 18446744073709546613.5, which the page holds in quotes while 1400 stays a plain number.
  const std::string huge_median = halved_text(static_cast<unsigned __int128>(kMax - 5000) + (kMax - 5003));
  EXPECT_NE(huge.out.find("[\"load_input\",\"" + huge_median + "\",1400,"), std::string::npos) << huge.out;

  const ProgramOutcome alone = kivpkg({"report", package_, "--samples", after_[0], "--samples", after_[1],
                                       "--clock-mhz", "1", "-o", path("r.html")});
  EXPECT_EQ(alone.status, 2);
  // rfind() with position 0 can match only at the start, so this checks how the message begins and
  // lets more text follow it.
  EXPECT_EQ(alone.err.rfind("kivpkg: several --samples are compared with a baseline: add --baseline BUFFER\n", 0), 0u)
      << alone.err;
  // Every run is an input: -o never replaces one.
  const ProgramOutcome over = kivpkg({"report", package_, "--samples", after_[0], "--samples", after_[1],
                                      "--clock-mhz", "1", "--baseline", before_[0], "-o", after_[1]});
  EXPECT_EQ(over.status, 2);
  EXPECT_EQ(over.err.rfind("kivpkg: -o names " + after_[1] + ", which the command reads; write elsewhere\n", 0), 0u)
      << over.err;
  EXPECT_FALSE(std::filesystem::exists(path("r.html")));
}

// Status 0 means the comparison was made and no gate closed, 1 that the gate closed or an input
// could not be used, and 2 that the command line was wrong. At 2% the span's +3.0% and conv1's
// +205.0% both exceed the gate, at 10% only conv1 does, and at 250% nothing does.
TEST_F(KivpkgCompare, ExitStatus) {
  const std::string other_plans = write_buffer("short.profile", {1, 2, 3});
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;  // the whole of standard error, or its start when it ends in "..."
  } cases[] = {
      {"slower than allowed", compare_args({"--fail-above", "2"}), 1,
       "kivpkg: --fail-above: slower than the baseline by more than 2% beyond the noise: the span (+3.0%), "
       "operation \"conv1\" (+205.0%)\n"},
      {"only conv1 past the gate", compare_args({"--fail-above", "10"}), 1,
       "kivpkg: --fail-above: slower than the baseline by more than 10% beyond the noise: operation \"conv1\" "
       "(+205.0%)\n"},
      {"within the gate", compare_args({"--fail-above", "250"}), 0, ""},
      // Nothing is beyond the noise with one run on a side, so the change itself is judged.
      {"one run a side: the change itself",
       {"profile", package_, after_[0], "--clock-mhz", "1", "--baseline", before_[0], "--fail-above", "10"}, 1,
       "kivpkg: --fail-above: slower than the baseline by more than 10%: operation \"conv1\" (+200.0%)\n"},
      {"one run on one side: the change itself",
       {"profile", package_, after_[0], after_[1], "--clock-mhz", "1", "--baseline", before_[0], "--fail-above",
        "250"}, 0, ""},
      {"several buffers need a baseline", {"profile", package_, after_[0], after_[1], "--clock-mhz", "1"}, 2,
       "kivpkg: several BUFFERs are compared with a baseline: add --baseline BUFFER..."},
      {"a baseline package needs a baseline",
       {"profile", package_, after_[0], "--clock-mhz", "1", "--baseline-package", package_}, 2, "kivpkg: ..."},
      {"a gate needs a baseline", {"profile", package_, after_[0], "--clock-mhz", "1", "--fail-above", "5"}, 2,
       "kivpkg: ..."},
      {"a negative gate", compare_args({"--fail-above", "-1"}), 2, "kivpkg: ..."},
      {"a gate that is not a number", compare_args({"--fail-above", "nan"}), 2, "kivpkg: ..."},
      {"standard input twice",
       {"profile", package_, "-", "--clock-mhz", "1", "--baseline", "-"}, 2,
       "kivpkg: - (standard input) is named twice; it can be read only once..."},
      {"a baseline run of other plans", compare_args({"--baseline", other_plans}), 1,
       "kivpkg: " + other_plans + ": profile buffer holds 24 bytes, the profile plans need 56\n"},
      {"a missing baseline package",
       compare_args({"--baseline-package", path("missing.kivpkg")}), 1, "kivpkg: " + path("missing.kivpkg") + ": ..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramOutcome r = kivpkg(c.args);
    EXPECT_EQ(r.status, c.status);
    // The dots are a marker in this table and not part of the message, so they are cut off before
    // the comparison. "kivpkg: ..." asks just for the program's prefix.
    if (c.err.ends_with("...")) {
      EXPECT_EQ(r.err.rfind(c.err.substr(0, c.err.size() - 3), 0), 0u) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    // A gate that closes still shows the comparison it judged.
    EXPECT_EQ(r.out.empty(), c.status != 0 && c.err.find("--fail-above: slower") == std::string::npos) << r.out;
  }
}

// The keys docs/json.md promises, in the order they are written.
TEST_F(KivpkgCompare, JsonKeys) {
  const ProgramOutcome r = kivpkg(compare_args({"--json"}));
  EXPECT_EQ(r.status, 0) << r.err;
  // Both sides have the same keys wherever a comparison appears, so they are spelled once.
  const std::string sides = "baseline:{median,min,max,capped},candidate:{median,min,max,capped}";
  // The whole key outline is compared, so adding, dropping or moving a key fails here. There is no
  // gate key because the command has no --fail-above.
  EXPECT_EQ(testing::json_keys(r.out),
            "{clock_hz,baseline_runs,candidate_runs,"
            "span:{" + sides + ",change_cycles,ratio,beyond_noise},"
            "operations:[{name," + sides + ",change_cycles,ratio,beyond_noise}],"
            "kinds:[{name," + sides + ",change_cycles,ratio,beyond_noise}],"
            "tiles:[{physical_tile," + sides + ",change_cycles,ratio,beyond_noise}]}");
}

// A gate says which way it judged: by the noise with runs to spare, by the change itself with one
// run on a side.
TEST_F(KivpkgCompare, GateSaysHowItJudged) {
  const std::string line = "one run on a side: the gate judges the change itself, not the noise\n";
  // The gate of 250% lies above conv1's +200.0%, so it stays open. The line on how it judged must
  // therefore appear without a failure.
  const std::vector<std::string> single{"profile", package_, after_[0], "--clock-mhz", "1", "--baseline", before_[0],
                                        "--fail-above", "250"};
  const ProgramOutcome one = kivpkg(single);
  EXPECT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.out.find("no change is marked as beyond the noise\n" + line), std::string::npos) << one.out;
  const ProgramOutcome three = kivpkg(compare_args({"--fail-above", "250"}));
  EXPECT_EQ(three.status, 0) << three.err;
  EXPECT_EQ(three.out.find(line), std::string::npos) << three.out;
  // Without a gate, neither says anything of one.
  EXPECT_EQ(kivpkg({"profile", package_, after_[0], "--clock-mhz", "1", "--baseline", before_[0]}).out.find(line),
            std::string::npos);

  std::vector<std::string> single_json = single;
  single_json.push_back("--json");
  const ProgramOutcome one_json = kivpkg(single_json);
  // The search takes in the neighbouring key, so it fixes the place of gate as well as its value.
  EXPECT_NE(one_json.out.find(R"("candidate_runs":1,"gate":"change",)"), std::string::npos) << one_json.out;
  const ProgramOutcome three_json = kivpkg(compare_args({"--fail-above", "250", "--json"}));
  EXPECT_NE(three_json.out.find(R"("candidate_runs":3,"gate":"noise",)"), std::string::npos) << three_json.out;
  EXPECT_EQ(kivpkg(compare_args({"--json"})).out.find(R"("gate")"), std::string::npos);
}

}  // namespace
}  // namespace kiv_package

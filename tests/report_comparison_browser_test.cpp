// The "Compared with baseline" section in a real browser: the operations with bars before and
// after on one scale, and the tile grid on a diverging scale centred on no change.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_package/compare_profiles.hpp"
#include "kiv_package/profile_report.hpp"
#include "kivpkg/render/report_html.hpp"
#include "support/browser_page.hpp"
#include "support/report_fixture.hpp"

namespace kiv_package {
namespace {

namespace fs = std::filesystem;
using testing::element;

// The fixture's plans: tile 0 load_input, conv1, store; tile 2 wait, odd. Three baseline runs a
// little apart: tile 0 busy 3,480 to 3,520 (median 3,500), store 1,900 and load_input 1,500 at
// the median; tile 2 busy 200.
const std::vector<std::vector<std::uint64_t>> kBaseline = {
    {1000, 2500, 2600, 4500, 1100, 1200, 1300},
    {1000, 2510, 2610, 4520, 1100, 1200, 1300},
    {1000, 2490, 2590, 4480, 1100, 1200, 1300},
};
// store takes 2,400 (tile 0 busy 4,000, +14.3%); tile 2 takes half as long (100, -50.0%).
const std::vector<std::uint64_t> kSlowerAndFaster = {1000, 2500, 2600, 5000, 1100, 1150, 1200};
// A second run of it whose store takes one cycle more: over the two, a median of 2,400.5.
const std::vector<std::uint64_t> kOneCycleMore = {1000, 2500, 2600, 5001, 1100, 1150, 1200};

// The cell of `attribute`="tile" and its attributes, from its <rect to its closing '>'.
std::string cell(const std::string& dom, const std::string& attribute, std::uint32_t tile) {
  const std::size_t at = dom.find(attribute + "=\"" + std::to_string(tile) + "\"");
  if (at == std::string::npos) return {};
  const std::size_t start = dom.rfind("<rect", at);
  return dom.substr(start, dom.find('>', at) - start);
}

// The table row holding `name` as a cell's whole text.
std::string row_of(const std::string& table, const std::string& name) {
  const std::size_t at = table.find(">" + name + "<");
  if (at == std::string::npos) return {};
  const std::size_t start = table.rfind("<tr", at);
  return table.substr(start, table.find("</tr>", at) - start);
}

class ReportComparisonInBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    browser_ = testing::find_browser();
    if (browser_.empty()) return;
    std::string pattern = (fs::temp_directory_path() / "kiv_report_comparison_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto app = testing::read_bytes(testing::report_fixture_package());
    ASSERT_TRUE(app.has_value()) << app.error().debug();
    app_ = std::move(*app);
    changed_dom_ = draw("changed.html", kBaseline, {kSlowerAndFaster});
    unchanged_dom_ = draw("unchanged.html", {kBaseline[0]}, {kBaseline[0]});
    two_runs_dom_ = draw("two_runs.html", kBaseline, {kSlowerAndFaster, kOneCycleMore});
  }
  // The page of the candidate's runs against the baseline's; the "Profile run" section of the
  // first candidate run.
  static std::string draw(const std::string& name, const std::vector<std::vector<std::uint64_t>>& baseline,
                          const std::vector<std::vector<std::uint64_t>>& candidate) {
    const auto read = [](const std::vector<std::uint64_t>& counters) {
      auto run = profile_report(app_, testing::profile_counters(counters), Clock::hertz(1e9));
      EXPECT_TRUE(run.has_value()) << run.error().debug();
      return std::move(*run);
    };
    std::vector<ProfileReport> before;
    for (const auto& counters : baseline) before.push_back(read(counters));
    std::vector<ProfileReport> after;
    for (const auto& counters : candidate) after.push_back(read(counters));
    const auto comparison = compare_profiles({app_, before}, {app_, after});
    EXPECT_TRUE(comparison.has_value()) << comparison.error().debug();
    std::ostringstream html;
    kivpkg::write_report_html(app_, "fixture", html, &after.front(), {}, &*comparison);
    const fs::path page = dir_ / name;
    std::ofstream(page, std::ios::binary) << html.str();
    return testing::page_dom(browser_, page);
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    if (browser_.empty()) GTEST_SKIP() << "no Chromium or Chrome found; install Debian's chromium";
    for (const std::string* dom : {&changed_dom_, &unchanged_dom_, &two_runs_dom_}) {
      const std::string tag = testing::html_tag(*dom);
      ASSERT_NE(tag.find("data-ready=\"true\""), std::string::npos) << tag;
      ASSERT_EQ(tag.find("data-errors"), std::string::npos) << tag;
    }
  }

  static inline std::string browser_;
  static inline fs::path dir_;
  static inline Application app_;
  static inline std::string changed_dom_;
  static inline std::string unchanged_dom_;
  static inline std::string two_runs_dom_;
};

// Every operation is a row; its bars share one scale, the greatest median (store's 2,400 after)
// full width at 160 pixels.
TEST_F(ReportComparisonInBrowser, OperationsWithBarsBeforeAndAfter) {
  const std::string section = element(changed_dom_, "comparison", "</section>");
  ASSERT_FALSE(section.empty());
  EXPECT_EQ(section.substr(0, section.find('>')).find("hidden"), std::string::npos);
  const std::string table = element(section, "comparison-operations", "</table>");
  const struct {
    std::string operation;
    std::string before, after;  // the bars' widths
  } rows[] = {
      {"store \"out\"\n", "127px", "160px"},
      {"load_input", "100px", "100px"},
      {"conv1", "7px", "7px"},
      {"wait", "7px", "3px"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.operation);
    const std::string row = row_of(table, r.operation);
    ASSERT_FALSE(row.empty()) << table;
    EXPECT_NE(row.find("class=\"bar bar-before\" style=\"width:" + r.before + "\""), std::string::npos) << row;
    EXPECT_NE(row.find("class=\"bar bar-after\" style=\"width:" + r.after + "\""), std::string::npos) << row;
  }
  EXPECT_NE(row_of(table, "store \"out\"\n").find(">+500<"), std::string::npos) << table;
}

// Tile 2, the greatest change (-50%), takes the faster end's colour; tile 0 (+14.3%) a pale red.
TEST_F(ReportComparisonInBrowser, TilesOnADivergingScaleWithBothEnds) {
  const std::string section = element(changed_dom_, "comparison", "</section>");
  const std::string legend = element(section, "comparison-legend", "</div>");
  EXPECT_NE(legend.find(">\u221250.0% (faster)<"), std::string::npos) << legend;
  EXPECT_NE(legend.find(">+50.0% (slower)<"), std::string::npos) << legend;
  EXPECT_NE(cell(section, "data-compare-tile", 2).find("fill=\"rgb(33,102,172)\""), std::string::npos)
      << cell(section, "data-compare-tile", 2);
  const std::string slower = cell(section, "data-compare-tile", 0);
  unsigned red = 0, green = 0, blue = 0;
  ASSERT_EQ(std::sscanf(slower.substr(slower.find("fill=\"rgb(")).c_str(), "fill=\"rgb(%u,%u,%u)", &red, &green, &blue), 3)
      << slower;
  EXPECT_GT(red, blue) << slower;
  EXPECT_LT(red, 247u) << slower;  // not the middle's pale grey
}

// When no tile changed the scale has no ends: no "+0.0%" at both, the cells in the middle colour.
TEST_F(ReportComparisonInBrowser, NoChangeReadsAsNoChange) {
  const std::string section = element(unchanged_dom_, "comparison", "</section>");
  const std::string legend = element(section, "comparison-legend", "</div>");
  EXPECT_EQ(legend.find("0.0%"), std::string::npos) << legend;
  EXPECT_NE(legend.find("no change: every tile on both sides as busy as in the baseline"), std::string::npos)
      << legend;
  for (const std::uint32_t tile : {0u, 2u}) {
    EXPECT_NE(cell(section, "data-compare-tile", tile).find("fill=\"rgb(247,247,247)\""), std::string::npos)
        << cell(section, "data-compare-tile", tile);
  }
}

// Two runs after: the comparison's figures are their medians, a half kept (store 2,400.5); the
// "Profile run" section shows the first run (its last counter 5,000, not 5,001) and says so. With
// one run it says nothing of the kind.
TEST_F(ReportComparisonInBrowser, SeveralRunsComparedAndTheFirstShown) {
  const std::string comparison = element(two_runs_dom_, "comparison", "</section>");
  EXPECT_NE(comparison.find("3 baseline, 2 candidate"), std::string::npos) << comparison;
  const std::string store = row_of(element(comparison, "comparison-operations", "</table>"), "store \"out\"\n");
  EXPECT_NE(store.find(">2,400.5<"), std::string::npos) << store;
  EXPECT_NE(store.find(">+500.5<"), std::string::npos) << store;

  const std::string run = element(two_runs_dom_, "profile-run", "</section>");
  ASSERT_FALSE(run.empty());
  EXPECT_NE(run.find("<td>Run shown</td><td>the first of 2 (--samples); \u201cCompared with baseline\u201d uses all "
                     "2</td>"),
            std::string::npos)
      << run;
  EXPECT_NE(run.find("cycles 1,000 to 5,000:"), std::string::npos) << run;
  EXPECT_EQ(element(changed_dom_, "profile-run", "</section>").find("Run shown"), std::string::npos);
}

}  // namespace
}  // namespace kiv_package

// The report of a fixture package in a real browser: headless Chromium runs the page's script,
// dumps the resulting DOM and takes a screenshot into the build folder.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_package/profile_report.hpp"
#include "kivpkg/render/report_html.hpp"
#include "support/browser_page.hpp"
#include "support/report_fixture.hpp"
#include "support/run_program.hpp"

namespace kiv_package {
namespace {

namespace fs = std::filesystem;
using testing::count;
using testing::element;
using testing::html_escaped;

const fs::path kBuildDir = KIV_BINARY_DIR;

// One browser run serves every test: it opens the page at tile 2's memory map, dumps the DOM
// after the script ran and takes the screenshot, so the suite costs one browser start.
class ReportInBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    browser_ = testing::find_browser();
    if (browser_.empty()) return;
    std::string pattern = (fs::temp_directory_path() / "kiv_report_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto app = testing::read_bytes(testing::report_fixture_package());
    ASSERT_TRUE(app.has_value()) << app.error().debug();
    app_ = std::move(*app);
    // Symbols for the map's ticks, one named to break the page; two in tile 2's one segment,
    // 0x80000 to 0x81000, and one in no segment of tile 2, which covers nothing there.
    app_.debug_symbols = {{"kernel_entry", 0x80100}, {"<i>sym</i>", 0x80800}, {"elsewhere", 0x4c100}};
    // A run: tile 0 finished, tile 2 stopped in its step 1.
    const fs::path page = write_page("report.html", {1000, 2500, 2600, 4500, 1100, 1200, ~0ull});
    dom_ = testing::run_browser(browser_, dir_ / "profile",
                       {"--virtual-time-budget=3000", "--hide-scrollbars", "--window-size=1280,2400",
                        "--dump-dom", "--screenshot=" + screenshot().string()},
                       "file://" + page.string() + "#tile=2");
    // A run of figures past JavaScript's exact numbers: busy 2^63 and 2^63 + 1, both Exchange.
    constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
    const fs::path huge = write_page("huge.html", {0, kHalf, kHalf, kHalf, 0, 0, kHalf + 1});
    huge_dom_ = testing::page_dom(browser_, huge);
    // Every tile reserving the same (as in the bundled example), and a run in which tile 2
    // never started.
    const Application kept = app_;
    for (TileImage& tile : app_.tiles) tile.segments = kept.tiles.front().segments;
    const fs::path even = write_page("even.html", {1000, 2500, 2600, 4500, ~0ull, ~0ull, ~0ull});
    app_ = kept;
    even_dom_ = testing::page_dom(browser_, even);
  }
  static fs::path write_page(const std::string& name, const std::vector<std::uint64_t>& counters) {
    auto run = profile_report(app_, testing::profile_counters(counters), Clock::hertz(1e9));
    EXPECT_TRUE(run.has_value()) << run.error().debug();
    const fs::path page = dir_ / name;
    std::ofstream out(page, std::ios::binary);
    kivpkg::write_report_html(app_, "fixture <b>.kivpkg", out, run ? &*run : nullptr);
    return page;
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    if (browser_.empty()) GTEST_SKIP() << "no Chromium or Chrome found; install Debian's chromium";
    ASSERT_FALSE(dom_.empty()) << "the browser wrote no DOM";
  }
  // In the suite's own folder: ctest runs each test in a process of its own, and every one of
  // them takes the screenshot.
  static fs::path screenshot() { return dir_ / "report.png"; }

  static inline std::string browser_;
  static inline fs::path dir_;
  static inline Application app_;
  static inline std::string dom_;
  static inline std::string huge_dom_;
  static inline std::string even_dom_;
};

TEST_F(ReportInBrowser, ScriptRunsCleanlyAndDrawsEveryTileAndBinding) {
  const std::string& page = dom_;
  const std::string html_tag = testing::html_tag(page);
  EXPECT_NE(html_tag.find("data-ready=\"true\""), std::string::npos) << html_tag;
  EXPECT_EQ(html_tag.find("data-errors"), std::string::npos) << html_tag;
  EXPECT_EQ(html_tag.find("data-pwned"), std::string::npos) << html_tag;

  // Exactly one cell per tile image, carrying its number.
  EXPECT_EQ(count(page, "data-tile="), app_.tiles.size());
  for (const TileImage& tile : app_.tiles) {
    EXPECT_EQ(count(page, "data-tile=\"" + std::to_string(tile.physical_tile) + "\""), 1u)
        << tile.physical_tile;
  }

  // Every binding is a row of the bindings table, its name shown as text.
  const std::string table = element(page, "bindings-list", "</table>");
  std::size_t bindings = 0;
  for (const auto* list : {&app_.inputs, &app_.outputs, &app_.weights}) {
    for (const Binding& binding : *list) {
      ++bindings;
      EXPECT_NE(table.find(">" + html_escaped(binding.name) + "<"), std::string::npos) << binding.name;
    }
  }
  EXPECT_EQ(count(table, "class=\"binding-row\""), bindings);
  // The package's texts never became elements.
  EXPECT_EQ(page.find("<img"), std::string::npos);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
}

TEST_F(ReportInBrowser, MemoryMapOfAChosenTile) {
  const std::string map = element(dom_, "map-body", "</section>");
  ASSERT_FALSE(map.empty());
  EXPECT_NE(map.find("Tile 2:"), std::string::npos) << map;
  // Tile 2 holds a segment, a slice of the output with the script-like name, its own region and
  // the region of every tile (outside the window, so listed only).
  EXPECT_NE(map.find(html_escaped("<b>bold</b>")), std::string::npos);
  EXPECT_NE(map.find(html_escaped(testing::kScriptName)), std::string::npos);
  EXPECT_NE(map.find("mmio"), std::string::npos);
  EXPECT_NE(map.find("outside the tile memory window"), std::string::npos);
  EXPECT_EQ(map.find("image"), std::string::npos);  // the input has no slice on tile 2
}

TEST_F(ReportInBrowser, MapShowsSymbolTicksAndListsItemsInAddressOrder) {
  const std::string map = element(dom_, "map-body", "</svg>");
  EXPECT_EQ(count(map, "data-symbol="), 2u);
  EXPECT_EQ(map.find("elsewhere"), std::string::npos);
  EXPECT_NE(map.find(">kernel_entry<"), std::string::npos);
  EXPECT_NE(map.find(html_escaped("<i>sym</i>")), std::string::npos);
  EXPECT_EQ(dom_.find("<i>"), std::string::npos);

  // The first address of every row (its start) never goes down.
  const std::string table = element(dom_, "map-table", "</table>");
  std::vector<std::uint64_t> starts;
  for (std::size_t row = table.find("<tr", table.find("</tr>")); row != std::string::npos;
       row = table.find("<tr", row + 1)) {
    const std::size_t hex = table.find(">0x", row);
    if (hex == std::string::npos) break;
    starts.push_back(std::stoull(table.substr(hex + 3, 16), nullptr, 16));
  }
  EXPECT_GE(starts.size(), 3u);
  EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end())) << table;
}

TEST_F(ReportInBrowser, HeatmapScaleRunsFromTheLeastToTheGreatestUse) {
  const std::string legend = element(dom_, "heatmap-legend", "</div>");
  EXPECT_NE(legend.find("least to greatest in this package"), std::string::npos) << legend;
  EXPECT_NE(legend.find("ramp-low"), std::string::npos);
  EXPECT_EQ(legend.find(">0%<"), std::string::npos) << legend;
}

TEST_F(ReportInBrowser, HeatmapOfTilesThatAllReserveTheSameUsesTheWholeWindow) {
  const std::string legend = element(even_dom_, "heatmap-legend", "</div>");
  EXPECT_NE(legend.find("class=\"ramp-low\">0%<"), std::string::npos) << legend;
  EXPECT_NE(legend.find("100% of the window reserved"), std::string::npos) << legend;
  EXPECT_NE(legend.find("every tile that reserves memory reserves the same"), std::string::npos) << legend;
  // The cells are not painted in the scale's top colour, which would read as full.
  const std::string cells = element(even_dom_, "heatmap-body", "</svg>");
  EXPECT_EQ(cells.find("rgb(253,231,37)"), std::string::npos) << cells;
}

TEST_F(ReportInBrowser, ProfileRunSection) {
  const std::string run = element(dom_, "profile-run", "</section>");
  ASSERT_FALSE(run.empty());
  EXPECT_EQ(run.substr(0, run.find('>')).find("hidden"), std::string::npos);
  EXPECT_EQ(count(run, "data-run-tile="), app_.profile_tiles.size());
  EXPECT_EQ(count(run, "data-unfinished=\"true\""), 1u);
  EXPECT_NE(run.find("1 of 2"), std::string::npos);
  EXPECT_NE(run.find("tile 2 stopped in step 1 (Exchange, operation \"odd\""), std::string::npos) << run;
  // The operations table, most cycles first: store (1900), load_input (1500), with the time at
  // the run's 1 GHz and a share that says of what.
  const std::string ops = element(run, "run-operations", "</table>");
  EXPECT_LT(ops.find("load_input"), std::string::npos);
  EXPECT_LT(ops.find("store"), ops.find("load_input"));
  EXPECT_NE(ops.find(">1.90 \u00b5s<"), std::string::npos) << ops;
  EXPECT_NE(ops.find("Share of measured cycles"), std::string::npos) << ops;
  EXPECT_EQ(ops.find(">Share<"), std::string::npos) << ops;
  // Step kinds in cycles and time: Exchange 1500 + 1900 cycles.
  const std::string kinds = element(run, "run-kinds", "</table>");
  EXPECT_NE(kinds.find(">3,400 cycles<"), std::string::npos) << kinds;
  EXPECT_NE(kinds.find(">3.40 \u00b5s<"), std::string::npos) << kinds;
}

// The tile that did not finish has a colour and legend entry of its own, off the busy scale,
// which runs over the tiles that finished and names its range.
TEST_F(ReportInBrowser, ProfileRunMarksTilesThatDidNotFinish) {
  const std::string run = element(dom_, "profile-run", "</section>");
  const std::string legend = element(run, "run-legend", "</div>");
  EXPECT_NE(legend.find("did not finish (1)"), std::string::npos) << legend;
  EXPECT_NE(legend.find("the tiles that finished"), std::string::npos) << legend;
  EXPECT_EQ(legend.find("never started"), std::string::npos) << legend;
  const std::size_t cell = run.find("data-run-tile=\"2\"");
  ASSERT_NE(cell, std::string::npos);
  const std::string rect = run.substr(run.rfind("<rect", cell), run.find('>', cell) - run.rfind("<rect", cell));
  EXPECT_NE(rect.find("fill=\"#d62839\""), std::string::npos) << rect;

  const std::string even = element(even_dom_, "profile-run", "</section>");
  EXPECT_EQ(count(even, "data-never-started=\"true\""), 1u);
  EXPECT_EQ(count(even, "data-unfinished=\"true\""), 0u);
  EXPECT_NE(element(even, "run-legend", "</div>").find("never started (1)"), std::string::npos) << even;
}

// The slowest tiles, as kivpkg profile lists them: tile 0 busy 3,500 cycles, tile 2 100.
TEST_F(ReportInBrowser, ProfileRunListsTheSlowestTiles) {
  const std::string table = element(dom_, "run-slowest", "</table>");
  ASSERT_FALSE(table.empty());
  const std::size_t first = table.find(">3,500<"), second = table.find(">100<");
  EXPECT_NE(first, std::string::npos) << table;
  EXPECT_LT(first, second) << table;
  EXPECT_NE(table.find(">3.50 \u00b5s<"), std::string::npos) << table;
  EXPECT_NE(table.find(">did not finish<"), std::string::npos) << table;
}

// Figures past 2^53 are shown as the digits they are, and a sum capped at 2^64 - 1 as a floor.
TEST_F(ReportInBrowser, ProfileRunFiguresPastJavaScriptNumbers) {
  const std::string html_tag = testing::html_tag(huge_dom_);
  EXPECT_NE(html_tag.find("data-ready=\"true\""), std::string::npos) << html_tag;
  EXPECT_EQ(html_tag.find("data-errors"), std::string::npos) << html_tag;
  const std::string run = element(huge_dom_, "profile-run", "</section>");
  ASSERT_FALSE(run.empty()) << huge_dom_;
  const std::string legend = run.substr(run.find("class=\"legend\""));
  EXPECT_NE(legend.find(">9,223,372,036,854,775,808<"), std::string::npos) << legend;
  EXPECT_NE(legend.find(">9,223,372,036,854,775,809 busy cycles"), std::string::npos) << legend;
  EXPECT_NE(run.find("at least 18,446,744,073,709,551,615 cycles"), std::string::npos) << run;
  EXPECT_EQ(run.find("776,000"), std::string::npos) << run;
}

TEST_F(ReportInBrowser, Screenshot) {
  ASSERT_TRUE(fs::exists(screenshot()));
  EXPECT_EQ(testing::read_file(screenshot()).substr(1, 3), "PNG");
  // Kept in the build folder for a person to look at.
  fs::copy_file(screenshot(), kBuildDir / "report.png", fs::copy_options::overwrite_existing);
}

}  // namespace
}  // namespace kiv_package

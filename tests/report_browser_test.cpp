// The report of a fixture package in a real browser: headless Chromium runs the page's script,
// dumps the resulting DOM and takes a screenshot into the build folder.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_package/profile_report.hpp"
#include "kivpkg/render/report_html.hpp"
#include "support/report_fixture.hpp"

extern char** environ;

namespace kiv_package {
namespace {

namespace fs = std::filesystem;

const fs::path kBuildDir = KIV_BINARY_DIR;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string find_browser() {
  for (const char* candidate : {"/usr/bin/chromium", "/usr/bin/chromium-browser",
                                "/usr/bin/google-chrome", "/usr/bin/google-chrome-stable"}) {
    if (::access(candidate, X_OK) == 0) return candidate;
  }
  return {};
}

// Runs the browser headless on `url` with `extra` flags; returns its standard output.
std::string run_browser(const std::string& browser, const fs::path& profile,
                        const std::vector<std::string>& extra, const std::string& url) {
  std::vector<std::string> args{browser,
                                "--headless",
                                "--no-sandbox",
                                "--disable-gpu",
                                "--disable-quic",
                                "--no-first-run",
                                "--disable-background-networking",
                                "--disable-component-update",
                                "--disable-sync",
                                "--user-data-dir=" + profile.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(url);
  const fs::path out = profile.parent_path() / "browser.out";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  int status = 0;
  ::waitpid(pid, &status, 0);
  return slurp(out);
}

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The markup between the element with id `id` and the next `closing` tag.
std::string element(const std::string& dom, const std::string& id, const std::string& closing) {
  const std::size_t start = dom.find("id=\"" + id + "\"");
  if (start == std::string::npos) return {};
  const std::size_t end = dom.find(closing, start);
  return dom.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

std::string html_escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
  return out;
}

// One browser run serves every test: it opens the page at tile 2's memory map, dumps the DOM
// after the script ran and takes the screenshot, so the suite costs one browser start.
class ReportInBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    browser_ = find_browser();
    if (browser_.empty()) return;
    std::string pattern = (fs::temp_directory_path() / "kiv_report_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto app = testing::read_bytes(testing::report_fixture_package());
    ASSERT_TRUE(app.has_value()) << app.error().debug();
    app_ = std::move(*app);
    // Symbols for the map's ticks, one named to break the page.
    app_.debug_symbols = {{"kernel_entry", 0x4c100}, {"<i>sym</i>", 0x4d000}};
    // A run: tile 0 finished, tile 2 stopped in its step 1.
    const fs::path page = write_page("report.html", {1000, 2500, 2600, 4500, 1100, 1200, ~0ull});
    fs::remove(screenshot());
    dom_ = run_browser(browser_, dir_ / "profile",
                       {"--virtual-time-budget=3000", "--hide-scrollbars", "--window-size=1280,2400",
                        "--dump-dom", "--screenshot=" + screenshot().string()},
                       "file://" + page.string() + "#tile=2");
    // A run of figures past JavaScript's exact numbers: busy 2^63 and 2^63 + 1, both Exchange.
    constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
    const fs::path huge = write_page("huge.html", {0, kHalf, kHalf, kHalf, 0, 0, kHalf + 1});
    huge_dom_ = run_browser(browser_, dir_ / "profile-huge", {"--virtual-time-budget=3000", "--dump-dom"},
                            "file://" + huge.string());
    // Every tile reserving the same (as in the bundled example), and a run in which tile 2
    // never started.
    const Application kept = app_;
    for (TileImage& tile : app_.tiles) tile.segments = kept.tiles.front().segments;
    const fs::path even = write_page("even.html", {1000, 2500, 2600, 4500, ~0ull, ~0ull, ~0ull});
    app_ = kept;
    even_dom_ = run_browser(browser_, dir_ / "profile-even", {"--virtual-time-budget=3000", "--dump-dom"},
                            "file://" + even.string());
  }
  static fs::path write_page(const std::string& name, const std::vector<std::uint64_t>& counters) {
    std::vector<std::byte> buffer;
    for (std::uint64_t value : counters) {
      for (int b = 0; b < 8; ++b) buffer.push_back(static_cast<std::byte>(value >> (8 * b)));
    }
    auto run = profile_report(app_, buffer, Clock::hertz(1e9));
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
  static fs::path screenshot() { return kBuildDir / "report.png"; }

  static inline std::string browser_;
  static inline fs::path dir_;
  static inline Application app_;
  static inline std::string dom_;
  static inline std::string huge_dom_;
  static inline std::string even_dom_;
};

TEST_F(ReportInBrowser, ScriptRunsCleanlyAndDrawsEveryTileAndBinding) {
  const std::string& page = dom_;
  const std::string html_tag = page.substr(0, page.find('>', page.find("<html")));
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
  const std::string html_tag = huge_dom_.substr(0, huge_dom_.find('>', huge_dom_.find("<html")));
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
  EXPECT_EQ(slurp(screenshot()).substr(1, 3), "PNG");
}

}  // namespace
}  // namespace kiv_package

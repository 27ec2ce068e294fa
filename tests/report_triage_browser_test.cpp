// The "Triage" section in a real browser: the tile grid coloured by how each tile ended, with a
// legend, the groups table, and a tile's details when its cell is clicked.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kiv_package/triage.hpp"
#include "kivpkg/render/report_html.hpp"
#include "kivpkg/render/triage_text.hpp"
#include "support/browser_page.hpp"
#include "support/triage_fixture.hpp"

namespace kiv_package {
namespace {

namespace fs = std::filesystem;
using testing::element;
using testing::html_escaped;
using testing::triage_dump;

// A click on tile 1's cell, as a user's.
const char* kClickTileOne = R"(
  document.querySelector('rect[data-triage-tile="1"]').dispatchEvent(new MouseEvent('click', { bubbles: true }));
)";

// One browser run serves the whole suite: the static members hold what it left, and each test
// reads its own section_ cut from the shared dom_. A test must not change the statics, since the
// next one reads them too.
class ReportTriageInBrowser : public ::testing::Test {
 protected:
  // Returning early with browser_ empty leaves the other statics empty; SetUp then skips each test
  // and TearDownTestSuite finds no directory to remove.
  static void SetUpTestSuite() {
    browser_ = testing::find_browser();
    if (browser_.empty()) return;
    // mkdtemp writes the chosen name over the six X's, so it needs a writable string, and dir_ is
    // set only once the directory exists.
    std::string pattern = (fs::temp_directory_path() / "kiv_report_triage_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto app = testing::read_bytes(testing::triage_fixture_package());
    ASSERT_TRUE(app.has_value()) << app.error().debug();
    app_ = std::move(*app);
    // Tile 4's dump is missing and tile 5 has no diagnostic address.
    const std::map<std::uint32_t, testing::Bytes> dumps{{0, triage_dump(TileState::Finished, 0x4c010, 0x11)},
                                                        {1, triage_dump(TileState::Faulted, 0x4c048, 0)},
                                                        {2, triage_dump(TileState{0x77}, 0x4c044, 0x22)},
                                                        {3, triage_dump(TileState::NotStarted, 0, 0)},
                                                        {5, triage_dump(TileState::Finished, 0, 0x33)},
                                                        {6, triage_dump(TileState::Running, 0, 0)}};
    // Returning nullopt is how tile 4 gets no dump. Tile 5 has one, but with address 0, so the two
    // tiles reach "no diagnostics" by different ways.
    auto found = kiv_package::triage(app_, [&](std::uint32_t tile) -> std::optional<TileBytes> {
      const auto dump = dumps.find(tile);
      if (dump == dumps.end()) return std::nullopt;
      return TileBytes{kTileMemoryBase, dump->second};
    });
    ASSERT_TRUE(found.has_value()) << found.error().debug();
    triage_ = std::move(*found);
    std::ostringstream html;
    kivpkg::write_report_html(app_, "fixture", html, nullptr, {}, nullptr, &triage_);
    const fs::path page = dir_ / "triage.html";
    // The stream is a temporary, flushed and closed at the end of this statement, so the page is
    // complete on disk before page_dom opens it. The click goes into the page itself, so the tests
    // expect dom_ to show the state after it.
    std::ofstream(page, std::ios::binary) << testing::with_probe(html.str(), kClickTileOne);
    dom_ = testing::page_dom(browser_, page);
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    if (browser_.empty()) GTEST_SKIP() << "no Chromium or Chrome found; install Debian's chromium";
    // The page's own marks are checked first, so that a script that failed or did not finish is
    // reported as such and not as a wrong colour or row.
    const std::string tag = testing::html_tag(dom_);
    ASSERT_NE(tag.find("data-ready=\"true\""), std::string::npos) << tag;
    ASSERT_EQ(tag.find("data-errors"), std::string::npos) << tag;
    section_ = element(dom_, "triage", "</section>");
    ASSERT_FALSE(section_.empty());
  }

  static inline std::string browser_;
  static inline fs::path dir_;
  static inline Application app_;
  static inline Triage triage_;
  static inline std::string dom_;
  std::string section_;
};

TEST_F(ReportTriageInBrowser, GridColouredByHowEachTileEndedWithALegend) {
  // section_ begins at its id attribute, so the text up to the first '>' is the rest of the
  // opening tag; a "hidden" deeper in the section does not count.
  EXPECT_EQ(section_.substr(0, section_.find('>')).find("hidden"), std::string::npos);
  const struct {
    std::uint32_t tile;
    std::string colour;
  } cells[] = {{0, "#5ec962"}, {1, "#d62728"}, {2, "#9467bd"}, {3, "#3b528b"},
               {4, "#e3e7eb"}, {5, "#e3e7eb"}, {6, "#ff9f1c"}};
  EXPECT_EQ(testing::count(section_, "data-triage-tile="), std::size(cells));
  for (const auto& c : cells) {
    const std::size_t at = section_.find("data-triage-tile=\"" + std::to_string(c.tile) + "\"");
    ASSERT_NE(at, std::string::npos) << c.tile;
    // The cut runs from the data attribute to the end of the tag, so the fill is found only if it
    // is written after data-triage-tile.
    const std::string rect = section_.substr(at, section_.find('>', at) - at);
    EXPECT_NE(rect.find("fill=\"" + c.colour + "\""), std::string::npos) << rect;
  }
  // An entry per ending there is, its swatch in the cells' colour, with its count.
  const std::string legend = element(section_, "triage-legend", "</div>");
  const struct {
    std::string text;
    std::string colour;
  } entries[] = {{"finished (1)", "#5ec962"},    {"faulted (1)", "#d62728"},
                 {"running (1)", "#ff9f1c"},     {"not started (1)", "#3b528b"},
                 {"other state (1)", "#9467bd"}, {"no diagnostics (2)", "#e3e7eb"}};
  for (const auto& e : entries) {
    EXPECT_NE(legend.find("background:" + e.colour + "\"></span>" + e.text + "<"), std::string::npos)
        << e.text << "\n" << legend;
  }
}

// One row per group, largest first, its count apart from what the tiles share.
TEST_F(ReportTriageInBrowser, GroupsTable) {
  const std::string table = element(section_, "triage-groups", "</table>");
  // The header row is a "<tr>" as well, hence the one taken off.
  EXPECT_EQ(testing::count(table, "<tr>") - 1, triage_.groups.size()) << table;
  EXPECT_NE(table.find("<td class=\"num\">2</td><td class=\"name\">without diagnostics (1 dump missing, 1 tile "
                       "with no diagnostic address): tiles 4, 5</td>"),
            std::string::npos)
      << table;
  EXPECT_LT(table.find("tiles 4, 5"), table.find("faulted")) << table;
}

TEST_F(ReportTriageInBrowser, ClickingATileShowsItsDetails) {
  const std::string details = element(section_, "triage-tile", "</p>");
  EXPECT_EQ(details, "id=\"triage-tile\" class=\"note\">" + html_escaped(kivpkg::triage_tile_line(triage_.tiles[1])));
  // Tile 1's dump carries the address 0x4c048, and kernel+0x8 means that the symbol starts at
  // 0x4c040.
  EXPECT_NE(details.find("faulted at kernel+0x8 [code]"), std::string::npos) << details;
}

}  // namespace
}  // namespace kiv_package

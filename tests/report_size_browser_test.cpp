// The "Where memory goes" section in a real browser: the treemap's areas in proportion to the
// bytes worked out from the fixture, a click into a kind and back, the tip of a kind, the tiles
// coloured by free bytes, the fullest tiles, and the growth since a baseline.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_package/input.hpp"
#include "kiv_package/size.hpp"
#include "kiv_package/unvalidated_read.hpp"
#include "kivpkg/render/report_html.hpp"
#include "support/browser_page.hpp"
#include "support/size_report_fixture.hpp"

namespace kiv_package {
namespace {

namespace fs = std::filesystem;
using testing::element;
using testing::html_escaped;

constexpr double kWindow = 0x9c000;
constexpr double kTreemapArea = 640.0 * 360.0;

// What a user does: hovers over the segment kind, clicks into it, clicks back out, then leaves
// the free bytes out. Each step leaves "name=what it saw" on data-probe, ';' between them; a
// treemap is listed as its rectangles' kind or row and area.
const char* kProbe = R"(
  var root = document.documentElement, out = [];
  function areas(selector, attribute) {
    return Array.prototype.map.call(document.querySelectorAll('#size-treemap ' + selector), function (r) {
      return r.getAttribute(attribute) + ':' + r.getAttribute('width') * r.getAttribute('height');
    }).join(',');
  }
  out.push('top=' + areas('rect.treemap-kind', 'data-size-kind'));
  var segment = document.querySelector('#size-treemap rect[data-size-kind="segment"]');
  segment.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: 5, clientY: 5 }));
  out.push('tip=' + document.getElementById('tooltip').textContent.replace(/\n/g, ' | '));
  segment.dispatchEvent(new MouseEvent('click', { bubbles: true }));
  out.push('zoomed=' + areas('rect.treemap-name', 'data-size-row'));
  out.push('kinds in zoom=' + document.querySelectorAll('#size-treemap rect.treemap-kind').length);
  out.push('back=' + (document.getElementById('size-back').hidden ? 'hidden' : 'shown'));
  document.querySelector('#size-treemap rect').dispatchEvent(new MouseEvent('click', { bubbles: true }));
  out.push('out=' + areas('rect.treemap-kind', 'data-size-kind'));
  var box = document.getElementById('size-used-only');
  box.checked = true;
  box.dispatchEvent(new Event('change'));
  out.push('used=' + areas('rect.treemap-kind', 'data-size-kind'));
  root.setAttribute('data-probe', out.join(';'));
)";

// "name=value" parts of data-probe.
std::map<std::string, std::string> probe_of(const std::string& dom) {
  const std::string tag = testing::html_tag(dom);
  const std::size_t at = tag.find("data-probe=\"");
  std::map<std::string, std::string> parts;
  if (at == std::string::npos) return parts;
  std::stringstream probe(tag.substr(at + 12, tag.find('"', at + 12) - at - 12));
  for (std::string part; std::getline(probe, part, ';');) {
    parts[part.substr(0, part.find('='))] = part.substr(part.find('=') + 1);
  }
  return parts;
}

// "key:area,key:area" as a map.
std::map<std::string, double> areas_of(const std::string& list) {
  std::map<std::string, double> out;
  std::stringstream in(list);
  for (std::string item; std::getline(in, item, ',');) {
    out[item.substr(0, item.rfind(':'))] = std::strtod(item.substr(item.rfind(':') + 1).c_str(), nullptr);
  }
  return out;
}

// The bytes of the newer fixture by kind, from its layout (size_report_fixture.hpp).
std::map<std::string, double> kind_bytes() {
  const auto& s = testing::kSizeAfter;
  const double used_0 = 0x3000 + 0x800 + 0x200 + s.weight_bytes, used_3 = s.tile3_code + 0x100;
  return {
      {"free", 4 * kWindow - (used_0 + used_3 + kWindow)},
      {"segment", 0x3000 + 0x800 + (s.tile3_code - 0x100) + kWindow},
      {"input", 0x200 + 0x100},
      {"weight", s.weight_bytes},
      {"output", 0x100},
      {"[no tile image]", 0x40},
  };
}

SizeAttribution attribution_of(const testing::SizeFixtureShape& shape) {
  auto package = read_unvalidated(std::make_unique<MemoryInput>(testing::size_fixture_package(shape)));
  EXPECT_TRUE(package.has_value());
  return attribute_size(package->application);
}

class ReportSizeInBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    browser_ = testing::find_browser();
    if (browser_.empty()) return;
    std::string pattern = (fs::temp_directory_path() / "kiv_report_size_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    const Application after = testing::size_fixture(testing::kSizeAfter);
    const SizeAttribution before = attribution_of(testing::kSizeBefore);
    const SizeAttribution itself = attribution_of(testing::kSizeAfter);
    grown_dom_ = draw("grown.html", after, &before, kProbe);
    same_dom_ = draw("same.html", after, &itself, "");
    alone_dom_ = draw("alone.html", after, nullptr, "");
  }
  static std::string draw(const std::string& name, const Application& app, const SizeAttribution* baseline,
                          const std::string& probe) {
    std::ostringstream html;
    kivpkg::write_report_html(app, "size <b>.kivpkg", html, nullptr, {}, nullptr, nullptr, baseline);
    const fs::path page = dir_ / name;
    std::ofstream(page, std::ios::binary) << (probe.empty() ? html.str() : testing::with_probe(html.str(), probe));
    return testing::page_dom(browser_, page);
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    if (browser_.empty()) GTEST_SKIP() << "no Chromium or Chrome found; install Debian's chromium";
    for (const std::string* dom : {&grown_dom_, &same_dom_, &alone_dom_}) {
      const std::string tag = testing::html_tag(*dom);
      ASSERT_NE(tag.find("data-ready=\"true\""), std::string::npos) << tag;
      ASSERT_EQ(tag.find("data-errors"), std::string::npos) << tag;
      ASSERT_EQ(tag.find("data-pwned"), std::string::npos) << tag;
    }
  }

  static inline std::string browser_;
  static inline fs::path dir_;
  static inline std::string grown_dom_;
  static inline std::string same_dom_;
  static inline std::string alone_dom_;
};

// Each kind's share of the treemap is its share of the bytes, with or without the free bytes.
TEST_F(ReportSizeInBrowser, TreemapAreasAreTheKindsBytes) {
  const auto probe = probe_of(grown_dom_);
  const std::map<std::string, double> bytes = kind_bytes();
  double all = 0;
  for (const auto& [kind, b] : bytes) all += b;
  for (const auto& [step, total, kinds] : {std::tuple{"top", all, bytes.size()},
                                           std::tuple{"out", all, bytes.size()},
                                           std::tuple{"used", all - bytes.at("free"), bytes.size() - 1}}) {
    SCOPED_TRACE(step);
    const auto areas = areas_of(probe.at(step));
    EXPECT_EQ(areas.size(), kinds) << probe.at(step);
    for (const auto& [kind, area] : areas) {
      ASSERT_TRUE(bytes.contains(kind)) << kind;
      EXPECT_NEAR(area / kTreemapArea, bytes.at(kind) / total, 1e-9) << kind;
    }
  }
}

// A click into the segment kind fills the treemap with its two names, a click anywhere goes back.
TEST_F(ReportSizeInBrowser, AClickZoomsIntoAKindAndBackOut) {
  const auto probe = probe_of(grown_dom_);
  const auto& s = testing::kSizeAfter;
  const double code = 0x2000, no_region = (0x3000 - 0x2000) + 0x800 + (s.tile3_code - 0x100) + kWindow;
  // Rows 3 and 4 of the data: the segment kind's "[no region]" and the region.
  const auto zoomed = areas_of(probe.at("zoomed"));
  ASSERT_EQ(zoomed.size(), 2u) << probe.at("zoomed");
  EXPECT_NEAR(zoomed.at("3") / kTreemapArea, no_region / (no_region + code), 1e-9);
  EXPECT_NEAR(zoomed.at("4") / kTreemapArea, code / (no_region + code), 1e-9);
  EXPECT_EQ(probe.at("kinds in zoom"), "0");
  EXPECT_EQ(probe.at("back"), "shown");
  EXPECT_EQ(probe.at("out"), probe.at("top"));
}

// The tip of a kind gives its bytes and its tiles.
TEST_F(ReportSizeInBrowser, HoverGivesBytesAndTiles) {
  EXPECT_EQ(probe_of(grown_dom_).at("tip"),
            "segment | memory 657,152 B (641.8 KiB) (25.7% of all) | file 5,120 B (5.0 KiB) | on 3 tiles, at most "
            "638,976 B (624.0 KiB) on one");
}

// Tile 7 has no free byte (the scale's top colour), tile 5 has all (its bottom one).
TEST_F(ReportSizeInBrowser, TilesColouredByFreeBytesAndTheFullestFirst) {
  const std::string grid = element(alone_dom_, "size-grid", "</svg>");
  EXPECT_EQ(testing::count(grid, "data-size-tile="), 4u);
  const auto fill = [&](std::uint32_t tile) {
    const std::size_t at = grid.find("data-size-tile=\"" + std::to_string(tile) + "\"");
    if (at == std::string::npos) return std::string();
    const std::size_t from = grid.find("fill=\"", at) + 6;
    return grid.substr(from, grid.find('"', from) - from);
  };
  EXPECT_EQ(fill(7), "rgb(253,231,37)");
  EXPECT_EQ(fill(5), "rgb(68,1,84)");
  // The scale's ends are the most and the least free bytes of the package's tiles.
  const std::string legend = element(alone_dom_, "size-legend", "</div>");
  EXPECT_NE(legend.find(">638,976 B (624.0 KiB) free<"), std::string::npos) << legend;
  EXPECT_NE(legend.find(">0 B free (most to least in this package)<"), std::string::npos) << legend;
  // Least free first, as size's headroom: 7, 0, 3, 5.
  const std::string table = element(alone_dom_, "size-fullest-table", "</table>");
  const auto& s = testing::kSizeAfter;
  const std::uint64_t free_0 = 0x9c000 - (0x3000 + 0x800 + 0x200 + s.weight_bytes);
  const std::uint64_t free_3 = 0x9c000 - (s.tile3_code + 0x100);
  std::size_t at = 0;
  for (const std::string& row : {std::string("<td class=\"num\">7</td><td class=\"num\">0</td><td class=\"num\">100.0%"),
                                 "<td class=\"num\">0</td><td class=\"num\">" + std::to_string(free_0 / 1000) + ",",
                                 "<td class=\"num\">3</td><td class=\"num\">" + std::to_string(free_3 / 1000) + ",",
                                 std::string("<td class=\"num\">5</td><td class=\"num\">638,976</td><td class=\"num\">0.0%")}) {
    at = table.find(row, at);
    EXPECT_NE(at, std::string::npos) << row << "\n" << table;
  }
  // Without a baseline there is no growth.
  const std::string growth = element(alone_dom_, "size-growth", ">");
  EXPECT_NE(growth.find("hidden"), std::string::npos) << growth;
}

// Beside the treemap, every kind and name with its change; the hostile names are text.
TEST_F(ReportSizeInBrowser, GrowthByKindAndNameSinceTheBaseline) {
  const std::string table = element(grown_dom_, "size-growth-table", "</table>");
  const struct {
    std::string name, cells;
  } rows[] = {
      {"weight", "<td class=\"num\">512</td><td class=\"num\">768</td><td class=\"num grew\">+256</td>"
                 "<td class=\"num\">+50.0%</td><td>grown</td>"},
      {html_escaped(testing::kSizeWeightName), "<td class=\"num grew\">+256</td>"},
      {html_escaped(testing::kSizeOldInputName), "<td class=\"num\">128</td><td class=\"num\">0</td>"
                                                 "<td class=\"num shrank\">-128</td><td class=\"num\">-100.0%</td>"
                                                 "<td>removed</td>"},
      {html_escaped(testing::kSizeInputName), "<td>same</td>"},
      {"TOTAL", "<td class=\"num\">0</td><td class=\"num\">0.0%</td><td>same</td>"},
  };
  for (const auto& r : rows) {
    const std::size_t at = table.find("<td class=\"name\">" + r.name + "</td>");
    ASSERT_NE(at, std::string::npos) << r.name << "\n" << table;
    EXPECT_NE(table.substr(at, table.find("</tr>", at) - at).find(r.cells), std::string::npos) << r.name;
  }
  const std::string growth = element(grown_dom_, "size-growth", "</section>");
  EXPECT_NE(growth.find("<td class=\"num\">3</td><td class=\"num\">2,304</td><td class=\"num\">4,352</td>"
                        "<td class=\"num\">+2,048</td>"),
            std::string::npos)
      << growth;
  EXPECT_EQ(grown_dom_.find("<img"), std::string::npos);
  EXPECT_EQ(grown_dom_.find("<b>"), std::string::npos);

  // Against itself nothing changed and no tile grew.
  const std::string same = element(same_dom_, "size-growth", "</section>");
  EXPECT_EQ(same.find("grew\""), std::string::npos) << same;
  EXPECT_NE(same.find("no tile grew"), std::string::npos) << same;
}

}  // namespace
}  // namespace kiv_package

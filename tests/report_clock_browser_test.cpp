// The "Profile run" section at the fastest and the slowest clock the tools accept, in a real
// browser: every time reads as kivpkg profile prints it, never as 0 or inf, and the clock keeps
// its digits.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_package/profile_report.hpp"
#include "kivpkg/render/profile_text.hpp"
#include "kivpkg/render/report_html.hpp"
#include "support/browser_page.hpp"
#include "support/report_fixture.hpp"

namespace kiv_package {
namespace {

namespace fs = std::filesystem;
using testing::element;

constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;

struct ClockCase {
  const char* name;
  double mhz;
  std::vector<std::uint64_t> counters;
  std::string clock_text;  // as the page's "Clock" row shows it
};

// The fast clock makes a few thousand cycles a fraction of an attosecond; the slow one makes
// 2^63 cycles more seconds than toFixed writes without an exponent.
const ClockCase kCases[] = {
    {"fast", 9e15, {1000, 2500, 2600, 4500, 1100, 1200, ~0ull}, "9,000,000,000,000,000"},
    {"slow", 1e-15, {0, kHalf, kHalf, kHalf, 0, 0, kHalf + 1}, "1e-15"},
};

// Moves the pointer over tile 0's cell of the busy grid and keeps the tooltip's text.
const char* kHoverTileZero = R"(
  var cell = document.querySelector('rect[data-run-tile="0"]');
  cell.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: 5, clientY: 5 }));
  document.documentElement.setAttribute('data-probe',
    document.getElementById('tooltip').textContent.replace(/\n/g, ' | '));
)";

class ReportClocksInBrowser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    browser_ = testing::find_browser();
    if (browser_.empty()) return;
    std::string pattern = (fs::temp_directory_path() / "kiv_report_clock_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    auto app = testing::read_bytes(testing::report_fixture_package());
    ASSERT_TRUE(app.has_value()) << app.error().debug();
    app_ = std::move(*app);
    for (const ClockCase& c : kCases) {
      auto run = profile_report(app_, testing::profile_counters(c.counters), Clock::megahertz(c.mhz));
      ASSERT_TRUE(run.has_value()) << c.name << ": " << run.error().debug();
      std::ostringstream html;
      kivpkg::write_report_html(app_, "fixture", html, &*run);
      const fs::path page = dir_ / (std::string(c.name) + ".html");
      std::ofstream(page, std::ios::binary) << testing::with_probe(html.str(), kHoverTileZero);
      runs_.push_back(std::move(*run));
      doms_.push_back(testing::page_dom(browser_, page));
    }
  }
  static void TearDownTestSuite() {
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  void SetUp() override {
    if (browser_.empty()) GTEST_SKIP() << "no Chromium or Chrome found; install Debian's chromium";
    ASSERT_EQ(doms_.size(), std::size(kCases));
  }

  static inline std::string browser_;
  static inline fs::path dir_;
  static inline Application app_;
  static inline std::vector<ProfileReport> runs_;
  static inline std::vector<std::string> doms_;
};

TEST_F(ReportClocksInBrowser, TimesReadAsTheProfileCommandPrintsThem) {
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const ClockCase& c = kCases[i];
    SCOPED_TRACE(c.name);
    const std::string& dom = doms_[i];
    const std::string tag = testing::html_tag(dom);
    EXPECT_NE(tag.find("data-ready=\"true\""), std::string::npos) << tag;
    EXPECT_EQ(tag.find("data-errors"), std::string::npos) << tag;
    const std::string run = element(dom, "profile-run", "</section>");
    ASSERT_FALSE(run.empty());
    EXPECT_NE(run.find("<td>Clock</td><td>" + c.clock_text + " MHz</td>"), std::string::npos) << run;
    EXPECT_EQ(run.find("Infinity"), std::string::npos) << run;
    EXPECT_EQ(run.find("NaN"), std::string::npos) << run;

    const Clock hz = runs_[i].clock;
    const RunTotals totals = run_totals(app_, runs_[i]);
    const std::string kinds = element(run, "run-kinds", "</table>");
    for (const CycleTotal& kind : totals.step_kinds) {
      EXPECT_NE(kinds.find(">" + kivpkg::duration(kind, hz) + "<"), std::string::npos)
          << kivpkg::duration(kind, hz) << "\n" << kinds;
    }
    const std::string operations = element(run, "run-operations", "</table>");
    for (const OperationCycles& o : totals.operations) {
      const std::string shown = kivpkg::duration(CycleTotal{o.cycles, o.capped}, hz);
      EXPECT_NE(operations.find(">" + shown + "<"), std::string::npos) << shown << "\n" << operations;
    }
    const std::string slowest = element(run, "run-slowest", "</table>");
    for (const CycleTotal& busy : totals.busy) {
      EXPECT_NE(slowest.find(">" + kivpkg::duration(busy, hz) + "<"), std::string::npos)
          << kivpkg::duration(busy, hz) << "\n" << slowest;
    }
  }
}

// The busy grid's hover gives the time beside the cycles.
TEST_F(ReportClocksInBrowser, TileHoverGivesTimeBesideCycles) {
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    SCOPED_TRACE(kCases[i].name);
    const std::string tag = testing::html_tag(doms_[i]);
    const CycleTotal busy = run_totals(app_, runs_[i]).busy.front();
    const std::string tip = "tile 0 | busy " + kivpkg::grouped(busy) + " cycles (" +
                            kivpkg::duration(busy, runs_[i].clock) + ")";
    EXPECT_NE(tag.find("data-probe=\"" + tip + "\""), std::string::npos) << tip << "\n" << tag;
  }
}

}  // namespace
}  // namespace kiv_package

// kivpkg report --size-baseline end to end: the page's growth is what size --baseline says of
// the same two packages, and the older package is never written over or read twice.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "support/report_fixture.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"
#include "support/size_report_fixture.hpp"

namespace kiv_package {
namespace {

using testing::ProgramOutcome;
namespace fs = std::filesystem;

// Runs the built kivpkg on two packages written afresh for each test and holds the growth shown on
// the report's page against the output of size --baseline. SetUp writes the newer and the older
// package into the scratch folder, and both tests pass those paths to the command. The first test
// cuts the JSON out of the HTML page and compares it with size --json value by value, so neither
// output is checked against fixed numbers. The second gives the command baselines it must refuse
// and looks at exit status, message, output file and the older package's bytes.
const std::string kKivpkg = KIV_BINARY_DIR "/kivpkg";
// The opening tag in front of the page's JSON; the data runs from its last character to the next
// closing script tag.
constexpr std::string_view kDataStart = "<script type=\"application/json\" id=\"kiv-data\">";

class KivpkgReportSize : public testing::ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    package_ = write("new.kivpkg", testing::report_fixture_package());
    baseline_ = write("old.kivpkg", testing::size_fixture_package(testing::kSizeBefore));
  }
  ProgramOutcome kivpkg(const std::vector<std::string>& args) { return testing::run_program(kKivpkg, args, dir_); }

  std::string package_;
  std::string baseline_;
};

TEST_F(KivpkgReportSize, GrowthIsWhatSizeBaselineSays) {
  const ProgramOutcome report = kivpkg({"report", package_, "--size-baseline", baseline_, "-o", path("r.html")});
  ASSERT_EQ(report.status, 0) << report.err;
  EXPECT_EQ(report.err, "");
  const std::string html = testing::read_file(path("r.html"));
  const std::size_t from = html.find(kDataStart) + kDataStart.size();
  rapidjson::Document page;
  page.Parse(html.substr(from, html.find("</script>", from) - from).c_str());
  ASSERT_FALSE(page.HasParseError());
  const auto& growth = page["size"]["growth"];

  const ProgramOutcome size = kivpkg({"size", package_, "--baseline", baseline_, "--json"});
  ASSERT_EQ(size.status, 0) << size.err;
  rapidjson::Document json;
  json.Parse(size.out.c_str());
  ASSERT_FALSE(json.HasParseError());
  const auto& diff = json["diff"]["rows"];

  // Row by row in the same order, the page's [depth, name] the last of size's path.
  ASSERT_EQ(growth["rows"].Size(), diff.Size());
  // The loop below would pass over two empty lists, so a minimum number of rows is asked for
  // first.
  ASSERT_GT(diff.Size(), 4u);
  for (rapidjson::SizeType i = 0; i < diff.Size(); ++i) {
    const auto& row = growth["rows"][i];
    const auto& want = diff[i];
    SCOPED_TRACE(want["path"][want["path"].Size() - 1].GetString());
    // The page counts depth from 0 while size gives the whole path: a path of two names has depth
    // 1.
    EXPECT_EQ(row[0].GetUint64() + 1, want["path"].Size());
    EXPECT_STREQ(row[1].GetString(), want["path"][want["path"].Size() - 1].GetString());
    EXPECT_STREQ(row[2].GetString(), want["change"].GetString());
    EXPECT_EQ(row[3].GetUint64(), want["before_bytes"].GetUint64());
    EXPECT_EQ(row[4].GetUint64(), want["after_bytes"].GetUint64());
    // The page holds the change as a string and size as a number, so it is parsed, sign included,
    // before the two are compared.
    EXPECT_EQ(std::stoll(row[5].GetString()), want["delta_bytes"].GetInt64());
  }
  EXPECT_EQ(growth["beforeUsed"].GetUint64(), json["diff"]["before_used_bytes"].GetUint64());
  EXPECT_EQ(growth["afterUsed"].GetUint64(), json["diff"]["after_used_bytes"].GetUint64());
  EXPECT_EQ(page["size"]["used"].GetUint64(), json["size"]["used_bytes"].GetUint64());
}

TEST_F(KivpkgReportSize, TheBaselineIsReadOnlyAndMustDecode) {
  const std::string garbage = write("garbage.kivpkg", testing::Bytes(64, std::byte{0xff}));
  const std::string missing = path("missing.kivpkg");
  const std::string out = path("r.html");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    // Only the start of standard error is compared, so a case can leave out the reason that
    // follows the file's name.
    std::string err_starts;
  };
  // Status 2 goes with command lines refused for how they name their files, status 1 with a
  // baseline that is missing or does not decode.
  const std::vector<Case> cases{
      {"-o over the baseline", {"report", package_, "--size-baseline", baseline_, "-o", baseline_}, 2,
       "kivpkg: -o names " + baseline_ + ", which the command reads; write elsewhere\n"},
      {"missing baseline", {"report", package_, "--size-baseline", missing, "-o", out}, 1,
       "kivpkg: " + missing + ": "},
      {"baseline that does not decode", {"report", package_, "--size-baseline", garbage, "-o", out}, 1,
       "kivpkg: " + garbage + ": "},
      {"standard input twice", {"report", "-", "--size-baseline", "-", "-o", out}, 2,
       "kivpkg: - (standard input) is named twice"},
  };
  // Read before the first case runs and compared after each one, so a case that changes the
  // baseline fails under its own name.
  const std::string old_bytes = testing::read_file(baseline_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramOutcome r = kivpkg(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.rfind(c.err_starts, 0), 0u) << r.err;
    // The cases share one output path and none may create it; a file left by one case would fail
    // the later ones too.
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(testing::read_file(baseline_), old_bytes);
  }
}

}  // namespace
}  // namespace kiv_package

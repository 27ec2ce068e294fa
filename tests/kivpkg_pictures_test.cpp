// kivpkg report and kivpkg trace end to end: the built program runs on the report fixture, and
// its exit status, standard error and output are checked.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "support/report_fixture.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"

namespace kiv_package {
namespace {

using testing::ProgramOutcome;
namespace fs = std::filesystem;

// Writes the report fixture package to a scratch folder before each test and runs the built kivpkg
// program on it. The report test checks that the same page goes to a file or to standard output,
// and the trace test reads the written JSON back and counts its events. A table of failing
// commands shows which end in status 1 and which in status 2. The last test looks for both command
// names in the help.
const std::string kKivpkg = KIV_BINARY_DIR "/kivpkg";

class KivpkgPictures : public testing::ScratchFolderTest {
 protected:
  // The base class prepares the folder first, since write puts the package into it.
  void SetUp() override {
    ScratchFolderTest::SetUp();
    package_ = write("fixture.kivpkg", testing::report_fixture_package());
  }

  ProgramOutcome kivpkg(const std::vector<std::string>& args) {
    return testing::run_program(kKivpkg, args, dir_);
  }

  std::string package_;
};

TEST_F(KivpkgPictures, ReportToAFileOrStandardOutput) {
  const ProgramOutcome to_file = kivpkg({"report", package_, "-o", path("r.html")});
  EXPECT_EQ(to_file.err, "");
  EXPECT_EQ(to_file.status, 0);
  EXPECT_EQ(to_file.out, "");
  const std::string page = testing::read_file(path("r.html"));
  // rfind from position 0 can match only at the very start, so this asks whether the page begins
  // with the doctype.
  EXPECT_EQ(page.rfind("<!doctype html>", 0), 0u);

  // Here -o comes before the package, and its value "-" means standard output. The page must equal
  // the file's byte for byte.
  const ProgramOutcome to_stdout = kivpkg({"report", "-o", "-", package_});
  EXPECT_EQ(to_stdout.status, 0);
  EXPECT_EQ(to_stdout.out, page);
}

TEST_F(KivpkgPictures, TraceWarnsOfActivitiesEndingBeforeTheyStart) {
  const ProgramOutcome r = kivpkg({"trace", "--clock-mhz", "400", package_, "-o", path("t.json")});
  EXPECT_EQ(r.status, 0);
  // The warning goes to standard error and leaves the status at 0, because the trace is still
  // written in full.
  EXPECT_EQ(r.err, "kivpkg: warning: " + package_ +
                       ": 1 exchange activity ends before its start; written as an instant event\n");
  rapidjson::Document trace;
  trace.Parse(testing::read_file(path("t.json")).c_str());
  ASSERT_FALSE(trace.HasParseError());
  std::size_t complete = 0, instant = 0;
  for (const auto& event : trace["traceEvents"].GetArray()) {
    // A comparison adds 0 or 1. In the trace event format "X" is an event with a duration and "i"
    // an instant; events of other kinds are not counted.
    complete += std::string(event["ph"].GetString()) == "X";
    instant += std::string(event["ph"].GetString()) == "i";
  }
  EXPECT_EQ(complete, 8u);  // five steps and three activities
  EXPECT_EQ(instant, 1u);   // the backward activity
  EXPECT_DOUBLE_EQ(trace["otherData"]["clock_mhz"].GetDouble(), 400.0);
}

// Failures: nothing is written where the package could not be read or the output not opened.
TEST_F(KivpkgPictures, Failures) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    // Compared as a prefix. The rows with status 2 ask for no more than the program's name.
    std::string err_starts;
  };
  const std::string missing = path("missing.kivpkg");
  // The rows that name this path must fail without leaving a file there, which is checked after
  // every command.
  const std::string out = path("out");
  // Status 1 is for a file that cannot be read or created. Status 2 is for a command line that is
  // refused: no -o, or a clock that is zero, infinite or not a number.
  const std::vector<Case> cases{
      {"missing package", {"report", missing, "-o", out}, 1, "kivpkg: " + missing + ": "},
      {"missing package, trace", {"trace", missing, "-o", out}, 1, "kivpkg: " + missing + ": "},
      {"output folder missing", {"report", package_, "-o", path("no/such/dir/r.html")}, 1,
       "kivpkg: " + path("no/such/dir/r.html") + ": cannot create: No such file or directory"},
      {"no -o", {"report", package_}, 2, "kivpkg: "},
      {"clock of zero", {"trace", "--clock-mhz", "0", package_, "-o", out}, 2, "kivpkg: "},
      {"clock not a number", {"trace", "--clock-mhz", "fast", package_, "-o", out}, 2, "kivpkg: "},
      {"infinite clock", {"trace", "--clock-mhz", "inf", package_, "-o", out}, 2, "kivpkg: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProgramOutcome r = kivpkg(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err.rfind(c.err_starts, 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

// Looks for the two names alone, so the wording of the help can change without touching this test.
TEST_F(KivpkgPictures, ListedInTheHelp) {
  const ProgramOutcome r = kivpkg({"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("report"), std::string::npos);
  EXPECT_NE(r.out.find("trace"), std::string::npos);
}

}  // namespace
}  // namespace kiv_package

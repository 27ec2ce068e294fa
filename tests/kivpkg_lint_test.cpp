// kivpkg lint and kivpkg report of packages that do not validate, end to end: the built
// program's whole output and exit status.

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "support/fixtures.hpp"
#include "support/run_program.hpp"
#include "support/sample_package.hpp"
#include "support/scratch_folder.hpp"

namespace kiv_package {
namespace {

using testing::Bytes;
using testing::ProgramOutcome;
namespace fs = std::filesystem;
namespace wire = application_capnp;

// Runs the built program on packages that each test writes to the scratch folder, and hands back
// its output, standard error and exit status. The packages are variations of one sample, made
// either by editing its message or by lengthening or cutting its bytes.
class KivpkgLint : public testing::ScratchFolderTest {
 protected:
  ProgramOutcome kivpkg(const std::vector<std::string>& args) {
    return testing::run_program(KIV_BINARY_DIR "/kivpkg", args, dir_);
  }
};

// The sample with a second segment on tile 0 over the first (the tile's command and diagnostic
// words moved with it), and a debug region on a tile the package lacks.
Bytes faulty_package() {
  return testing::sample_package([](wire::Application::Builder root) {
    auto tile = root.getTiles()[0];
    // Segment 1 is 0x20 bytes long, so it now covers 0x4c080 to 0x4c0a0, wholly inside segment 0,
    // which runs from 0x4c000 to 0x4c100. The two addresses set next stay within the moved
    // segment, so they add no findings of their own.
    tile.getSegments()[1].setAddress(0x4c080);
    tile.setCommandAddress(0x4c080);
    tile.setDiagnosticAddress(0x4c090);
    root.getDebugRegions()[0].setPhysicalTile(9);
  });
}

TEST_F(KivpkgLint, ReportsEveryFindingOfEveryPackageInOrderWhateverTheJobs) {
  // The clean package adds no line of its own, but it counts in the total of four packages.
  const std::string clean = write("folder/a.kivpkg", testing::sample_package());
  const std::string faulty = write("folder/b.kivpkg", faulty_package());
  Bytes padded = testing::sample_package();
  // resize() appends eight zero bytes after a complete message, so the package still reads and
  // earns just a warning.
  padded.resize(padded.size() + 8);
  const std::string tail = write("folder/c.kivpkg", padded);
  const std::string missing = (dir_ / "missing.kivpkg").string();
  // The folder's packages come in name order, then the missing file, as the arguments name them.
  // The three findings of b and the unreadable file make four errors, and the trailing bytes of c
  // the one warning. The system's own text for a missing file is asked for, since its wording
  // differs between platforms.
  const std::string expected =
      faulty + ": error[segment-overlap] tiles[physical_tile=0].segments[0]: segment 0 of tile 0 "
               "[0x4c000, 0x4c100) overlaps segment 1 [0x4c080, 0x4c0a0)\n" +
      faulty + ": error[segment-overlap] tiles[physical_tile=0].segments[1]: segment 1 of tile 0 "
               "[0x4c080, 0x4c0a0) overlaps segment 0 [0x4c000, 0x4c100)\n" +
      faulty + ": error[debug-region-unknown-tile] debug_regions[0]: debug region 0 is on tile 9, "
               "which has no tile image\n" +
      tail + ": warning[trailing-bytes] package: 8 bytes follow the package's message\n" +
      missing + ": error[unreadable] package: " +
      std::make_error_code(std::errc::no_such_file_or_directory).message() + "\n" +
      "4 errors, 1 warning in 4 packages\n";
  // One job and several must give identical output, so the order cannot depend on which package is
  // finished first.
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    // The sample's awkwardly named output is a bf16 binding whose slices hold twice its shape.
    const ProgramOutcome r = kivpkg({"lint", "--ignore", "binding-size-mismatch", "-j", jobs,
                                     (dir_ / "folder").string(), missing});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
    EXPECT_EQ(r.status, 1);
  }
  const ProgramOutcome ok = kivpkg({"lint", "--ignore", "binding-size-mismatch", clean});
  EXPECT_EQ(ok.out, "0 errors, 0 warnings in 1 package\n");
  EXPECT_EQ(ok.status, 0);
}

TEST_F(KivpkgLint, WarningsFailOnlyWithWerrorAndIgnoredRulesAreLeftOut) {
  Bytes padded = testing::sample_package();
  padded.resize(padded.size() + 8);
  const std::string tail = write("tail.kivpkg", padded);
  // The sample's own binding-size-mismatch finding is not ignored here, and the status is still 0,
  // so it too is no more than a warning.
  EXPECT_EQ(kivpkg({"lint", tail}).status, 0);
  EXPECT_EQ(kivpkg({"lint", "--Werror", tail}).status, 1);
  // Both rules have to be ignored, since --Werror would fail on either finding. An ignored finding
  // also drops out of the counts.
  const ProgramOutcome ignored = kivpkg({"lint", "--Werror", "--ignore", "trailing-bytes",
                                         "--ignore", "binding-size-mismatch", tail});
  EXPECT_EQ(ignored.out, "0 errors, 0 warnings in 1 package\n");
  EXPECT_EQ(ignored.status, 0);

  // An unknown rule name, a --max-usage of 101 and a command without a path are refused as usage
  // errors, before anything is printed to standard output.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"lint", "--ignore", "no-such-rule", tail},
        std::vector<std::string>{"lint", "--max-usage", "101", tail},
        std::vector<std::string>{"lint"}}) {
    const ProgramOutcome r = kivpkg(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(KivpkgLint, JsonGivesOneObjectPerPackagePerLine) {
  const std::string faulty = write("faulty.kivpkg", faulty_package());
  const std::string clean = write("clean.kivpkg", testing::sample_package());
  const ProgramOutcome r =
      kivpkg({"lint", "--json", "--ignore", "binding-size-mismatch", faulty, clean});
  EXPECT_EQ(r.status, 1);
  // Each package takes one line, so the first newline separates the two objects, and each is
  // checked by itself.
  const std::size_t newline = r.out.find('\n');
  ASSERT_NE(newline, std::string::npos);
  rapidjson::Document first;
  first.Parse(r.out.substr(0, newline).c_str());
  ASSERT_FALSE(first.HasParseError());
  EXPECT_EQ(std::string(first["path"].GetString()), faulty);
  const auto& findings = first["findings"];
  // Two findings for the overlap, one per segment, and one for the debug region.
  ASSERT_EQ(findings.Size(), 3u);
  const auto& overlap = findings[0];
  EXPECT_EQ(std::string(overlap["rule"].GetString()), "segment-overlap");
  EXPECT_EQ(std::string(overlap["severity"].GetString()), "error");
  EXPECT_EQ(std::string(overlap["record"].GetString()), "tiles[physical_tile=0].segments[0]");
  // The message here is worded differently from the line in the text output. It is the library's
  // own error for the overlap, so the expected value is built through PackageError and follows any
  // change to how that class formats its messages.
  EXPECT_EQ(std::string(overlap["message"].GetString()),
            PackageError::invalid("overlapping segments on tile 0: 0x4c000..0x4c100 and "
                                  "0x4c080..0x4c0a0")
                .message());
  EXPECT_EQ(std::string(overlap["kind"].GetString()), "Invalid");
  EXPECT_EQ(std::string(overlap["debug"].GetString()),
            PackageError::invalid("overlapping segments on tile 0: 0x4c000..0x4c100 and "
                                  "0x4c080..0x4c0a0")
                .debug());
  // A clean package still gets its object, with an empty list. Comparing all that is left also
  // shows that no line of totals follows the JSON.
  EXPECT_EQ(r.out.substr(newline + 1), "{\"path\":\"" + clean + "\",\"findings\":[]}\n");
}

// A package whose `count` debug regions are all on a tile the package lacks.
Bytes package_with_unknown_tile_regions(unsigned count) {
  return testing::sample_package([&](wire::Application::Builder root) {
    // Initialising the list replaces the sample's own debug regions, so the package has exactly
    // count of them and as many findings of this rule.
    auto regions = root.initDebugRegions(count);
    for (unsigned i = 0; i < count; ++i) {
      regions[i].setPhysicalTile(9);
      regions[i].setSize(4);
      regions[i].setName("r");
    }
  });
}

// Counts occurrences, which equals the number of lines as long as the part appears once in each,
// as a rule's tag does here.
std::size_t count_lines(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Text shows 100 findings per rule and package, then one line for the rest; --json shows all.
// The counts and the exit status take in every finding, shown or not.
TEST_F(KivpkgLint, TextShowsAHundredFindingsPerRuleThenCountsTheRest) {
  // 1150 findings against the default limit of 100 leave 1,050 unshown, enough to need a comma in
  // the line for the rest. The closing totals write 1150 without one.
  const std::string many = write("many.kivpkg", package_with_unknown_tile_regions(1150));
  const std::string rule = ": error[debug-region-unknown-tile] ";
  const ProgramOutcome text = kivpkg({"lint", "--ignore", "binding-size-mismatch", many});
  EXPECT_EQ(count_lines(text.out, rule), 100u);
  // Indexes start at 0, so the hundredth and last finding shown is region 99.
  EXPECT_NE(text.out.find(many + ": error[debug-region-unknown-tile] debug_regions[99]: "),
            std::string::npos);
  EXPECT_NE(text.out.find("\n" + many + ": … and 1,050 more debug-region-unknown-tile errors "
                                         "(--max-findings 0 shows all)\n1150 errors, 0 warnings "
                                         "in 1 package\n"),
            std::string::npos);
  EXPECT_EQ(text.status, 1);

  const ProgramOutcome all =
      kivpkg({"lint", "--max-findings", "0", "--ignore", "binding-size-mismatch", many});
  EXPECT_EQ(count_lines(all.out, rule), 1150u);
  EXPECT_EQ(all.out.find("more debug-region"), std::string::npos);

  // A limit of 1149 leaves a single finding over, which checks the singular "error" in that line.
  const ProgramOutcome one = kivpkg({"lint", "--max-findings", "1149", "--ignore",
                                     "binding-size-mismatch", many});
  EXPECT_NE(one.out.find(": … and 1 more debug-region-unknown-tile error (--max"),
            std::string::npos);

  // A null limit stands for a command without --max-findings.
  for (const auto& [limit, shown] : {std::pair<const char*, unsigned>{nullptr, 1150}, {"7", 7}}) {
    std::vector<std::string> args{"lint", "--json", "--ignore", "binding-size-mismatch", many};
    // Position 2 is just after "lint" and "--json", so the option goes in ahead of the others.
    if (limit != nullptr) args.insert(args.begin() + 2, {"--max-findings", limit});
    const ProgramOutcome json = kivpkg(args);
    EXPECT_EQ(json.status, 1);
    rapidjson::Document document;
    document.Parse(json.out.c_str());
    ASSERT_FALSE(document.HasParseError()) << json.out.substr(0, 200);
    EXPECT_EQ(document["findings"].Size(), shown);
    if (limit == nullptr) {
      EXPECT_FALSE(document.HasMember("omitted"));
    } else {
      // With a limit of 7 the object reports 1150 - 7 = 1143 findings left out, under the rule's
      // name. Without a limit the key is absent altogether, not zero.
      EXPECT_EQ(document["omitted"]["debug-region-unknown-tile"].GetUint(), 1150u - shown);
    }
  }
}

// Packages whose text passes what a worker holds for a later package (a few MiB) still come out
// whole and in order: the later one waits for its turn instead of holding everything.
TEST_F(KivpkgLint, LongTextsOfSeveralPackagesKeepTheirOrder) {
  const Bytes bytes = package_with_unknown_tile_regions(60000);
  const std::string first = write("a.kivpkg", bytes);
  const std::string second = write("b.kivpkg", bytes);
  const std::string third = write("c.kivpkg", bytes);
  const ProgramOutcome r = kivpkg({"lint", "-j", "3", "--max-findings", "0", "--ignore",
                                   "binding-size-mismatch", first, second, third});
  EXPECT_EQ(r.status, 1);
  // Checks that the test still does its work: the three equal packages must print more than 12 MiB
  // together, over 4 MiB each. With shorter texts the order could hold without any worker having
  // to wait.
  ASSERT_GT(r.out.size(), 3u * 4 * 1024 * 1024);
  const std::string rule = ": error[debug-region-unknown-tile] ";
  // The path is part of the search, so each package's lines are counted apart and a lost or
  // doubled piece of text shows up.
  EXPECT_EQ(count_lines(r.out, first + rule), 60000u);
  EXPECT_EQ(count_lines(r.out, second + rule), 60000u);
  EXPECT_EQ(count_lines(r.out, third + rule), 60000u);
  // The last line of one package must come before the first line of the next, which rules out
  // interleaved text as well as a wrong order.
  EXPECT_LT(r.out.rfind(first + rule), r.out.find(second + rule));
  EXPECT_LT(r.out.rfind(second + rule), r.out.find(third + rule));
  EXPECT_TRUE(r.out.ends_with("180000 errors, 0 warnings in 3 packages\n"));
}

TEST_F(KivpkgLint, APackageThatDoesNotReadIsAnErrorWhateverIsIgnored) {
  Bytes truncated = testing::sample_package();
  // Eight bytes short, the message is incomplete and cannot be decoded.
  truncated.resize(truncated.size() - 8);
  const std::string broken = write("broken.kivpkg", truncated);
  // The name is accepted by --ignore, as the status is 1 and not the 2 of an unknown rule, but the
  // finding is reported and counted all the same.
  const ProgramOutcome r = kivpkg({"lint", "--ignore", "unreadable", broken});
  EXPECT_NE(r.out.find(broken + ": error[unreadable] package: "), std::string::npos);
  EXPECT_NE(r.out.find("1 error, 0 warnings in 1 package\n"), std::string::npos);
  EXPECT_EQ(r.status, 1);

  // A folder without packages is most likely the wrong folder, as for validate.
  fs::create_directories(dir_ / "empty");
  const ProgramOutcome empty = kivpkg({"lint", (dir_ / "empty").string()});
  // Treated as a usage error, with nothing on standard output, so a script does not take "0
  // errors" for a pass.
  EXPECT_EQ(empty.status, 2);
  EXPECT_EQ(empty.out, "");
  EXPECT_EQ(empty.err, "kivpkg: " + (dir_ / "empty").string() +
                           ": no packages (*.kivpkg) in this folder\n");
}

TEST_F(KivpkgLint, ReportOfAPackageThatDoesNotValidateListsItsFindingsFirst) {
  const std::string faulty = write("faulty.kivpkg", faulty_package());
  // The status is 1 although the page is written, so a script must not take that status to mean
  // there is no report.
  const ProgramOutcome r = kivpkg({"report", faulty, "-o", (dir_ / "report.html").string()});
  EXPECT_EQ(r.status, 1);
  // Standard error names just the overlap, in the library's wording, and sends the reader to the
  // page for the rest.
  EXPECT_EQ(r.err, "kivpkg: " + faulty + ": " +
                       PackageError::invalid("overlapping segments on tile 0: 0x4c000..0x4c100 "
                                             "and 0x4c080..0x4c0a0")
                           .message() +
                       "; the report lists its findings\n");
  const std::string page = testing::read_file(dir_ / "report.html");
  EXPECT_NE(page.find("\"findings\":[[\"error\",\"segment-overlap\","), std::string::npos);

  // A package that does not even decode has nothing to draw.
  Bytes truncated = testing::sample_package();
  truncated.resize(truncated.size() - 8);
  const std::string broken = write("broken.kivpkg", truncated);
  const ProgramOutcome none = kivpkg({"report", broken, "-o", (dir_ / "broken.html").string()});
  EXPECT_EQ(none.status, 1);
  // The output file must not exist at all after this failure, not even empty.
  EXPECT_FALSE(fs::exists(dir_ / "broken.html"));
}

}  // namespace
}  // namespace kiv_package

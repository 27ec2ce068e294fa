// kivpkg size end to end: hostile names through CSV and JSON, a package that does not validate,
// the diff against a baseline and the gate's exit statuses.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <capnp/message.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "support/fixtures.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"

namespace kiv_package {
namespace {

namespace wire = application_capnp;
using testing::ProgramOutcome;

// Builds small packages whose byte counts can be worked out by hand, runs kivpkg size on them and
// checks its text, CSV and JSON output and its exit status. One builder makes them all but the
// garbage and the one without tiles: its arguments set the code and weight sizes that the diffs
// measure, and a flag adds the slices that break validation. CSV output goes through a small
// parser here and JSON through rapidjson, so names are compared after unquoting. The expected
// numbers follow from the builder's sizes and the window constant, so a change to either must be
// carried into the tests.
constexpr std::uint64_t kWindow = 0x9c000;
// The comma, quotes and line feed each need care in CSV, JSON or a text table; the name must come
// back from CSV and JSON unchanged.
const std::string kHostile = "a,\"b\"\nc<d>";

// Two tiles; `hostile` on both, `w` on tile 5; tile 4's code segment `code` bytes long. With
// `stray`, a package that fails validation: two of its slices overlap and one lies on tile 9,
// which has no image.
testing::Bytes package(std::uint32_t code, std::uint32_t weight, bool stray = false) {
  capnp::MallocMessageBuilder message;
  auto root = testing::minimal_package(message);
  auto tiles = root.initTiles(2);
  tiles[0].setPhysicalTile(4);
  tiles[1].setPhysicalTile(5);
  auto segment = tiles[0].initSegments(1)[0];
  testing::set_segment(segment, 0x4c000, code);
  // Half as many bytes in the file as in memory, so that the two columns cannot be mixed up
  // unnoticed: a code size of 0x1000 gives 4096 and 2048.
  segment.initData(code / 2);
  auto inputs = root.initInputs(1);
  // The 0x30 bytes are what the first two slices hold together, 0x10 on tile 4 and 0x20 on tile 5.
  testing::set_binding(inputs[0], kHostile.c_str(), "u8", {0x30});
  auto slices = inputs[0].initSlices(stray ? 4 : 2);
  testing::set_slice(slices[0], 4, 0x60000, 0, 0x10);
  testing::set_slice(slices[1], 5, 0x60000, 0x10, 0x20);
  if (stray) {
    // Starts 0x10 into the 0x20 bytes of the slice before it, so [0x60010, 0x60020) is covered
    // twice and tile 5 holds 0x30 distinct bytes, not 0x40.
    testing::set_slice(slices[2], 5, 0x60010, 0x30, 0x20);
    testing::set_slice(slices[3], 9, 0x60000, 0x50, 0x8);
  }
  auto weights = root.initWeights(1);
  testing::set_binding(weights[0], "w", "u8", {weight});
  testing::set_slice(weights[0].initSlices(1)[0], 5, 0x70000, 0, weight);
  return testing::frame(message);
}

// RFC 4180: fields split at commas outside quotes, "" a quote inside them, lines at CRLF.
std::vector<std::vector<std::string>> parse_csv(const std::string& text) {
  // Starts with one line of one empty field, so there is a last field to append to from the first
  // character on.
  std::vector<std::vector<std::string>> lines(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Must come before the test for a closing quote: in "a""b" the second quote has another
      // after it, so one quote is kept and both are passed over, giving a"b.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        lines.back().back() += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        lines.back().back() += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      // Opens the next field at once, so a comma at the end of a line leaves an empty last field.
      lines.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // Reached outside quotes only; a line feed within a quoted name stays in its field. A CR or
      // LF on its own outside quotes is kept as text.
      lines.emplace_back(1);
      ++i;
    } else {
      lines.back().back() += c;
    }
  }
  // The CRLF that ends the last line has opened one more, with a single empty field; it is
  // dropped. Empty text therefore gives no lines at all.
  if (lines.back() == std::vector<std::string>(1)) lines.pop_back();
  return lines;
}

class KivpkgSize : public testing::ScratchFolderTest {
 protected:
  ProgramOutcome kivpkg(const std::vector<std::string>& args) {
    return testing::run_program(KIV_BINARY_DIR "/kivpkg", args, dir_);
  }
};

TEST_F(KivpkgSize, CsvKeepsHostileNamesOneFieldWithTheSumsOfTheSlices) {
  const std::string p = write("p.kivpkg", package(0x1000, 0x100));
  const ProgramOutcome r = kivpkg({"size", "--csv", "-d", "tile,kind,name", p});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = parse_csv(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], (std::vector<std::string>{"tile", "kind", "name", "memory_bytes", "file_bytes", "tiles",
                                                "max_tile_bytes"}));
  std::map<std::vector<std::string>, std::vector<std::string>> rows;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Three columns for the dimensions asked for and four for the measures; the slicing below
    // relies on this count.
    ASSERT_EQ(lines[i].size(), 7u) << i;
    // Keyed by tile, kind and name, so the checks don't depend on the order of the rows.
    rows[{lines[i][0], lines[i][1], lines[i][2]}] = {lines[i].begin() + 3, lines[i].end()};
  }
  EXPECT_EQ(rows.at({"4", "input", kHostile}), (std::vector<std::string>{"16", "0", "1", "16"}));
  EXPECT_EQ(rows.at({"5", "input", kHostile}), (std::vector<std::string>{"32", "0", "1", "32"}));
  EXPECT_EQ(rows.at({"4", "segment", "[no region]"}), (std::vector<std::string>{"4096", "2048", "1", "4096"}));
  // 638976 less 4096 of segment and 16 of input leaves 634864 bytes free.
  EXPECT_EQ(rows.at({"4", "free", "[free]"}),
            (std::vector<std::string>{std::to_string(kWindow - 0x1000 - 0x10), "0", "1",
                                      std::to_string(kWindow - 0x1000 - 0x10)}));
  EXPECT_EQ(rows.at({"5", "weight", "w"}), (std::vector<std::string>{"256", "0", "1", "256"}));
  // Segment, input and free on tile 4; input, weight and free on tile 5. A row for the total would
  // make it seven.
  EXPECT_EQ(rows.size(), 6u);
}

TEST_F(KivpkgSize, JsonOfAPackageThatFailsValidation) {
  const std::string p = write("p.kivpkg", package(0x1000, 0x100, true));
  // Makes sure the package really fails validation, or the success of size below would show
  // nothing.
  ASSERT_NE(kivpkg({"validate", p}).status, 0);
  const ProgramOutcome r = kivpkg({"size", "--json", p});
  ASSERT_EQ(r.status, 0) << r.err;
  rapidjson::Document doc;
  ASSERT_FALSE(doc.Parse(r.out.c_str()).HasParseError()) << r.out;
  const auto& size = doc["size"];
  EXPECT_EQ(size["overlapping_bytes"].GetUint64(), 0x10u);
  // Free space is counted too, so each tile with an image adds its whole window; tile 9 has no
  // window and adds only its slice's 8 bytes.
  EXPECT_EQ(size["total"]["memory_bytes"].GetUint64(), 2 * kWindow + 8);
  bool found = false;
  bool stray = false;
  for (const auto& row : size["rows"].GetArray()) {
    // Rows come at more than one depth: a path of one name is a group, one of two names an entry
    // within a group.
    if (row["path"].Size() == 1 && row["path"][0].GetString() == std::string("[no tile image]")) {
      stray = true;
      EXPECT_EQ(row["memory_bytes"].GetUint64(), 8u);
    }
    if (row["path"].Size() == 2 && row["path"][1].GetString() == kHostile) {
      found = true;
      // 0x10 on tile 4; on tile 5 [0x60000, 0x60030) once, however many slices cover it.
      EXPECT_EQ(row["memory_bytes"].GetUint64(), 0x10u + 0x30);
      EXPECT_EQ(row["tiles"].GetUint64(), 2u);
      EXPECT_EQ(row["max_tile_bytes"].GetUint64(), 0x30u);
    }
  }
  EXPECT_TRUE(found);
  EXPECT_TRUE(stray);
  EXPECT_EQ(size["tiles"].Size(), 2u);  // tiles with an image only
  // Tile 4 holds 0x1010 bytes; tile 5 holds 0x130, its 0x30 of input and 0x100 of weight.
  EXPECT_EQ(size["tiles"][0]["physical_tile"].GetUint(), 4u);  // the fuller one first
  EXPECT_FALSE(doc.HasMember("diff"));
}

TEST_F(KivpkgSize, DiffAgainstABaselineAndTheGate) {
  const std::string base = write("base.kivpkg", package(0x1000, 0x100));
  // Code grows by 0x800 on tile 4 and the weight by 0x80 on tile 5: 0x880, or 2176 bytes, in all,
  // and 2048 when only tile 4 is asked for.
  const std::string grown = write("grown.kivpkg", package(0x1800, 0x180));
  const std::string garbage = write("garbage.kivpkg", std::string_view("not a package at all"));
  const std::string stray = write("stray.kivpkg", package(0x1000, 0x100, true));
  // A package whose list of tiles is empty, for the case in which --min-free has no tile to look
  // at.
  capnp::MallocMessageBuilder imageless;
  testing::minimal_package(imageless).initTiles(0);
  const std::string no_images = write("no-images.kivpkg", testing::frame(imageless));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string last_error;  // the reason, on standard error's last line
    bool table = true;       // whether a table comes before it
  };
  // Both limits are inclusive: growth of 0x800 passes --fail-above 0x800 and fails 0x7ff, and free
  // bytes equal to --min-free pass. Limits may be given in hex, but messages print them in
  // decimal. A package that shrank passes --fail-above 0. Status 1 is a failed gate, an absent
  // tile or an unreadable package; status 2 is a command line refused, such as --fail-above
  // without --baseline.
  const std::vector<Case> cases = {
      {{"size", base, "--baseline", base, "--fail-above", "0"}, 0, ""},
      {{"size", grown, "--baseline", base, "--fail-above", "0x1000"}, 0, ""},
      {{"size", grown, "--baseline", base, "--fail-above", "0x7ff"},
       1, "kivpkg: size: used bytes grew by 2176, more than --fail-above 2047"},
      {{"size", grown, "--baseline", base, "--fail-above", "0x800", "--tile", "4"},
       0, ""},
      {{"size", grown, "--baseline", base, "--fail-above", "0x7ff", "--tile", "4"},
       1, "kivpkg: size: used bytes grew by 2048, more than --fail-above 2047"},
      {{"size", base, "--baseline", grown, "--fail-above", "0"}, 0, ""},
      {{"size", base, "--min-free", std::to_string(kWindow - 0x1000)}, 1,
       "kivpkg: size: tile 4 keeps " + std::to_string(kWindow - 0x1010) + " free bytes, fewer than --min-free " +
           std::to_string(kWindow - 0x1000)},
      {{"size", base, "--min-free", std::to_string(kWindow - 0x1010)}, 0, ""},
      // A gate over nothing is no pass: a tile on neither side, or no tile image at all.
      {{"size", base, "--tile", "99", "--min-free", "1"}, 1, "kivpkg: " + base + ": no tile image 99", false},
      {{"size", grown, "--baseline", base, "--tile", "99", "--fail-above", "0"},
       1, "kivpkg: " + grown + ": no tile image 99", false},
      {{"size", stray, "--tile", "9"}, 1, "kivpkg: " + stray + ": no tile image 9", false},
      {{"size", no_images, "--min-free", "1"}, 1, "kivpkg: size: no tile image to judge --min-free by"},
      {{"size", base, "--fail-above", "10"}, 2, ""},
      {{"size", base, "-d", "kind,colour"}, 2, ""},
      {{"size", base, "--json", "--csv"}, 2, ""},
      {{"size", garbage}, 1, ""},
      {{"size", base, "--baseline", garbage}, 1, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const ProgramOutcome r = kivpkg(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // An empty reason leaves the message unchecked; only the status counts for that case.
    if (!c.last_error.empty()) {
      ASSERT_TRUE(r.err.ends_with(c.last_error + "\n")) << r.err;
      EXPECT_EQ(r.out != "", c.table);  // the table comes first
    }
  }
}

// The package's used bytes hold the slices on tile 9, which has no image: the line says how
// many of them no tile holds (the stray slice's 8 bytes).
TEST_F(KivpkgSize, UsedBytesSayWhatNoTileHolds) {
  const ProgramOutcome r = kivpkg({"size", write("stray.kivpkg", package(0x1000, 0x100, true))});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" of 2 tiles (8 of them in slices on tiles without an image), "), std::string::npos) << r.out;
}

// The two packages are read side by side; the package's failure is told first, and alone.
TEST_F(KivpkgSize, APackageThatFailsToReadIsToldBeforeItsBaseline) {
  const std::string base = write("base.kivpkg", package(0x1000, 0x100));
  const std::string garbage = write("garbage.kivpkg", std::string_view("not a package at all"));
  const std::string missing = path("missing.kivpkg");
  struct Case {
    std::string package, baseline, named;
  };
  // Both files fail in the first two cases, with the kinds of failure swapped, so the order told
  // cannot come from the kind. In the last two the package is good and its baseline is the one
  // named.
  for (const Case& c : {Case{garbage, missing, garbage}, Case{missing, garbage, missing}, Case{base, garbage, garbage},
                        Case{base, missing, missing}}) {
    SCOPED_TRACE(c.package + " --baseline " + c.baseline);
    const ProgramOutcome r = kivpkg({"size", c.package, "--baseline", c.baseline});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("kivpkg: " + c.named + ": ")) << r.err;
    // Exactly one line: when both files fail, the baseline's failure must not follow the
    // package's.
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  }
}

TEST_F(KivpkgSize, DiffRowsJsonAndCsvCarryBeforeAfterAndDelta) {
  const std::string base = write("base.kivpkg", package(0x1000, 0x100));
  const std::string grown = write("grown.kivpkg", package(0x1800, 0x180));
  const ProgramOutcome r = kivpkg({"size", "--json", grown, "--baseline", base});
  ASSERT_EQ(r.status, 0) << r.err;
  rapidjson::Document doc;
  ASSERT_FALSE(doc.Parse(r.out.c_str()).HasParseError());
  const auto& diff = doc["diff"];
  std::int64_t sum = 0;
  std::map<std::string, std::int64_t> deltas;
  for (const auto& row : diff["rows"].GetArray()) {
    // Only the top rows are summed, as the rows below them are parts of the same bytes and would
    // count twice. Here +0x800, +0x80, 0 and -0x880 give 0: the windows keep their size, so what
    // is used comes out of what is free.
    if (row["path"].Size() == 1) sum += row["delta_bytes"].GetInt64();
    if (row["path"].Size() == 2) deltas[row["path"][1].GetString()] = row["delta_bytes"].GetInt64();
    EXPECT_EQ(row["after_bytes"].GetInt64() - row["before_bytes"].GetInt64(), row["delta_bytes"].GetInt64());
  }
  EXPECT_EQ(diff["total"]["delta_bytes"].GetInt64(), sum);
  EXPECT_EQ(deltas.at("w"), 0x80);
  EXPECT_EQ(deltas.at("[no region]"), 0x800);
  EXPECT_EQ(deltas.at(kHostile), 0);
  EXPECT_EQ(deltas.at("[free]"), -0x880);
  // Tile 4 grew by 0x800 against 0x80 on tile 5 and comes first.
  EXPECT_EQ(diff["tiles"][0]["physical_tile"].GetUint(), 4u);
  EXPECT_EQ(diff["tiles"][0]["delta_bytes"].GetInt64(), 0x800);

  const ProgramOutcome csv = kivpkg({"size", "--csv", grown, "--baseline", base});
  ASSERT_EQ(csv.status, 0) << csv.err;
  const auto lines = parse_csv(csv.out);
  // With no -d the rows are broken down by kind, then name.
  EXPECT_EQ(lines[0], (std::vector<std::string>{"kind", "name", "change", "before_bytes", "after_bytes",
                                                "delta_bytes", "delta_percent"}));
  bool found = false;
  for (const auto& line : lines) {
    // The weight goes from 256 to 384 bytes, and the 128 more are 50 percent of what it was
    // before.
    if (line.size() == 7 && line[1] == "w") {
      found = true;
      EXPECT_EQ(line[2], "grown");
      EXPECT_EQ(line[3], "256");
      EXPECT_EQ(line[4], "384");
      EXPECT_EQ(line[5], "128");
      EXPECT_EQ(line[6], "50");
    }
  }
  // Without this the test would pass if the CSV had no row for the weight.
  EXPECT_TRUE(found);
}

TEST_F(KivpkgSize, TextEscapesNamesAndFoldsPastTheLimit) {
  const std::string p = write("p.kivpkg", package(0x1000, 0x100));
  const ProgramOutcome r = kivpkg({"size", p, "-d", "name", "-n", "2", "--top", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Free: both windows less 0x1000 of segment and 0x130 of slices; tile 4 is 0x1010 full.
  const std::string expected =
      "      memory         file  tiles     max/tile  name\n"
      "     1273552            0      2       638688  [free]\n"
      "        4096         2048      1         4096  [no region]\n"
      "         304            0      -            -  [2 others]\n"
      "     1277952         2048      2       638976  TOTAL\n"
      "\n"
      "used 4400 bytes of 2 tiles, 0 bytes covered more than once\n"
      "\n"
      "    tile       free    used  fullest tiles\n"
      "       4     634864    0.6%\n"
      "free bytes per tile: median 636776, least 634864\n";
  EXPECT_EQ(r.out, expected);
  // With -n 0 nothing is folded, so the hostile name gets its own row: its line feed is shown as a
  // backslash and n, which keeps the row on one line, and its quotes stay as they are.
  const ProgramOutcome all = kivpkg({"size", p, "-d", "name", "-n", "0"});
  EXPECT_NE(all.out.find("  a,\"b\"\\nc<d>\n"), std::string::npos) << all.out;
}

}  // namespace
}  // namespace kiv_package

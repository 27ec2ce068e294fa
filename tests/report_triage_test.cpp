// The report's "Triage" section data: how each tile of the triage fixture ended, its line, the
// groups and the outputs, as the page's script reads them.

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "kiv_package/triage.hpp"
#include "kivpkg/render/report_html.hpp"
#include "kivpkg/render/report_triage.hpp"
#include "support/triage_fixture.hpp"

namespace kiv_package::testing {
namespace {

// The page's "triage" data of the fixture's run that left `dumps`.
rapidjson::Document page_triage_data(const std::map<std::uint32_t, Bytes>& dumps) {
  // ASSERT_* would need a function returning void, so a helper that returns the document checks
  // with EXPECT_*.
  auto app = read_bytes(triage_fixture_package());
  EXPECT_TRUE(app) << app.error();
  const auto triage = kiv_package::triage(*app, [&](std::uint32_t tile) -> std::optional<TileBytes> {
    const auto found = dumps.find(tile);
    if (found == dumps.end()) return std::nullopt;
    return TileBytes{kTileMemoryBase, found->second};
  });
  EXPECT_TRUE(triage) << triage.error();
  std::ostringstream page;
  kivpkg::write_report_html(*app, "fixture", page, nullptr, {}, nullptr, &*triage);
  const std::string html = page.str();
  const std::string start = "<script type=\"application/json\" id=\"kiv-data\">";
  const std::size_t from = html.find(start) + start.size();
  rapidjson::Document json;
  // The data ends at the first "</script>" after its start, as it does for a browser, so a string
  // holding that text would cut the JSON short and show as a parse error. Parse copies the strings
  // it keeps, so the temporary text may go afterwards.
  json.Parse(html.substr(from, html.find("</script>", from) - from).c_str());
  EXPECT_FALSE(json.HasParseError());
  return json;
}

TEST(ReportTriage, TilesGroupsAndOutputsForThePage) {
  const std::map<std::uint32_t, Bytes> dumps{{0, triage_dump(TileState::Finished, 0x4c010, 0x11)},
                                             {1, triage_dump(TileState::Faulted, 0x4c048, 0)},
                                             {2, triage_dump(TileState{0x77}, 0x4c044, 0x22)},
                                             {3, triage_dump(TileState::NotStarted, 0, 0)},
                                             {5, triage_dump(TileState::Finished, 0, 0x33)},
                                             {6, triage_dump(TileState::Running, 0, 0)}};
  const rapidjson::Document json = page_triage_data(dumps);
  const auto& data = json["triage"];
  EXPECT_FALSE(data["allFinished"].GetBool());
  using kivpkg::TileEnding;
  // Indexed by tile: 4 has no dump and 5 has a dump without an address, yet both must come out as
  // NoDiagnostics, even though tile 5's state says Finished.
  const TileEnding endings[] = {TileEnding::Finished,   TileEnding::Faulted,       TileEnding::OtherState,
                                TileEnding::NotStarted, TileEnding::NoDiagnostics, TileEnding::NoDiagnostics,
                                TileEnding::Running};
  // "tile", "ending" and "line" are parallel arrays, one entry per tile; the size is asserted
  // because the loop indexes into them.
  ASSERT_EQ(data["tile"].Size(), 7u);
  for (unsigned t = 0; t < 7; ++t) {
    EXPECT_EQ(data["tile"][t].GetUint(), t);
    EXPECT_EQ(data["ending"][t].GetUint(), static_cast<unsigned>(endings[t])) << t;
  }
  // State 0x77 has no name and is printed in decimal, 119. The address 0x4c044 lies 4 bytes into
  // the kernel, and the fill 0x22 changed all 8 bytes of the slice.
  EXPECT_STREQ(data["line"][2].GetString(),
               "tile 2: state 119 at kernel+0x4 [code]; \"out\" slice 2 written (8 of 8 bytes changed)");
  EXPECT_STREQ(data["groups"][0][0].GetString(),
               "2 tiles without diagnostics (1 dump missing, 1 tile with no diagnostic address): tiles 4, 5");
  // The second item of a group's row is its list of tiles, here 4 and 5.
  EXPECT_EQ(data["groups"][0][1].Size(), 2u);
  EXPECT_STREQ(data["outputs"][0].GetString(),
               "output \"out\": written on 3 of 7 tiles, untouched on tiles 1, 3, 6, not in the dump on tile 4");
}

// A tile whose word is gainsaid is drawn as such, never as how its word says it ended: here
// "not started" by its word, its output written.
TEST(ReportTriage, ATileThatDisagreesIsNotDrawnByItsWord) {
  // Both tiles carry the same word and differ in the fill: 0x11 on tile 0 contradicts "not
  // started", while 0 on tile 3 agrees with it. Tile 3 thus shows that the word alone does not
  // lead to Disagrees.
  const rapidjson::Document json = page_triage_data({{0, triage_dump(TileState::NotStarted, 0x4c010, 0x11)},
                                                     {3, triage_dump(TileState::NotStarted, 0, 0)}});
  const auto& data = json["triage"];
  EXPECT_EQ(data["ending"][0].GetUint(), static_cast<unsigned>(kivpkg::TileEnding::Disagrees));
  EXPECT_EQ(data["ending"][3].GetUint(), static_cast<unsigned>(kivpkg::TileEnding::NotStarted));
}

}  // namespace
}  // namespace kiv_package::testing

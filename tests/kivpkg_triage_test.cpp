// kivpkg triage end to end: the built program runs on the triage fixture, a folder of dumps and
// a profile buffer written here; its text, JSON and exit status are checked.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "kiv_package/profile_report.hpp"
#include "kiv_package/triage.hpp"
#include "support/json_keys.hpp"
#include "support/run_program.hpp"
#include "support/sample_package.hpp"
#include "support/scratch_folder.hpp"
#include "support/triage_fixture.hpp"

namespace kiv_package {
namespace {

using testing::ProgramOutcome;
using testing::triage_dump;

const std::string kKivpkg = KIV_BINARY_DIR "/kivpkg";
constexpr std::uint64_t kUnset = kProfileCounterUnset;

class KivpkgTriage : public testing::ScratchFolderTest {
 protected:
  void SetUp() override {
    ScratchFolderTest::SetUp();
    package_ = write("fixture.kivpkg", testing::triage_fixture_package());
    // Tiles 0..3 as the library test has them; 4 missing; 5 without diagnostics; 6 too short.
    write("mem/tile-0.bin", triage_dump(TileState::Finished, 0x4c010, 0x11));
    write("mem/tile-1.bin", triage_dump(TileState::Faulted, 0x4c048, 0x00));
    write("mem/tile-2.bin", triage_dump(TileState::Running, 0x4c044, 0x22, 3));
    write("mem/tile-3.bin", triage_dump(TileState::NotStarted, 0, 0x00));
    write("mem/tile-5.bin", triage_dump(TileState::Finished, 0x4c010, 0x33));
    write("mem/tile-6.bin", std::vector<std::byte>(0x107));
    write("mem/notes.txt", std::string_view("not a dump"));
    std::string counters;
    const std::uint64_t run[] = {0, 10, 20, 0, 10, kUnset, 5, kUnset, kUnset, kUnset, kUnset, kUnset};
    for (const std::uint64_t value : run) {
      for (int b = 0; b < 8; ++b) counters.push_back(static_cast<char>(value >> (8 * b)));
    }
    buffer_ = write("run.profile", counters);
  }
  ProgramOutcome kivpkg(const std::vector<std::string>& args) {
    return testing::run_program(kKivpkg, args, dir_);
  }
  // Every tile finished and wrote its output.
  void all_finished() {
    for (const std::uint32_t tile : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) {
      write("mem/tile-" + std::to_string(tile) + ".bin", triage_dump(TileState::Finished, 0x4c010, 0x11));
    }
  }

  std::string package_;
  std::string buffer_;
};

// A profile buffer zeroed and never written: the tiles it shows as never started are doubted
// on standard error, as profile and trace doubt it.
TEST_F(KivpkgTriage, DoubtsAProfileBufferNeverWritten) {
  const std::string zeros = write("zeros.profile", std::string(12 * 8, '\0'));
  const ProgramOutcome r =
      kivpkg({"triage", package_, "--memory", path("mem"), "--samples", zeros, "--clock-mhz", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kivpkg: warning: " + zeros + ": every counter is 0: was the profile buffer written?\n");
}

// Faults where no symbol names the pc, at two addresses: the group says so, not nothing.
TEST_F(KivpkgTriage, FaultsAtAddressesNoSymbolNamesSaySo) {
  write("mem/tile-1.bin", triage_dump(TileState::Faulted, 0x4e004, 0x00));
  write("mem/tile-3.bin", triage_dump(TileState::Faulted, 0x50000, 0x00));
  const ProgramOutcome r = kivpkg({"triage", package_, "--memory", path("mem")});
  EXPECT_NE(r.out.find("2 tiles faulted at 2 addresses no symbol names (--tiles shows each): tiles 1, 3\n"),
            std::string::npos)
      << r.out;
}

TEST_F(KivpkgTriage, GroupsThenOutputsForPeople) {
  const ProgramOutcome r =
      kivpkg({"triage", package_, "--memory", path("mem"), "--samples", buffer_, "--clock-mhz", "1"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "3 tiles without diagnostics (1 dump missing, 1 dump too short, 1 tile with no diagnostic "
            "address): "
            "tiles 4, 5, 6\n"
            "1 tile finished\n"
            "1 tile faulted at kernel+0x8 [code] in step 1 \"conv\" (Compute), 10 cycles before the run "
            "ended: tile 1\n"
            "1 tile running at kernel+0x4 [code] in step 0 \"load\" (Exchange), 15 cycles before the run "
            "ended: tile 2\n"
            "1 tile not started: tile 3\n"
            "output \"out\": written on 2 of 7 tiles, partly written on tile 2, untouched on tiles 1, 3, "
            "not in the dump on tiles 4, 6\n");
}

TEST_F(KivpkgTriage, TilesAddsALinePerTile) {
  const ProgramOutcome r = kivpkg({"triage", package_, "--memory", path("mem"), "--tiles", "--fill", "0x11"});
  EXPECT_EQ(r.status, 1);
  const std::string tail = r.out.substr(r.out.find("tile 0:"));
  EXPECT_EQ(tail,
            "tile 0: finished at main+0x10 [code]; \"out\" slice 0 untouched (0 of 8 bytes changed)\n"
            "tile 1: faulted at kernel+0x8 [code]; \"out\" slice 1 written (8 of 8 bytes changed)\n"
            "tile 2: running at kernel+0x4 [code]; \"out\" slice 2 written (8 of 8 bytes changed)\n"
            "tile 3: not started; \"out\" slice 3 written (8 of 8 bytes changed); state and profile disagree\n"
            "tile 4: dump missing; \"out\" slice 4 unread\n"
            "tile 5: no diagnostic address; \"out\" slice 5 written (8 of 8 bytes changed)\n"
            "tile 6: dump too short; \"out\" slice 6 unread\n");
}

// A state word no state names is kept: shown by its number in the text and in the JSON.
TEST_F(KivpkgTriage, AStateWordNoStateNamesIsShownByItsNumber) {
  write("mem/tile-1.bin", triage_dump(TileState{0xDEADBEEF}, 0x4c048, 0x00));
  ProgramOutcome r = kivpkg({"triage", package_, "--memory", path("mem"), "--tiles"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("1 tile state 3735928559 at kernel+0x8 [code]: tile 1\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("tile 1: state 3735928559 at kernel+0x8 [code];"), std::string::npos) << r.out;
  r = kivpkg({"triage", package_, "--memory", path("mem"), "--json"});
  rapidjson::Document json;
  ASSERT_FALSE(json.Parse(r.out.c_str()).HasParseError()) << r.out;
  EXPECT_EQ(json["tiles"][1]["state"].GetUint(), 0xDEADBEEFu);
  EXPECT_STREQ(json["tiles"][1]["symbol"].GetString(), "kernel");
  EXPECT_EQ(json["tiles"][1]["symbol_offset"].GetUint(), 8u);
}

TEST_F(KivpkgTriage, JsonForScripts) {
  write("mem/tile-9.bin", triage_dump(TileState::Finished, 0, 0));
  const ProgramOutcome r =
      kivpkg({"triage", package_, "--memory", path("mem"), "--samples", buffer_, "--clock-mhz", "1", "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kivpkg: " + path("mem") + ": note: tile-9.bin is of no tile of the package; left out\n");
  rapidjson::Document json;
  ASSERT_FALSE(json.Parse(r.out.c_str()).HasParseError()) << r.out;
  EXPECT_FALSE(json["all_finished"].GetBool());
  const auto& tiles = json["tiles"];
  ASSERT_EQ(tiles.Size(), 7u);
  const auto& faulted = tiles[1];
  EXPECT_EQ(faulted["physical_tile"].GetUint(), 1u);
  EXPECT_STREQ(faulted["dump"].GetString(), "present");
  EXPECT_EQ(faulted["state"].GetUint(), 3u);
  EXPECT_EQ(faulted["pc"].GetUint(), 0x4c048u);
  EXPECT_STREQ(faulted["symbol"].GetString(), "kernel");
  EXPECT_EQ(faulted["symbol_offset"].GetUint(), 8u);
  EXPECT_STREQ(faulted["regions"][0].GetString(), "code");
  EXPECT_STREQ(faulted["profile"].GetString(), "stopped");
  EXPECT_EQ(faulted["step"]["local_index"].GetUint(), 1u);
  EXPECT_STREQ(faulted["step"]["operation"].GetString(), "conv");
  EXPECT_STREQ(faulted["step"]["kind"].GetString(), "Compute");
  EXPECT_EQ(faulted["step"]["cycles_before_end"].GetUint(), 10u);
  EXPECT_STREQ(faulted["outputs"][0]["name"].GetString(), "out");
  EXPECT_EQ(faulted["outputs"][0]["slice"].GetUint(), 1u);
  EXPECT_STREQ(faulted["outputs"][0]["status"].GetString(), "untouched");
  EXPECT_EQ(faulted["outputs"][0]["bytes_changed"].GetUint(), 0u);
  const auto& missing = tiles[4];
  EXPECT_STREQ(missing["dump"].GetString(), "missing");
  EXPECT_TRUE(missing["state"].IsNull());
  EXPECT_TRUE(missing["pc"].IsNull());
  EXPECT_TRUE(missing["symbol"].IsNull());
  EXPECT_TRUE(missing["step"].IsNull());
  EXPECT_TRUE(missing["profile"].IsNull());
  EXPECT_STREQ(tiles[6]["dump"].GetString(), "short");
  EXPECT_STREQ(tiles[3]["profile"].GetString(), "never_started");
  const auto& groups = json["groups"];
  ASSERT_EQ(groups.Size(), 5u);
  EXPECT_TRUE(groups[0]["state"].IsNull());
  EXPECT_EQ(groups[0]["tiles"].Size(), 3u);
  EXPECT_EQ(groups[2]["state"].GetUint(), 3u);
  EXPECT_STREQ(groups[2]["symbol"].GetString(), "kernel");
  EXPECT_STREQ(groups[2]["operation"].GetString(), "conv");
  EXPECT_EQ(groups[2]["local_index"].GetUint(), 1u);
  EXPECT_EQ(groups[2]["tiles"][0].GetUint(), 1u);
  EXPECT_EQ(json["foreign_tiles"][0].GetUint(), 9u);
}

TEST_F(KivpkgTriage, ExitsZeroOnlyWhenEveryTileFinished) {
  all_finished();
  ProgramOutcome r = kivpkg({"triage", package_, "--memory", path("mem")});
  // Tile 5 has no diagnostic address: whether it finished cannot be told.
  EXPECT_EQ(r.status, 1);

  const std::string diagnosed = write("diagnosed.kivpkg", testing::triage_fixture_package(true));
  r = kivpkg({"triage", diagnosed, "--memory", path("mem")});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "7 tiles finished\noutput \"out\": written on all 7 tiles\n");

  // The profile says tiles 1..3 did not finish their plans, whatever their state says: they are
  // never counted among the finished tiles.
  r = kivpkg({"triage", diagnosed, "--memory", path("mem"), "--samples", buffer_, "--clock-mhz", "1"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "4 tiles finished\n"
            "1 tile state and profile disagree, finished by its word, stopped in step 1 \"conv\" by the profile: tile 1\n"
            "1 tile state and profile disagree, finished by its word, stopped in step 0 \"load\" by the profile: tile 2\n"
            "1 tile state and profile disagree, finished by its word, never started by the profile: tile 3\n"
            "but the profile shows 3 tiles that did not finish their plans\n"
            "output \"out\": written on all 7 tiles\n");
}

TEST_F(KivpkgTriage, UsageAndFileErrors) {
  std::filesystem::create_directories(path("folded/tile-0.bin"));
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err_start;
  } cases[] = {
      {{"triage", package_}, 2, "kivpkg: --memory is required"},
      {{"triage", package_, "--memory", path("mem"), "--samples", buffer_}, 2, "kivpkg: --samples requires --clock-mhz"},
      {{"triage", package_, "--memory", path("mem"), "--fill", "256"}, 2, "kivpkg: --fill: out of range"},
      {{"triage", package_, "--memory", path("nowhere")}, 1, "kivpkg: " + path("nowhere") + ": no such folder\n"},
      {{"triage", package_, "--memory", package_}, 1, "kivpkg: " + package_ + ": not a folder\n"},
      // A dump that cannot be read fails the triage, named by its file.
      {{"triage", package_, "--memory", path("folded")}, 1, "kivpkg: " + path("folded/tile-0.bin") + ": Is a directory\n"},
      {{"report", package_, "--memory", path("folded"), "-o", "-"}, 1,
       "kivpkg: " + path("folded/tile-0.bin") + ": Is a directory\n"},
      {{"triage", path("nowhere.kivpkg"), "--memory", path("mem")}, 1, "kivpkg: " + path("nowhere.kivpkg")},
      {{"triage", package_, "--memory", path("mem"), "--samples", package_, "--clock-mhz", "1"}, 1,
       "kivpkg: " + package_ + ": profile buffer holds"},
      // The report never replaces a dump it reads, nor takes the name of one it looks for.
      {{"report", package_, "--memory", path("mem"), "-o", path("mem/tile-5.bin")}, 2,
       "kivpkg: -o names " + path("mem/tile-5.bin") + ", which the command reads; write elsewhere\n"},
      {{"report", package_, "--memory", path("mem"), "-o", path("mem/tile-4.bin")}, 2,
       "kivpkg: -o names " + path("mem/tile-4.bin") + ", which the command reads; write elsewhere\n"},
  };
  for (const auto& c : cases) {
    const ProgramOutcome r = kivpkg(c.args);
    EXPECT_EQ(r.status, c.status) << c.err_start << "\n" << r.err;
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const std::vector<std::byte> dump = triage_dump(TileState::Finished, 0x4c010, 0x33);
  EXPECT_EQ(testing::read_file(path("mem/tile-5.bin")), std::string(reinterpret_cast<const char*>(dump.data()), dump.size()));
  EXPECT_FALSE(std::filesystem::exists(path("mem/tile-4.bin")));
}

// kivpkg report --memory: the same triage as a "Triage" section of the page, with the same
// notes and --fill; none for a package that does not validate.
TEST_F(KivpkgTriage, ReportAddsATriageSection) {
  write("mem/tile-9.bin", triage_dump(TileState::Finished, 0, 0));
  const std::string page = path("r.html");
  ProgramOutcome r = kivpkg({"report", package_, "--memory", path("mem"), "-o", page});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "kivpkg: " + path("mem") + ": note: tile-9.bin is of no tile of the package; left out\n");
  std::string html = testing::read_file(page);
  EXPECT_NE(html.find("\"triage\":{\"allFinished\":false,"), std::string::npos);
  // Tile 0 wrote 0x11 over the loaded zeros; with --fill 0x11 those bytes are as the host left them.
  EXPECT_NE(html.find("slice 0 written (8 of 8 bytes changed)"), std::string::npos);
  r = kivpkg({"report", package_, "--memory", path("mem"), "--fill", "0x11", "-o", page});
  EXPECT_EQ(r.status, 0) << r.err;
  html = testing::read_file(page);
  EXPECT_NE(html.find("slice 0 untouched (0 of 8 bytes changed)"), std::string::npos);

  // Loaded memory is known only for a package that validates: the page has no section then.
  const std::string faulty = write("faulty.kivpkg", testing::sample_package([](auto root) {
    root.getTiles()[0].getSegments()[1].setAddress(0x4c080);
  }));
  r = kivpkg({"report", faulty, "--memory", path("mem"), "-o", page});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("kivpkg: " + path("mem") +
                                ": note: no \"Triage\" section for a package that does not validate\n"))
      << r.err;
  EXPECT_EQ(testing::read_file(page).find("\"triage\":{"), std::string::npos);

  std::filesystem::remove(page);
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err_part;
  } failures[] = {
      {{"report", package_, "--memory", path("nowhere"), "-o", page}, 1, path("nowhere")},
      {{"report", package_, "--fill", "0x11", "-o", page}, 2, "--fill requires --memory"},
      {{"report", package_, "--memory", path("mem"), "--fill", "256", "-o", page}, 2, "--fill: out of range"},
  };
  for (const auto& f : failures) {
    r = kivpkg(f.args);
    EXPECT_EQ(r.status, f.status) << f.err_part << "\n" << r.err;
    EXPECT_NE(r.err.find(f.err_part), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(page)) << f.err_part;
  }
}

// A folder of dumps that cannot be a run of the package: words that name no state on every tile
// with diagnostics, each another. One line says so first, and those tiles are one group.
TEST_F(KivpkgTriage, DumpsThatCannotBeARunAreDoubtedFirstAndGroupedAsOne) {
  for (const std::uint32_t tile : {0u, 1u, 2u, 3u, 4u, 5u, 6u}) {
    write("junk/tile-" + std::to_string(tile) + ".bin",
          triage_dump(TileState{0x5a5a0000 + tile}, 0x4c000 + 0x40 * tile, 0x5a));
  }
  const std::string doubt =
      "6 of 6 tiles hold a state outside 0 to 3: are these dumps of a run of this package, starting at 0x4c000?";
  ProgramOutcome r = kivpkg({"triage", package_, "--memory", path("junk")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, doubt + "\n" +
                       "6 tiles in a state outside 0 to 3: tiles 0-4, 6\n"
                       "1 tile without diagnostics (1 tile with no diagnostic address): tile 5\n"
                       "output \"out\": written on all 7 tiles\n");
  // Each tile's own line keeps its word.
  r = kivpkg({"triage", package_, "--memory", path("junk"), "--tiles"});
  EXPECT_NE(r.out.find("\ntile 6: state 1515847686 at kernel+0x140;"), std::string::npos) << r.out;

  r = kivpkg({"triage", package_, "--memory", path("junk"), "--json"});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(testing::json_keys(r.out).starts_with("{warnings:[],all_finished,")) << testing::json_keys(r.out);
  rapidjson::Document json;
  ASSERT_FALSE(json.Parse(r.out.c_str()).HasParseError()) << r.out;
  ASSERT_EQ(json["warnings"].Size(), 1u);
  EXPECT_EQ(json["warnings"][0].GetString(), doubt);
  const auto& groups = json["groups"];
  ASSERT_EQ(groups.Size(), 2u);
  EXPECT_TRUE(groups[0]["unknown_states"].GetBool());
  EXPECT_TRUE(groups[0]["state"].IsNull());
  EXPECT_EQ(groups[0]["tiles"].Size(), 6u);
  EXPECT_FALSE(groups[1].HasMember("unknown_states"));
  EXPECT_EQ(json["tiles"][6]["state"].GetUint(), 0x5a5a0006u);

  // The report says it on standard error and first in its section, from the same result.
  const std::string page = path("r.html");
  r = kivpkg({"report", package_, "--memory", path("junk"), "-o", page});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "kivpkg: warning: " + path("junk") + ": " + doubt + "\n");
  const std::string html = testing::read_file(page);
  EXPECT_NE(html.find("\"warnings\":[\"" + doubt + "\"]"), std::string::npos);
  EXPECT_NE(html.find("6 tiles in a state outside 0 to 3: tiles 0-4, 6"), std::string::npos);
}

// Where the diagnostic words lie against the dumps' base and tile memory, said as what it is:
// never "dump too short" for a dump that starts above them or words no dump could hold.
TEST_F(KivpkgTriage, SaysDiagnosticWordsBelowTheBaseOrOutsideTileMemory) {
  // Every dump starts above the words at 0x4c100 (and the output at 0x4c180).
  ProgramOutcome r = kivpkg({"triage", package_, "--memory", path("mem"), "--base", "0x4c200", "--tiles"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "7 tiles without diagnostics (1 dump missing, the diagnostic words of 5 tiles at 0x4c100 lie below "
            "the dumps' base 0x4c200, 1 tile with no diagnostic address): tiles 0, 1, 2, 3, 4, 5, 6\n"
            "output \"out\": written on 0 of 7 tiles, not in the dump on tiles 0, 1, 2, 3, 4, 5, 6\n"
            "tile 0: the diagnostic words at 0x4c100 lie below the dumps' base 0x4c200; \"out\" slice 0 unread\n"
            "tile 1: the diagnostic words at 0x4c100 lie below the dumps' base 0x4c200; \"out\" slice 1 unread\n"
            "tile 2: the diagnostic words at 0x4c100 lie below the dumps' base 0x4c200; \"out\" slice 2 unread\n"
            "tile 3: the diagnostic words at 0x4c100 lie below the dumps' base 0x4c200; \"out\" slice 3 unread\n"
            "tile 4: dump missing; \"out\" slice 4 unread\n"
            "tile 5: no diagnostic address; \"out\" slice 5 unread\n"
            "tile 6: the diagnostic words at 0x4c100 lie below the dumps' base 0x4c200; \"out\" slice 6 unread\n");

  // Tiles 0 and 1 name 0xffffffff, tile 2 an address just below tile memory, tile 3 one whose
  // words run past its end.
  const std::string strange = write("strange.kivpkg", testing::triage_fixture_package(false, [](auto root) {
    root.getTiles()[0].setDiagnosticAddress(0xffffffff);
    root.getTiles()[1].setDiagnosticAddress(0xffffffff);
    root.getTiles()[2].setDiagnosticAddress(0x4bffc);
    root.getTiles()[3].setDiagnosticAddress(0xe7ffc);
  }));
  // Only tile 0 names 0xffffffff.
  const std::string lone = write("lone.kivpkg", testing::triage_fixture_package(false, [](auto root) {
    root.getTiles()[0].setDiagnosticAddress(0xffffffff);
  }));
  const struct {
    std::string package;
    std::vector<std::string> options;
    std::string group;
  } cases[] = {
      {lone, {}, "4 tiles without diagnostics (1 dump missing, 1 dump too short, diagnostic address 0xffffffff lies "
                 "outside tile memory, 1 tile with no diagnostic address): tiles 0, 4, 5, 6"},
      {strange, {}, "7 tiles without diagnostics (1 dump missing, 1 dump too short, the diagnostic addresses of 4 tiles lie "
           "outside tile memory, 1 tile with no diagnostic address): tiles 0, 1, 2, 3, 4, 5, 6"},
      // Below the base too, for tiles 0..3: outside tile memory is said.
      {strange, {"--base", "0x4c200"},
       "7 tiles without diagnostics (1 dump missing, the diagnostic words of tile 6 at 0x4c100 lie below the dumps' "
       "base 0x4c200, the diagnostic addresses of 4 tiles lie outside tile memory, 1 tile with no diagnostic "
       "address): tiles 0, 1, 2, 3, 4, 5, 6"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"triage", c.package, "--memory", path("mem"), "--tiles"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    r = kivpkg(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.starts_with(c.group + "\n")) << r.out;
    EXPECT_NE(r.out.find("\ntile 0: diagnostic address 0xffffffff lies outside tile memory;"), std::string::npos)
        << r.out;
    if (c.package == lone) continue;
    EXPECT_NE(r.out.find("\ntile 2: diagnostic address 0x4bffc lies outside tile memory;"), std::string::npos);
    EXPECT_NE(r.out.find("\ntile 3: diagnostic address 0xe7ffc lies outside tile memory;"), std::string::npos);
  }
  r = kivpkg({"triage", strange, "--memory", path("mem"), "--base", "0x4c200", "--json"});
  rapidjson::Document json;
  ASSERT_FALSE(json.Parse(r.out.c_str()).HasParseError()) << r.out;
  const char* dumps[] = {"outside_memory", "outside_memory", "outside_memory", "outside_memory",
                         "missing",        "present",        "below_base"};
  for (unsigned t = 0; t < 7; ++t) EXPECT_STREQ(json["tiles"][t]["dump"].GetString(), dumps[t]) << t;
  // The base and the address where they are why the words were not read, and only there.
  EXPECT_EQ(json["tiles"][6]["dump_base"].GetUint(), 0x4c200u);
  EXPECT_EQ(json["tiles"][6]["diagnostic_address"].GetUint(), 0x4c100u);
  EXPECT_EQ(json["tiles"][0]["diagnostic_address"].GetUint(), 0xffffffffu);
  EXPECT_FALSE(json["tiles"][5].HasMember("diagnostic_address"));
  EXPECT_FALSE(json["tiles"][4].HasMember("dump_base"));
}

// The keys docs/json.md promises, in the order they are written.
TEST_F(KivpkgTriage, JsonKeys) {
  const ProgramOutcome r =
      kivpkg({"triage", package_, "--memory", path("mem"), "--samples", buffer_, "--clock-mhz", "1", "--json"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(testing::json_keys(r.out),
            "{all_finished,"
            "tiles:[{physical_tile,dump,state,pc,symbol,symbol_offset,regions:[],profile,"
            "step:{local_index,operation,kind,kernel,start_cycle,cycles_before_end},"
            "outputs:[{name,slice,size,bytes_changed,status}],disagrees:[]}],"
            "groups:[{state,symbol,pc,operation,local_index,tiles:[],disagree}],"
            "foreign_tiles:[]}");
}

}  // namespace
}  // namespace kiv_package

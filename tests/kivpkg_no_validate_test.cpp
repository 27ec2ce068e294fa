// kivpkg dump, info and diff of packages that do not validate, with and without --no-validate,
// and the JSON of validate and info: the built program's whole output and exit status.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>
#include <rapidjson/pointer.h>

#include "support/json_keys.hpp"
#include "support/package_builders.hpp"
#include "support/run_program.hpp"
#include "support/sample_package.hpp"
#include "support/scratch_folder.hpp"

namespace kiv_package {
namespace {

using testing::Bytes;
using testing::ProgramOutcome;
namespace wire = application_capnp;

// Runs the built kivpkg program on package files written to a scratch folder and checks its
// standard output, standard error and exit status. The table kBroken holds, for each broken
// package, one change to the sample and what the read, the validation, the dumps and the diff say
// of it. The first test takes every row through dump, info and diff, with --no-validate and then
// without it. Later tests pick rows 0 and 2 by index, so the order of the table matters. The
// remaining tests cover packages that do not decode, and the JSON of validate and info.
class KivpkgNoValidate : public testing::ScratchFolderTest {
 protected:
  ProgramOutcome kivpkg(const std::vector<std::string>& args) {
    return testing::run_program(KIV_BINARY_DIR "/kivpkg", args, dir_);
  }
};

// A package a compiler got wrong: the sample with one field changed.
struct Broken {
  const char* name;
  // Handed to sample_package, which gives the bytes of the changed package, so a row states only
  // what differs from the sample.
  std::function<void(wire::Application::Builder)> change;
  // Begins after "kivpkg: PATH: " and has no newline; the test adds both, and the note about
  // --no-validate that follows.
  std::string refusal;                 // the read's sentence
  // In the order they are printed. An overlap is told once from each of the two segments, so that
  // row has two entries.
  std::vector<std::string> errors;     // what validation would say, after "PATH: "
  // The newline is part of it, so that 0x1000 is not found inside a longer number such as 0x10000.
  std::string text_line;               // a line of the text dump that shows the change
  // Its numbers are positions in the JSON arrays, not tile numbers: in the last row
  // /profile_tiles/0 is the plan whose physical_tile has become 9.
  const char* json_pointer;            // where the JSON dump shows it
  std::uint64_t json_value;
  // Has no final newline. A profile plan is matched by its tile number, so changing that number
  // reads as one plan removed and another added, not as a changed field.
  std::string difference;              // diff against the sample
};

// Row 0 moves segment 1, which is 0x20 bytes long, from 0x4e000 to 0x4c080, into segment 0 at
// 0x4c000 to 0x4c100. Row 1 moves a slice of 24 bytes to 0x1000, so it ends at 0x1018, below the
// window that starts at 0x4c000. A new row must leave counts and sizes alone, because its info
// output is compared with the sample's.
const Broken kBroken[] = {
    {"overlapping segments",
     [](wire::Application::Builder root) { root.getTiles()[0].getSegments()[1].setAddress(0x4c080); },
     "invalid package: overlapping segments on tile 0: 0x4c000..0x4c100 and 0x4c080..0x4c0a0",
     {"error[segment-overlap] tiles[physical_tile=0].segments[0]: segment 0 of tile 0 [0x4c000, 0x4c100) "
      "overlaps segment 1 [0x4c080, 0x4c0a0)",
      "error[segment-overlap] tiles[physical_tile=0].segments[1]: segment 1 of tile 0 [0x4c080, 0x4c0a0) "
      "overlaps segment 0 [0x4c000, 0x4c100)"},
     "        address: 0x4c080\n",
     "/tiles/0/segments/1/address",
     0x4c080,
     "tiles[physical_tile=0].segments[1].address: 0x4e000 -> 0x4c080"},
    {"a slice outside tile memory",
     [](wire::Application::Builder root) { root.getInputs()[0].getSlices()[0].setTileAddress(0x1000); },
     "invalid package: binding in references invalid tile memory",
     {"error[binding-slice-outside-window] inputs[name=\"in\"].slices[0]: slice 0 of binding in [0x1000, 0x1018) "
      "lies outside tile memory [0x4c000, 0xe8000)"},
     "        tile_address: 0x1000\n", "/inputs/0/slices/0/tile_address", 0x1000,
     "inputs[name=\"in\"].slices[0].tile_address: 0x60000 -> 0x1000"},
    {"a host call never invoked",
     [](wire::Application::Builder root) { root.getHostExchange().getCalls()[0].setInvocations(0); },
     "invalid package: host call fwd has no invocations",
     {"error[host-call-no-invocations] host_exchange.calls[name=\"fwd\"]: host call fwd has invocations 0"},
     "      invocations: 0\n", "/host_exchange/calls/0/invocations", 0,
     "host_exchange.calls[name=\"fwd\"].invocations: 2 -> 0"},
    {"a profile plan for an unknown tile",
     [](wire::Application::Builder root) { root.getProfileTiles()[0].setPhysicalTile(9); },
     "invalid package: invalid tile profile plan",
     {"error[profile-plan-unknown-tile] profile_tiles[physical_tile=9]: profile plan for tile 9, which has no "
      "tile image"},
     "    physical_tile: 9\n", "/profile_tiles/0/physical_tile", 9,
     "profile_tiles[physical_tile=0]: removed\nprofile_tiles[physical_tile=9]: added"},
};

// Builds the whole expected standard error of a --no-validate run: each sentence gets the path in
// front and a newline behind. An empty list gives an empty string.
std::string lines(const std::string& path, const std::vector<std::string>& errors) {
  std::string text;
  for (const std::string& error : errors) text += path + ": " + error + "\n";
  return text;
}

TEST_F(KivpkgNoValidate, ShowsEachBrokenPackageAsItStandsAndSaysWhatValidationWould) {
  const std::string good = write("good.kivpkg", testing::sample_package());
  // Taken once from the valid sample; the info output of every broken row has to equal it.
  const std::string summary = kivpkg({"info", good}).out;
  for (const Broken& row : kBroken) {
    SCOPED_TRACE(row.name);
    // The name is the same for each row, so the file holds the current row's package and the
    // expected messages can use one path.
    const std::string bad = write("bad.kivpkg", testing::sample_package(row.change));
    const std::string errors = lines(bad, row.errors);
    const ProgramOutcome text = kivpkg({"dump", "--no-validate", bad});
    EXPECT_EQ(text.status, 1);
    EXPECT_NE(text.out.find(row.text_line), std::string::npos) << text.out;
    EXPECT_EQ(text.err, errors);

    const ProgramOutcome json = kivpkg({"dump", "--json", "--no-validate", bad});
    EXPECT_EQ(json.status, 1);
    rapidjson::Document dump;
    dump.Parse(json.out.c_str());
    ASSERT_FALSE(dump.HasParseError());
    // Get gives a null pointer when the path is not in the document, so the check that follows
    // must stop the test before the value is read.
    const rapidjson::Value* shown = rapidjson::Pointer(row.json_pointer).Get(dump);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->GetUint64(), row.json_value);
    EXPECT_EQ(json.err, errors);

    // The changes leave every count and size as the sample's.
    const ProgramOutcome info = kivpkg({"info", "--no-validate", bad});
    EXPECT_EQ(info.status, 1);
    EXPECT_EQ(info.out, summary);
    EXPECT_EQ(info.err, errors);

    const ProgramOutcome diff = kivpkg({"diff", "--no-validate", good, bad});
    EXPECT_EQ(diff.status, 1);
    // The whole output is compared, so a row whose change touched a second field would fail here.
    EXPECT_EQ(diff.out, row.difference + "\n");
    EXPECT_EQ(diff.err, errors);

    // The file is written all the same.
    const ProgramOutcome to_file = kivpkg({"dump", "--no-validate", "-o", path("bad.txt"), bad});
    EXPECT_EQ(to_file.status, 1);
    EXPECT_EQ(to_file.out, "");
    EXPECT_EQ(to_file.err, errors);
    // The file must hold the same bytes as the dump to standard output: -o changes where the text
    // goes and nothing else.
    EXPECT_EQ(testing::read_file(path("bad.txt")), text.out);

    // Without the option each is refused, with the line that says the option shows it.
    const std::string refused =
        "kivpkg: " + bad + ": " + row.refusal + "\nkivpkg: " + bad + ": note: --no-validate shows it anyway\n";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"dump", bad}, {"dump", "--json", bad}, {"info", bad}, {"diff", good, bad}}) {
      // Both dump commands are traced as "dump"; the output in a failure message tells the text
      // form from the JSON one.
      SCOPED_TRACE(args.front());
      const ProgramOutcome r = kivpkg(args);
      // A refused package gives 2 from diff and 1 from the other commands. With --no-validate the
      // same diff gave 1, so the status tells a comparison that was made from one that was not.
      EXPECT_EQ(r.status, args.front() == "diff" ? 2 : 1);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, refused);
    }
  }
}

TEST_F(KivpkgNoValidate, DiffPrefixesEachSidesErrorsWithItsPathAndAValidPackageExitsZero) {
  const std::string a = write("a.kivpkg", testing::sample_package(kBroken[0].change));
  const std::string b = write("b.kivpkg", testing::sample_package(kBroken[2].change));
  const ProgramOutcome r = kivpkg({"diff", "--json", "--no-validate", a, b});
  EXPECT_EQ(r.status, 1);
  // Package a has two errors and b has one. All of a's come first, each with its own path, then
  // b's, which is the order of the arguments.
  EXPECT_EQ(r.err, lines(a, kBroken[0].errors) + lines(b, kBroken[2].errors));

  // Warnings are not what validation says: a package that validates shows with exit 0.
  const std::string good = write("good.kivpkg", testing::sample_package());
  for (const std::vector<std::string>& args : {std::vector<std::string>{"dump", "--no-validate", good},
                                               {"info", "--no-validate", good},
                                               {"diff", "--no-validate", good, good}}) {
    SCOPED_TRACE(args.front());
    const ProgramOutcome ok = kivpkg(args);
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.err, "");
    std::vector<std::string> plain = args;
    // Takes out --no-validate, which must therefore stay at index 1 in the rows above. For a valid
    // package the output has to be the same without it.
    plain.erase(plain.begin() + 1);
    EXPECT_EQ(ok.out, kivpkg(plain).out);
  }
}

TEST_F(KivpkgNoValidate, APackageThatDoesNotDecodeIsRefusedWithOrWithoutTheOption) {
  Bytes truncated = testing::sample_package();
  // A Cap'n Proto message begins with the sizes of its segments, so half of the file holds less
  // data than its start announces.
  truncated.resize(truncated.size() / 2);
  const struct {
    const char* name;
    Bytes bytes;
    std::string sentence;
  } cases[] = {
      {"truncated", truncated, "malformed package message: Premature EOF"},
      // The header is judged before any section is decoded, as a read judges it: the compiler
      // version that is not UTF-8 is never reached.
      {"another layout", testing::sample_package([](wire::Application::Builder root) {
         root.setSchemaVersion(4);
         // The byte 0xff occurs nowhere in UTF-8, so decoding this text first would end in a
         // different complaint from the one about the header.
         root.setCompilerVersion(kj::StringPtr("\xff"));
       }),
       "invalid package: incompatible package header"},
  };
  const std::string good = write("good.kivpkg", testing::sample_package());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bad = write("bad.kivpkg", c.bytes);
    // No note about --no-validate follows here, unlike for a package that decodes but does not
    // validate: the option cannot show what was not decoded.
    const std::string refused = "kivpkg: " + bad + ": " + c.sentence + "\n";
    for (const char* option : {"", "--no-validate"}) {
      for (std::vector<std::string> args : {std::vector<std::string>{"dump", bad}, {"dump", "--json", bad},
                                           {"info", bad}, {"info", "--json", bad}, {"diff", good, bad}}) {
        // The option goes right after the command name. args is a copy of the listed command, so
        // adding to it leaves the list as it was.
        if (*option) args.insert(args.begin() + 1, option);
        SCOPED_TRACE(args.front() + " " + option);
        const ProgramOutcome r = kivpkg(args);
        EXPECT_EQ(r.status, args.front() == "diff" ? 2 : 1);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, refused);
      }
    }
  }
}

TEST_F(KivpkgNoValidate, ValidateJsonGivesOneLinePerPackageInOrderThenTheCounts) {
  const std::string good = write("good.kivpkg", testing::sample_package());
  const std::string bad = write("bad.kivpkg", testing::sample_package(kBroken[0].change));
  const std::string missing = path("missing.kivpkg");
  // A failing package comes first, a good one second and a missing one last, run with -j 3: the
  // lines must follow the arguments, whatever the outcome of each. Failures are told in the JSON,
  // so standard error stays empty.
  const ProgramOutcome r = kivpkg({"validate", "--json", "-j", "3", bad, good, missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "");
  // Appears twice in the first line of output: after "invalid package: " in message, and in quotes
  // inside Invalid(...) in debug, where JSON needs those quotes escaped.
  const std::string overlap = "overlapping segments on tile 0: 0x4c000..0x4c100 and 0x4c080..0x4c0a0";
  EXPECT_EQ(r.out,
            "{\"path\":\"" + bad + "\",\"ok\":false,\"error\":{\"kind\":\"Invalid\",\"message\":\"invalid package: " +
                overlap + "\",\"debug\":\"Invalid(\\\"" + overlap + "\\\")\"}}\n" +
                "{\"path\":\"" + good + "\",\"ok\":true,\"error\":null}\n" +
                "{\"path\":\"" + missing +
                "\",\"ok\":false,\"error\":{\"kind\":\"Io\",\"message\":\"input/output error: No such file or "
                "directory\",\"debug\":\"Io(Os { code: 2, kind: ENOENT, message: \\\"No such file or "
                "directory\\\" })\"}}\n" +
                "{\"passed\":1,\"failed\":2}\n");
  const ProgramOutcome ok = kivpkg({"validate", "--json", good});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "{\"path\":\"" + good + "\",\"ok\":true,\"error\":null}\n{\"passed\":1,\"failed\":0}\n");
}

TEST_F(KivpkgNoValidate, InfoJsonHasEveryFigureExactlyAndMarksACappedTotal) {
  // A second input whose slice ends past 2^64 in the host buffer: its size cannot be told.
  constexpr std::uint64_t kFar = ~std::uint64_t{0} - 8;
  const std::string far = write("far.kivpkg", testing::sample_package([&](wire::Application::Builder root) {
    // initInputs replaces the sample's list, so the input "in" has to be set again: 2 by 3 values
    // of f32 are 24 bytes, the size given to its slice.
    auto inputs = root.initInputs(2);
    testing::set_binding(inputs[0], "in", "f32", {2, 3});
    testing::set_slice(inputs[0].initSlices(1)[0], 0, 0x60000, 0, 24);
    testing::set_binding(inputs[1], "far", "u8", {16});
    testing::set_slice(inputs[1].initSlices(1)[0], 0, 0x61000, kFar, 16);
  }));
  const ProgramOutcome r = kivpkg({"info", "--json", far});
  // info ran without --no-validate and would have refused a package that does not validate, so
  // status 0 also shows that this one does.
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // Compares the names of the keys and their order; the values are checked one by one below.
  EXPECT_EQ(testing::json_keys(r.out),
            "{compiler_version,tiles,segments,initialised_bytes,reserved_bytes,inputs,input_bytes:{bytes,capped},"
            "outputs,output_bytes:{bytes,capped},weights,weight_bytes:{bytes,capped},host_pages,host_calls,"
            "entry_points,device_config_writes,profile_plans,profile_steps,debug_symbols,debug_regions}");
  rapidjson::Document info;
  info.Parse(r.out.c_str());
  ASSERT_FALSE(info.HasParseError());
  // The sample's figures, from its builder (sample_package.hpp).
  EXPECT_EQ(info["compiler_version"], "kivc 1.0");
  EXPECT_EQ(info["tiles"].GetUint64(), 2u);
  EXPECT_EQ(info["segments"].GetUint64(), 2u);
  EXPECT_EQ(info["initialised_bytes"].GetUint64(), 4u);
  // Segment 0 has 0x100 bytes and segment 1 has 0x20, together 288.
  EXPECT_EQ(info["reserved_bytes"].GetUint64(), 0x100u + 0x20u);
  EXPECT_EQ(info["inputs"].GetUint64(), 2u);
  // The total stops at 2^64 - 1, and the capped flag tells it from a sum that is exactly that
  // number.
  EXPECT_EQ(info["input_bytes"]["bytes"].GetUint64(), ~std::uint64_t{0});
  EXPECT_TRUE(info["input_bytes"]["capped"].GetBool());
  EXPECT_EQ(info["output_bytes"]["bytes"].GetUint64(), 8u + 16u);
  EXPECT_FALSE(info["output_bytes"]["capped"].GetBool());
  EXPECT_EQ(info["weights"].GetUint64(), 0u);
  EXPECT_EQ(info["profile_steps"].GetUint64(), 1u);
  EXPECT_EQ(info["debug_regions"].GetUint64(), 3u);
  // Looked for in the raw text as well, because the number must be written out in all its digits:
  // a reader that holds JSON numbers as doubles would round it to 2^64.
  EXPECT_NE(r.out.find("\"bytes\":18446744073709551615,\"capped\":true"), std::string::npos) << r.out;

  // With --no-validate a broken package has its figures too, the errors after them.
  const std::string bad = write("bad.kivpkg", testing::sample_package(kBroken[0].change));
  const ProgramOutcome shown = kivpkg({"info", "--json", "--no-validate", bad});
  EXPECT_EQ(shown.status, 1);
  // Moving a segment changes none of the figures, so the output for the valid sample serves as the
  // expectation.
  EXPECT_EQ(shown.out, kivpkg({"info", "--json", write("good.kivpkg", testing::sample_package())}).out);
  EXPECT_EQ(shown.err, lines(bad, kBroken[0].errors));
}

}  // namespace
}  // namespace kiv_package

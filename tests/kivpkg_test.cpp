// kivpkg end to end: the built program runs on packages built with Cap'n Proto's builders, and
// its whole standard output, standard error and exit status are compared.

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "support/run_program.hpp"
#include "support/sample_package.hpp"
#include "support/scratch_folder.hpp"

namespace kiv_package {
namespace {

using testing::Bytes;
using testing::ProgramOutcome;
namespace fs = std::filesystem;
namespace wire = application_capnp;

// KIV_BINARY_DIR has to be a string literal supplied by the build, as it is joined to the
// program's name by literal concatenation; without it the file does not compile. The tests run the
// built binary at that path, so they judge whatever was built last.
const std::string kKivpkg = KIV_BINARY_DIR "/kivpkg";
// Writes a package to the path given as its one argument. The last test checks that kivpkg can
// work with what it wrote.
const std::string kWriteExample = KIV_BINARY_DIR "/write_example";

// Runs kivpkg in a folder of its own with a fresh copy of the sample package in it. GoogleTest
// makes a new fixture object for each test, so a test may overwrite or link to the sample without
// disturbing the next one.
class Kivpkg : public testing::ScratchFolderTest {
 protected:
  // The base class's SetUp comes first because write() is inherited from it. The file is written
  // again for each test, which lets a test compare it afterwards with a newly built sample.
  void SetUp() override {
    ScratchFolderTest::SetUp();
    sample_ = write("sample.kivpkg", testing::sample_package());
  }

  // Runs the program without a shell, so arguments need no quoting. Tests that need a redirection,
  // a pipe, a limit or a signal call run_program with a shell instead. With no input given, a
  // command that reads "-" sees an empty stream, which the report case among the unreadable
  // packages relies on.
  ProgramOutcome kivpkg(const std::vector<std::string>& args, const std::string& input = "") {
    return testing::run_program(kKivpkg, args, dir_, input);
  }

  // Tests paste this path into the messages they expect, because kivpkg names a package by the
  // path it was given on the command line.
  std::string sample_;
};

// A message that decodes and has a valid header but no tile, so it gets past the reader and is
// refused by validation with the text of kNoTiles. Tests use it where a package must fail for its
// content; bytes that do not even decode make a different error.
Bytes no_tiles_package() {
  capnp::MallocMessageBuilder message;
  testing::set_valid_header(message.initRoot<wire::Application>());
  return testing::frame(message);
}

// The reason alone, without a prefix: validate prints it after the path on standard output, the
// other commands after "kivpkg: " and the path on standard error.
const std::string kNoTiles = "invalid package: application has no tiles";

// The totals come from the sample's records. Segments reserve 256 + 32 = 288 bytes, of which 4 are
// initialised. A tensor's size is where its furthest slice ends, not the sum of its slices: the
// output has one slice of 16 bytes at file offset 8, hence 24 bytes.
TEST_F(Kivpkg, InfoSummarisesThePackage) {
  const ProgramOutcome r = kivpkg({"info", sample_});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "compiler version: \"kivc 1.0\"\n"
            "tiles: 2\n"
            "segments: 2 (4 bytes initialised, 288 bytes reserved)\n"
            "inputs: 1 (24 bytes)\n"
            "outputs: 1 (24 bytes)\n"
            "weights: 0 (0 bytes)\n"
            "host pages: 1\n"
            "host calls: 1\n"
            "entry points: 1\n"
            "configuration writes: 1\n"
            "profile plans: 1 (1 steps)\n"
            "debug symbols: 2\n"
            "debug regions: 3\n");
}

// The whole text dump of the sample, also used by the tests that dump to a file or from standard
// input. It is a raw string, so backslashes such as those in the output's name are the dump's own
// escapes and stand here as printed. The text begins right after the parenthesis and ends in one
// newline; a change to the sample package or to the layout has to be made here too.
const char* const kSampleDump = R"DUMP(compiler_version: "kivc 1.0"
tiles:
  [0]:
    physical_tile: 0
    entry_point: 0x4c000
    command_address: 0x4e000
    diagnostic_address: 0x4e010
    segments:
      [0]:
        address: 0x4c000
        memory_size: 256
        data: 4 bytes, sha256 5f78c33274e43fa9de5659265c1d917e25c03722dcb0b8d27db8d5feaa813953
        flags: 0x5
      [1]:
        address: 0x4e000
        memory_size: 32
        data: 0 bytes, sha256 e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855
        flags: 0x3
  [1]:
    physical_tile: 7
    entry_point: 0x0
    command_address: 0x0
    diagnostic_address: 0x0
    segments: []
inputs:
  [0]:
    name: "in"
    dtype: "f32"
    shape: [2, 3]
    slices:
      [0]:
        tile: 0
        tile_address: 0x60000
        file_offset: 0
        size: 24
outputs:
  [0]:
    name: "q\"\\\t\u{1}é"
    dtype: "f16"
    shape: [4]
    slices:
      [0]:
        tile: 7
        tile_address: 0x70000
        file_offset: 8
        size: 16
weights: []
host_exchange:
  startup_mark: 0x4b495630
  command_page: 0
  command_offset: 64
  pages:
    [0]:
      index: 0
      size: 4096
  attach_order: [0]
  calls:
    [0]:
      name: "fwd"
      command: 32
      phases: 3
      inputs:
        [0]:
          page: 0
          page_offset: 256
          file_offset: 0
          size: 24
      outputs: []
      invocations: 2
      input_batch_ends: [1]
      output_batch_ends: []
entry_points:
  [0]:
    name: "main"
    command: 32
    external_syncs: 2
device_config_writes:
  [0]:
    offset: 0x10
    value: 0xffff
profile_tiles:
  [0]:
    physical_tile: 0
    steps:
      [0]:
        local_index: 0
        phase: 1
        epoch: 0
        operation: "conv"
        kind: Compute
        kernel: "conv2d"
        metadata:
          [0]:
            name: "flops"
            value: "100"
        exchange_activities:
          [0]:
            kind: PartnerBusy
            start_cycle: 10
            end_cycle: 20
        exchange_event_cycles: 20
debug_symbols:
  [0]:
    name: "_start"
    address: 0x4c000
  [1]:
    name: "main"
    address: 0x4c010
debug_regions:
  [0]:
    physical_tile: 0
    address: 0x4c000
    size: 256
    name: "code"
  [1]:
    physical_tile: 0
    address: 0x4c010
    size: 32
    name: "kernels"
  [2]:
    physical_tile: 4294967295
    address: 0x4c000
    size: 4096
    name: "window"
)DUMP";

// Compares the complete output, so an added, lost or reordered field fails here, as does a change
// of indentation.
TEST_F(Kivpkg, TextDumpShowsEveryRecordIndentedWithAddressesInHex) {
  const ProgramOutcome r = kivpkg({"dump", sample_});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, kSampleDump);

  // With the bytes, each segment's base64 follows its digest.
  const ProgramOutcome with = kivpkg({"dump", "--with-data", sample_});
  EXPECT_EQ(with.status, 0);
  // The searched text spans two lines including their newlines and indentation, so it matches only
  // if the base64 line comes directly below the digest line at the same depth.
  EXPECT_NE(with.out.find("        data: 4 bytes, sha256 5f78c33274e43fa9de5659265c1d917e25c03722dcb0b8d27db8d5feaa813953\n"
                          "        data_base64: 3q2+7w==\n"),
            std::string::npos);
}

// The keys of a JSON object, in order.
std::vector<std::string> keys(const rapidjson::Value& object) {
  // RapidJSON keeps members in the order they were parsed and does not merge duplicates, so
  // comparing this list checks order, absence of extra fields and absence of repeats at once. The
  // value must be an object, or GetObject fails its assertion.
  std::vector<std::string> out;
  for (const auto& member : object.GetObject()) out.emplace_back(member.name.GetString());
  return out;
}

using Keys = std::vector<std::string>;

// Walks the JSON dump from the top down and checks the key list of each kind of record, then
// chosen values. The text dump's test covers all values; this one mainly guards the names, order
// and types that scripts reading the JSON depend on.
TEST_F(Kivpkg, JsonDumpHasEveryFieldInDeclarationOrderWithDecimalNumbersAndMemberNames) {
  const ProgramOutcome r = kivpkg({"dump", "--json", "--with-data", sample_});
  EXPECT_EQ(r.err, "");
  // The checks from here to the parse are ASSERTs because the code below indexes into the
  // document, and RapidJSON asserts on a missing member or a value of the wrong type instead of
  // reporting a test failure.
  ASSERT_EQ(r.status, 0);
  rapidjson::Document doc;
  doc.Parse(r.out.c_str(), r.out.size());
  ASSERT_FALSE(doc.HasParseError()) << r.out;
  ASSERT_TRUE(doc.IsObject());

  EXPECT_EQ(keys(doc), (Keys{"compiler_version", "tiles", "inputs", "outputs", "weights",
                             "host_exchange", "entry_points", "device_config_writes",
                             "profile_tiles", "debug_symbols", "debug_regions"}));
  EXPECT_STREQ(doc["compiler_version"].GetString(), "kivc 1.0");

  const auto& tile = doc["tiles"][0];
  EXPECT_EQ(keys(tile), (Keys{"physical_tile", "entry_point", "command_address",
                              "diagnostic_address", "segments"}));
  // GetUint64 accepts only a JSON number, so an address written as a hex string, as in the text
  // dump, would not pass. 0x4c000 appears in the output as 311296.
  EXPECT_EQ(tile["entry_point"].GetUint64(), 0x4c000u);
  const auto& segment = tile["segments"][0];
  EXPECT_EQ(keys(segment), (Keys{"address", "memory_size", "data_size", "data_sha256",
                                 "data_base64", "flags"}));
  EXPECT_EQ(segment["address"].GetUint64(), 0x4c000u);
  EXPECT_EQ(segment["memory_size"].GetUint64(), 256u);
  EXPECT_EQ(segment["data_size"].GetUint64(), 4u);
  EXPECT_STREQ(segment["data_sha256"].GetString(),
               "5f78c33274e43fa9de5659265c1d917e25c03722dcb0b8d27db8d5feaa813953");
  EXPECT_STREQ(segment["data_base64"].GetString(), "3q2+7w==");
  EXPECT_EQ(segment["flags"].GetUint64(), 5u);
  // A segment without initialised bytes still has the field, with an empty string, so a reader
  // need not treat its absence as a special case when --with-data was given.
  EXPECT_STREQ(tile["segments"][1]["data_base64"].GetString(), "");
  EXPECT_EQ(doc["tiles"][1]["segments"].Size(), 0u);

  const auto& output = doc["outputs"][0];
  EXPECT_EQ(keys(output), (Keys{"name", "dtype", "shape", "slices"}));
  // The name holds a quote, a backslash, a tab and a control character. RapidJSON has undone the
  // JSON escapes by now, so this compares the real bytes; the explicit length keeps the comparison
  // from ending at a zero byte.
  EXPECT_EQ(std::string(output["name"].GetString(), output["name"].GetStringLength()),
            testing::kAwkwardName);
  EXPECT_EQ(output["shape"].Size(), 1u);
  EXPECT_EQ(output["shape"][0].GetUint(), 4u);
  EXPECT_EQ(keys(output["slices"][0]), (Keys{"tile", "tile_address", "file_offset", "size"}));
  EXPECT_EQ(output["slices"][0]["file_offset"].GetUint64(), 8u);

  const auto& host = doc["host_exchange"];
  EXPECT_EQ(keys(host), (Keys{"startup_mark", "command_page", "command_offset", "pages",
                              "attach_order", "calls"}));
  EXPECT_EQ(host["startup_mark"].GetUint64(), 0x4b495630u);
  EXPECT_EQ(keys(host["pages"][0]), (Keys{"index", "size"}));
  const auto& call = host["calls"][0];
  EXPECT_EQ(keys(call), (Keys{"name", "command", "phases", "inputs", "outputs", "invocations",
                              "input_batch_ends", "output_batch_ends"}));
  EXPECT_EQ(call["invocations"].GetUint64(), 2u);
  EXPECT_EQ(keys(call["inputs"][0]), (Keys{"page", "page_offset", "file_offset", "size"}));
  EXPECT_EQ(call["inputs"][0]["page_offset"].GetUint64(), 256u);

  EXPECT_EQ(keys(doc["entry_points"][0]), (Keys{"name", "command", "external_syncs"}));
  EXPECT_EQ(keys(doc["device_config_writes"][0]), (Keys{"offset", "value"}));
  EXPECT_EQ(doc["device_config_writes"][0]["value"].GetUint64(), 0xffffu);

  const auto& step = doc["profile_tiles"][0]["steps"][0];
  EXPECT_EQ(keys(doc["profile_tiles"][0]), (Keys{"physical_tile", "steps"}));
  EXPECT_EQ(keys(step), (Keys{"local_index", "phase", "epoch", "operation", "kind", "kernel",
                              "metadata", "exchange_activities", "exchange_event_cycles"}));
  // Enumerations are written as member names, spelled as in the text dump, and not as their
  // numbers.
  EXPECT_STREQ(step["kind"].GetString(), "Compute");
  EXPECT_EQ(keys(step["metadata"][0]), (Keys{"name", "value"}));
  EXPECT_EQ(keys(step["exchange_activities"][0]), (Keys{"kind", "start_cycle", "end_cycle"}));
  EXPECT_STREQ(step["exchange_activities"][0]["kind"].GetString(), "PartnerBusy");

  EXPECT_EQ(keys(doc["debug_symbols"][1]), (Keys{"name", "address"}));
  EXPECT_EQ(doc["debug_symbols"][1]["address"].GetUint64(), 0x4c010u);
  EXPECT_EQ(keys(doc["debug_regions"][2]), (Keys{"physical_tile", "address", "size", "name"}));
  // The region that belongs to every tile has the largest 32-bit number as its tile. It must come
  // out unsigned: GetUint64 would fail on -1.
  EXPECT_EQ(doc["debug_regions"][2]["physical_tile"].GetUint64(), 0xffffffffu);

  // Without --with-data the bytes themselves stay out.
  const ProgramOutcome plain = kivpkg({"dump", "--json", sample_});
  // Only data_base64 depends on --with-data. The size and the digest stay, so two dumps without
  // the bytes still show whether a segment's data differ.
  rapidjson::Document small;
  small.Parse(plain.out.c_str(), plain.out.size());
  ASSERT_FALSE(small.HasParseError());
  EXPECT_EQ(keys(small["tiles"][0]["segments"][0]),
            (Keys{"address", "memory_size", "data_size", "data_sha256", "flags"}));
}

// With equal packages the text form prints nothing, while the JSON form still prints an object
// with an empty list, so its output can be parsed in either case. Both exit with 0.
TEST_F(Kivpkg, DiffOfAPackageWithItselfFindsNothing) {
  for (const bool json : {false, true}) {
    std::vector<std::string> args{"diff", sample_, sample_};
    // The option goes in at index 1, directly after the subcommand, because it belongs to diff and
    // not to kivpkg itself.
    if (json) args.insert(args.begin() + 1, "--json");
    const ProgramOutcome r = kivpkg(args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, json ? "{\"differences\":[]}\n" : "");
  }
}

// The sample with one change for each kind of difference that diff reports: a scalar, bytes, an
// enumeration, a list element and a whole record. The callback edits the sample's message before
// it is framed. The result must still pass validation, or diff would stop with status 2 instead of
// listing changes.
Bytes changed_sample() {
  return testing::sample_package([](wire::Application::Builder root) {
    // 0x4d000 still lies beyond segment 0, which ends at 0x4c000 + 256 = 0x4c100, so the moved
    // segment overlaps nothing.
    auto segment = root.getTiles()[0].getSegments()[1];
    segment.setAddress(0x4d000);
    // The first three bytes match the sample's, the fourth is e0 where the sample has ef, and a
    // fifth is added. The diff therefore gives byte 3, counted from zero, and the sizes 4 -> 5.
    const kj::byte bytes[] = {0xde, 0xad, 0xbe, 0xe0, 0x01};
    root.getTiles()[0].getSegments()[0].setData(kj::arrayPtr(bytes, 5));
    // In Cap'n Proto an init call replaces the whole list with blank records. The first output's
    // name and type are set again so that it pairs with the old one, but its slice is not, which
    // is what yields the "slices[0]: removed" line.
    auto outputs = root.initOutputs(2);
    outputs[0].setName(testing::kAwkwardName);
    outputs[0].setDtype("f16");
    outputs[0].setShape({4, 2});
    outputs[1].setName("extra");
    // Calls are matched by name, so a new name is not a changed field: the diff shows the old call
    // as removed and the new one as added.
    root.getHostExchange().getCalls()[0].setName("forward");
    root.getProfileTiles()[0].getSteps()[0].setKind(wire::ProfileStepKind::IDLE);
    // Replaces the two symbols by _start alone with its old address, so the only difference in
    // this list is that main is gone.
    auto symbol = root.initDebugSymbols(1)[0];
    symbol.setName("_start");
    symbol.setAddress(0x4c000);
  });
}

// Records with a key are found by it, as in tiles[physical_tile=0], and others by index, as in
// segments[1]. Differences come in the order of the package's fields. The exit status follows
// diff's custom: 0 for equal, 1 for different, and 2 when a package cannot be read.
TEST_F(Kivpkg, DiffListsEachChangeAsAPath) {
  const std::string changed = write("changed.kivpkg", changed_sample());
  const ProgramOutcome r = kivpkg({"diff", sample_, changed});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
  // The name inside a path is escaped just as in the text dump. Without that, its quote and tab
  // would make the path ambiguous.
  const std::string awkward = R"("q\"\\\t\u{1}é")";
  EXPECT_EQ(r.out,
            "tiles[physical_tile=0].segments[0].data: first difference at byte 3 (4 -> 5 bytes)\n"
            "tiles[physical_tile=0].segments[1].address: 0x4e000 -> 0x4d000\n"
            "outputs[name=" + awkward + "].shape[1]: added 2\n"
            "outputs[name=" + awkward + "].slices[0]: removed\n"
            "outputs[name=\"extra\"]: added\n"
            "host_exchange.calls[name=\"fwd\"]: removed\n"
            "host_exchange.calls[name=\"forward\"]: added\n"
            "profile_tiles[physical_tile=0].steps[0].kind: Compute -> Idle\n"
            "debug_symbols[name=\"main\"]: removed\n");

  const ProgramOutcome json = kivpkg({"diff", "--json", sample_, changed});
  EXPECT_EQ(json.status, 1);
  rapidjson::Document doc;
  doc.Parse(json.out.c_str(), json.out.size());
  ASSERT_FALSE(doc.HasParseError()) << json.out;
  const auto& list = doc["differences"];
  // One entry for each of the nine text lines above and in the same order, which is what makes the
  // fixed indices below valid. It is an ASSERT so that a shorter list stops the test before they
  // are used.
  ASSERT_EQ(list.Size(), 9u);
  // The shape of an entry depends on its kind: bytes carry sizes and an offset, a changed scalar
  // its old and new value, and an added record only its path.
  EXPECT_EQ(keys(list[0]), (Keys{"path", "change", "old_size", "new_size", "first_difference"}));
  EXPECT_STREQ(list[0]["change"].GetString(), "bytes");
  EXPECT_EQ(list[0]["first_difference"].GetUint64(), 3u);
  EXPECT_STREQ(list[1]["path"].GetString(), "tiles[physical_tile=0].segments[1].address");
  EXPECT_STREQ(list[1]["change"].GetString(), "changed");
  EXPECT_EQ(list[1]["old"].GetUint64(), 0x4e000u);
  EXPECT_EQ(list[1]["new"].GetUint64(), 0x4d000u);
  EXPECT_EQ(keys(list[4]), (Keys{"path", "change"}));
  EXPECT_STREQ(list[6]["path"].GetString(), "host_exchange.calls[name=\"forward\"]");
  EXPECT_STREQ(list[7]["old"].GetString(), "Compute");
}

// Results must come in a fixed order however the work is spread over threads: arguments in the
// order given, and within a folder the packages by path, including those in subfolders.
TEST_F(Kivpkg, ValidateReportsEveryPackageInOrderWhateverTheJobs) {
  // b is written before a, so a listing in order of creation would not give the expected result.
  // The text file is there to be passed over, since it is not a package by its name.
  write("folder/b.kivpkg", testing::sample_package());
  write("folder/a.kivpkg", no_tiles_package());
  write("folder/deeper/c.kivpkg", testing::sample_package());
  write("folder/notes.txt", "");
  const std::string folder = (dir_ / "folder").string();
  const std::string missing = (dir_ / "missing.kivpkg").string();

  // A missing file is one failed line among the others and does not stop the run: sample_, named
  // after it, is still checked. The summary counts it too, so a and the missing file make 2
  // failed.
  const std::string expected = folder + "/a.kivpkg: " + kNoTiles + "\n" +
                               folder + "/b.kivpkg: ok\n" +
                               folder + "/deeper/c.kivpkg: ok\n" +
                               missing + ": No such file or directory\n" +
                               sample_ + ": ok\n"
                               "3 passed, 2 failed\n";
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    const ProgramOutcome r = kivpkg({"validate", "-j", jobs, folder, missing, sample_});
    // Findings are the command's result and go to standard output, so standard error stays empty
    // even when packages fail; the exit status tells that at least one did.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, expected);
  }

  const ProgramOutcome good = kivpkg({"validate", sample_});
  EXPECT_EQ(good.status, 0);
  EXPECT_EQ(good.out, sample_ + ": ok\n1 passed, 0 failed\n");
}

// Without --base the image starts at the tile's lowest segment. It runs to the end of the last
// segment's reserved memory and not just of its initialised bytes: 0x4e000 + 32 - 0x4c000 = 0x2020
// bytes.
TEST_F(Kivpkg, ImageWritesTheAssembledTile) {
  // Tile 0 spans 0x4c000 to 0x4e020: de ad be ef at the start, zeros elsewhere.
  std::string expected(0x2020, '\0');
  expected.replace(0, 4, "\xde\xad\xbe\xef");

  const std::string file = (dir_ / "tile0.bin").string();
  const ProgramOutcome r = kivpkg({"image", "--tile", "0", "-o", file, sample_});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testing::read_file(file), expected);

  const ProgramOutcome out = kivpkg({"image", "--tile", "0", "--base", "0x4b000", "-o", "-", sample_});
  EXPECT_EQ(out.status, 0);
  // A base below the first segment puts zeros in front: 0x4c000 - 0x4b000 = 0x1000 bytes, followed
  // by the same image as before.
  EXPECT_EQ(out.out, std::string(0x1000, '\0') + expected);

  // Tile 7 exists but has no segments, so its image is empty and that is a success. A tile the
  // package does not have is an error, as the next test shows.
  const ProgramOutcome empty = kivpkg({"image", "--tile", "7", "-o", "-", sample_});
  EXPECT_EQ(empty.status, 0);
  EXPECT_EQ(empty.out, "");
}

TEST_F(Kivpkg, ImageRefusesATileThePackageLacksOrABaseAboveASegment) {
  const std::string file = (dir_ / "never.bin").string();
  const ProgramOutcome r = kivpkg({"image", "--tile", "3", "-o", file, sample_});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kivpkg: " + sample_ + ": the package has no tile 3\n");
  EXPECT_FALSE(fs::exists(file));

  // The second segment, at 0x4e000, would fit above this base, but the first would not. The
  // command refuses the whole image and does not drop or cut the segment that lies below.
  const ProgramOutcome above = kivpkg({"image", "--tile", "0", "--base", "0x4d000", "-o", file, sample_});
  EXPECT_EQ(above.status, 1);
  // The base is wrong, not the package.
  EXPECT_EQ(above.err, "kivpkg: " + sample_ + ": segment at 0x4c000 on tile 0 lies below load base 0x4d000\n");
  EXPECT_FALSE(fs::exists(file));

  // The folder "no" does not exist and the command does not create it. The message names the
  // output path instead of the package, because that is what failed.
  const ProgramOutcome unwritable =
      kivpkg({"image", "--tile", "0", "-o", (dir_ / "no" / "such.bin").string(), sample_});
  EXPECT_EQ(unwritable.status, 1);
  EXPECT_EQ(unwritable.err, "kivpkg: " + (dir_ / "no" / "such.bin").string() +
                                ": cannot create: No such file or directory (ENOENT)\n");
}

// main starts at 0x4c010, so 0x4c014 is main+0x4, and it lies in three nested regions of 32, 256
// and 4096 bytes, smallest first. 311296 is 0x4c000 in decimal, and answers are printed in hex
// either way. Ends are exclusive: window covers 0x4cfff, its last byte, but not 0x4c000 + 4096 =
// 0x4d000.
TEST_F(Kivpkg, SymbolizeNamesSymbolAndRegionsInnermostFirst) {
  const ProgramOutcome r =
      kivpkg({"symbolize", "--tile", "0", sample_, "0x4c014", "311296", "0x100", "0x4cfff", "0x4d000"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "0x4c014 main+0x4 [kernels,code,window]\n"
            "0x4c000 _start+0x0 [code,window]\n"
            "0x100 ??\n"
            "0x4cfff ?? [window]\n"  // past the end of main's segment, 0x4c100
            "0x4d000 ??\n");

  // Regions of another tile do not count; the ones of every tile do. Tile 7 has no segment, so
  // no symbol covers anything there.
  const ProgramOutcome other = kivpkg({"symbolize", "--tile", "7", sample_, "0x4c014"});
  EXPECT_EQ(other.out, "0x4c014 ?? [window]\n");
}

// A bad line does not end the run. It gets an answer marked as not an address, a message on
// standard error and a final status of 1, while the lines after it are still looked up.
TEST_F(Kivpkg, SymbolizeReadsStandardInputAndReportsBadLinesByNumber) {
  // Covers a bad digit, a blank line, a sign, a value one past 32 bits, upper-case hex, a leading
  // space that is allowed and an inner space that is not.
  const ProgramOutcome r = kivpkg({"symbolize", "--tile", "0", sample_},
                                  "0x4c014\n0x4c01g\n\n-1\n0x100000000\n0xFF\n 5\n5 5\n");
  EXPECT_EQ(r.status, 1);
  // One line out per non-blank line in, so that answers line up with what was asked.
  EXPECT_EQ(r.out,
            "0x4c014 main+0x4 [kernels,code,window]\n"
            "0x4c01g ?? (not an address)\n"
            "-1 ?? (not an address)\n"
            "0x100000000 ?? (not an address)\n"
            "0xff ??\n"
            "0x5 ??\n"
            "5 5 ?? (not an address)\n");
  EXPECT_EQ(r.err,
            "kivpkg: line 2: invalid address \"0x4c01g\"\n"
            "kivpkg: line 4: invalid address \"-1\"\n"
            "kivpkg: line 5: invalid address \"0x100000000\"\n"
            "kivpkg: line 8: invalid address \"5 5\"\n");

  // Addresses given as arguments have no line number, so the message says "argument". The good
  // address after the bad one is still answered.
  const ProgramOutcome args = kivpkg({"symbolize", "--tile", "0", sample_, "zz", "16"});
  EXPECT_EQ(args.status, 1);
  EXPECT_EQ(args.out, "zz ?? (not an address)\n0x10 ??\n");
  EXPECT_EQ(args.err, "kivpkg: argument: invalid address \"zz\"\n");
}

// The address is in decimal here, 311316 being 0x4c014. The size is that of the symbol, from its
// start to the end of its segment as no later symbol cuts it short: 0x4c100 - 0x4c010 = 240.
// Without a symbol the fields stay, as null, so each object has the same keys.
TEST_F(Kivpkg, SymbolizeJsonGivesOneObjectPerLine) {
  const ProgramOutcome r = kivpkg({"symbolize", "--json", "--tile", "0", sample_}, "0x4c014\n16\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "{\"address\":311316,\"symbol\":\"main\",\"offset\":4,\"size\":240,\"regions\":[\"kernels\",\"code\",\"window\"]}\n"
            "{\"address\":16,\"symbol\":null,\"offset\":null,\"size\":null,\"regions\":[]}\n");
}

TEST_F(Kivpkg, NumbersAreDecimalWithLeadingZerosOrHexInEveryCommand) {
  // A leading zero is not octal: tile 010 is tile ten, which the sample lacks.
  const ProgramOutcome ten = kivpkg({"symbolize", "--tile", "010", sample_, "0x4c000"});
  EXPECT_EQ(ten.status, 1);
  EXPECT_EQ(ten.err, "kivpkg: " + sample_ + ": no tile 10\n");

  // The digits of 0311316 would also be valid octal, giving 103118, so the answer 0x4c014 proves
  // that the number was read as decimal.
  const ProgramOutcome seven = kivpkg({"symbolize", "--tile", "0x07", sample_, "0311316"}, "");
  EXPECT_EQ(seven.err, "");
  EXPECT_EQ(seven.out, "0x4c014 ?? [window]\n");
  // The same rule holds for lines on standard input, where 010 is ten, printed as 0xa. The prefix
  // may also be an upper-case 0X.
  const ProgramOutcome lines = kivpkg({"symbolize", "--tile", "007", sample_}, "010\n0X4C014\n");
  EXPECT_EQ(lines.out, "0xa ??\n0x4c014 ?? [window]\n");

  // 0311296 is 0x4c000, exactly the tile's first segment, so the base adds no zeros and the size
  // is the same as without it.
  const ProgramOutcome image = kivpkg({"image", "--tile", "00", "--base", "0311296", "-o", "-", sample_});
  EXPECT_EQ(image.status, 0);
  EXPECT_EQ(image.out.size(), 0x2020u);

  const ProgramOutcome jobs = kivpkg({"validate", "-j", "0x2", sample_});
  EXPECT_EQ(jobs.status, 0);
}

// Spaces, tabs and carriage returns around an address are dropped, so text with Windows line ends
// works. A line of nothing but blanks is skipped like an empty one.
TEST_F(Kivpkg, SymbolizeReadsPastedLinesAndKeepsJsonLinesInStep) {
  const ProgramOutcome r = kivpkg({"symbolize", "--tile", "0", sample_},
                                  "  0x4c014\t\r\n\r\n \t \n\t16 \r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0x4c014 main+0x4 [kernels,code,window]\n0x10 ??\n");

  // In JSON mode a bad line gives an object with input and error in its place, so the output still
  // has one line for each non-blank line read. The input is echoed with its carriage return, and
  // control characters are escaped so that they cannot break the line.
  const ProgramOutcome json =
      kivpkg({"symbolize", "--json", "--tile", "0", sample_}, "16\n0x4c01g\r\n\"q\x01\n16\n");
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.out,
            "{\"address\":16,\"symbol\":null,\"offset\":null,\"size\":null,\"regions\":[]}\n"
            "{\"input\":\"0x4c01g\\r\",\"error\":\"invalid address\"}\n"
            "{\"input\":\"\\\"q\\u0001\",\"error\":\"invalid address\"}\n"
            "{\"address\":16,\"symbol\":null,\"offset\":null,\"size\":null,\"regions\":[]}\n");
}

TEST_F(Kivpkg, SymbolizeEscapesNamesSoTheyCannotForgeLines) {
  const std::string hostile = write("hostile.kivpkg", testing::sample_package([](wire::Application::Builder root) {
    // The name holds a newline followed by what looks like another answer. Printed raw it would
    // add a line that a script could not tell from a real one; escaped, it stays within one line,
    // and the true offset follows it.
    root.getDebugSymbols()[0].setName("evil\n0x4c000 fake+0x0");
    root.getDebugRegions()[0].setName("r\te\x1b");
  }));
  const ProgramOutcome r = kivpkg({"symbolize", "--tile", "0", hostile, "0x4c000"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "0x4c000 evil\\n0x4c000 fake+0x0+0x0 [r\\te\\u{1b},window]\n");
}

// A total that cannot be computed is no reason to fail: only the weights line says so, the lines
// before and after it are printed as usual, and the status is 0.
TEST_F(Kivpkg, InfoMarksATotalThatOverflowsAndPrintsTheRest) {
  const std::string big = write("big.kivpkg", testing::sample_package([](wire::Application::Builder root) {
    auto weight = root.initWeights(1)[0];
    weight.setName("w");
    auto slice = weight.initSlices(1)[0];
    slice.setTile(0);
    slice.setTileAddress(0x60000);
    // With the size below, the slice would end at 0xffffffffffffff00 + 0x200, which is 2^64 +
    // 0x100. Plain 64-bit addition would wrap and report 256 bytes.
    slice.setFileOffset(0xffffffffffffff00);
    slice.setSize(0x200);
  }));
  const ProgramOutcome r = kivpkg({"info", big});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("inputs: 1 (24 bytes)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("weights: 1 (size overflows 64 bits)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("debug regions: 3\n"), std::string::npos) << r.out;
}

TEST_F(Kivpkg, TraceIsValidJsonEndingInANewlineOrRefusesTheClock) {
  const ProgramOutcome r = kivpkg({"trace", "--clock-mhz", "0.5", "-o", "-", sample_});
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(r.out.ends_with("}\n")) << r.out;
  rapidjson::Document doc;
  doc.Parse(r.out.c_str(), r.out.size());
  EXPECT_FALSE(doc.HasParseError());

  // A clock at which one cycle lasts past 2^53 us is no clock; one that passes but puts the
  // plans' times (the sample's end at cycle 20: 20 / 1e-15 us) past 2^53 us is the package's fault.
  const std::string file = (dir_ / "trace.json").string();
  // 1e-320 is positive but so small that a double holds it only as a subnormal number, so a mere
  // test for a clock above zero would let it through. It is refused as a usage error, status 2,
  // whatever the package holds.
  const ProgramOutcome slow = kivpkg({"trace", "--clock-mhz", "1e-320", "-o", file, sample_});
  EXPECT_EQ(slow.status, 2);
  EXPECT_EQ(slow.err.substr(0, slow.err.find('\n')),
            "kivpkg: --clock-mhz: must be a frequency in MHz from 2^-53 to 2^53, not 1e-320");
  // 1e-15 is above 2^-53, about 1.1e-16, so the option itself is accepted. The sample's end then
  // falls at 2e16 us, beyond 2^53, about 9e15, and that is a failure of this package, with status
  // 1.
  const ProgramOutcome long_plans = kivpkg({"trace", "--clock-mhz", "1e-15", "-o", file, sample_});
  EXPECT_EQ(long_plans.status, 1);
  EXPECT_EQ(long_plans.err,
            "kivpkg: " + sample_ + ": the profile plans last past 2^53 us at 1e-15 MHz, more than a trace can hold\n");
  for (const ProgramOutcome& refused : {slow, long_plans}) EXPECT_EQ(refused.out, "");
  EXPECT_FALSE(fs::exists(file));
}

// The format is --format's, else the -o name's: .pftrace and .perfetto-trace are Perfetto's
// protobuf trace (a Trace's packets begin with field 1, length-delimited: 0x0a), anything else
// JSON. Standard output takes either, byte for byte as a file.
TEST_F(Kivpkg, TraceFormatFromTheOptionOrTheName) {
  // The two outputs on standard output become the reference for the files below. Both are checked
  // by their first bytes, so that the comparison cannot succeed with two outputs in the same
  // format.
  const ProgramOutcome perfetto = kivpkg({"trace", "--format", "perfetto", "-o", "-", sample_});
  const ProgramOutcome json = kivpkg({"trace", "-o", "-", sample_});
  ASSERT_EQ(perfetto.status, 0) << perfetto.err;
  ASSERT_TRUE(perfetto.out.starts_with('\x0a'));
  ASSERT_TRUE(json.out.starts_with("{\"traceEvents\""));
  // Each list of options must end with the file name, since the loop below turns the last argument
  // into a path in the test's folder. The last two cases set --format against the extension, and
  // the option wins.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"-o", "t.pftrace"}, perfetto.out},
      {{"-o", "t.perfetto-trace"}, perfetto.out},
      {{"-o", "t.json"}, json.out},
      {{"-o", "t.trace"}, json.out},
      {{"--format", "json", "-o", "t.pftrace"}, json.out},
      {{"--format", "perfetto", "-o", "t.json"}, perfetto.out},
  };
  for (const auto& [options, expected] : cases) {
    std::vector<std::string> args = {"trace", sample_};
    args.insert(args.end(), options.begin(), options.end());
    args.back() = (dir_ / args.back()).string();
    const ProgramOutcome r = kivpkg(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(testing::read_file(dir_ / options.back()) == expected) << options.back();
    // Some names occur in two cases with different formats. Removing the file makes sure that the
    // next case reads what its own run wrote.
    fs::remove(dir_ / options.back());
  }
  const ProgramOutcome refused = kivpkg({"trace", "--format", "svg", "-o", (dir_ / "t.svg").string(), sample_});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("--format"), std::string::npos) << refused.err;
  EXPECT_FALSE(fs::exists(dir_ / "t.svg"));
  const ProgramOutcome help = kivpkg({"trace", "--help"});
  EXPECT_NE(help.out.find("--format"), std::string::npos);
  EXPECT_NE(help.out.find(".pftrace"), std::string::npos);
}

// The folder is taken for a mistake on the command line, so the run ends with status 2 before a
// result is printed, even for the good package named after it.
TEST_F(Kivpkg, ValidateOfAFolderWithoutPackagesIsAUsageError) {
  write("empty/notes.txt", "");
  const std::string folder = (dir_ / "empty").string();
  const ProgramOutcome r = kivpkg({"validate", folder, sample_});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kivpkg: " + folder + ": no packages (*.kivpkg) in this folder\n");
}

TEST_F(Kivpkg, SymbolizeRefusesATileThePackageLacks) {
  const ProgramOutcome r = kivpkg({"symbolize", "--tile", "3", sample_, "0x4c000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "kivpkg: " + sample_ + ": no tile 3\n");
}

TEST_F(Kivpkg, EveryCommandReportsAPackageThatDoesNotRead) {
  // Two kinds of trouble are told apart: a file that cannot be opened, and one that decodes but is
  // refused by validation. Only the second can be overridden, so only it gets the note about
  // --no-validate.
  const std::string missing = (dir_ / "missing.kivpkg").string();
  const std::string invalid = write("invalid.kivpkg", no_tiles_package());
  const std::string enoent = "No such file or directory";
  // The commands that show a package (dump, info, diff) say that --no-validate would.
  const std::string refused = "kivpkg: " + invalid + ": " + kNoTiles + "\n";
  const std::string shown_anyway = refused + "kivpkg: " + invalid + ": note: --no-validate shows it anyway\n";
  const struct {
    std::vector<std::string> args;
    std::string err;
    // Cases that give no status expect 1. The diff cases give 2, because 1 already means that the
    // packages differ. When both of diff's packages fail, both are reported, in the order given.
    int status = 1;
  } cases[] = {
      {{"info", missing}, "kivpkg: " + missing + ": " + enoent + "\n"},
      {{"info", invalid}, shown_anyway},
      {{"dump", invalid}, shown_anyway},
      {{"dump", "--json", missing}, "kivpkg: " + missing + ": " + enoent + "\n"},
      {{"image", "--tile", "0", "-o", "-", invalid}, "kivpkg: " + invalid + ": " + kNoTiles + "\n"},
      {{"symbolize", "--tile", "0", invalid, "1"}, "kivpkg: " + invalid + ": " + kNoTiles + "\n"},
      {{"diff", missing, invalid}, "kivpkg: " + missing + ": " + enoent + "\n" + shown_anyway, 2},
      {{"diff", sample_, invalid}, shown_anyway, 2},
      {{"report", "-o", "-", "-"}, "kivpkg: -: malformed package message: Premature EOF\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front());
    const ProgramOutcome r = kivpkg(c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// The package named x does not exist, yet no case complains about that: the command line is
// checked in full before a package is opened.
TEST_F(Kivpkg, UsageErrorsExitWithTwoAndTheUsageOnStandardError) {
  const std::string kStandardInputTwice =
      "kivpkg: - (standard input) is named twice; it can be read only once";
  // The first line of standard error must match exactly and say what is wrong. The usage after it
  // is only searched for its opening, so a new option changes nothing here, but the usage shown
  // must be that of the subcommand.
  const struct {
    std::vector<std::string> args;
    std::string first_line;
    std::string usage;
  } cases[] = {
      {{}, "kivpkg: A subcommand is required", "Usage: kivpkg [OPTIONS] SUBCOMMAND"},
      {{"frob"}, "kivpkg: unknown command frob", "Usage: kivpkg [OPTIONS] SUBCOMMAND"},
      {{"info"}, "kivpkg: PACKAGE is required", "Usage: kivpkg info [OPTIONS] PACKAGE"},
      {{"dump", "--yaml", "x"}, "kivpkg: The following argument was not expected: --yaml",
       "Usage: kivpkg dump [OPTIONS] PACKAGE"},
      {{"image", "-o", "-", "x"}, "kivpkg: --tile or --all is required", "Usage: kivpkg image"},
      {{"image", "--tile", "0", "--base", "0x", "-o", "-", "x"},
       "kivpkg: --base: not a number (decimal or 0x-hex): \"0x\"", "Usage: kivpkg image"},
      {{"image", "--tile", "7x", "-o", "-", "x"},
       "kivpkg: --tile: not a number (decimal or 0x-hex): \"7x\"", "Usage: kivpkg image"},
      {{"image", "--tile", "0x100000000", "-o", "-", "x"},
       "kivpkg: --tile: out of range (0x0 to 0xffffffff): \"0x100000000\"", "Usage: kivpkg image"},
      {{"symbolize", "--tile", "+1", "x"},
       "kivpkg: --tile: not a number (decimal or 0x-hex): \"+1\"", "Usage: kivpkg symbolize"},
      {{"validate", "-j", "0", "x"}, "kivpkg: --jobs: out of range (1 to 1024): \"0\"",
       "Usage: kivpkg validate"},
      {{"validate", "-j", "1025", "x"}, "kivpkg: --jobs: out of range (1 to 1024): \"1025\"",
       "Usage: kivpkg validate"},
      {{"validate", "-j", "2.5", "x"}, "kivpkg: --jobs: not a number (decimal or 0x-hex): \"2.5\"",
       "Usage: kivpkg validate"},
      {{"diff", "x"}, "kivpkg: NEW is required", "Usage: kivpkg diff"},
      {{"diff", "-", "-"}, kStandardInputTwice, "Usage: kivpkg diff"},
      {{"validate", "-", "x", "-"}, kStandardInputTwice, "Usage: kivpkg validate"},
      {{"lint", "-", "-"}, kStandardInputTwice, "Usage: kivpkg lint"},
      {{"profile", "-", "-", "--clock-mhz", "1"}, kStandardInputTwice, "Usage: kivpkg profile"},
      {{"trace", "-", "--samples", "-", "--clock-mhz", "1", "-o", "t.json"}, kStandardInputTwice,
       "Usage: kivpkg trace"},
      {{"report", "-", "--samples", "-", "--clock-mhz", "1", "-o", "r.html"}, kStandardInputTwice,
       "Usage: kivpkg report"},
      {{"profile", "x", "y", "--clock-mhz", "1", "--top", "99999999999999999999"},
       "kivpkg: --top: out of range (0x0 to 0xffffffffffffffff): \"99999999999999999999\"",
       "Usage: kivpkg profile"},
      {{"image", "--tile", "0x123456789abcdef01", "-o", "-", "x"},
       "kivpkg: --tile: out of range (0x0 to 0xffffffff): \"0x123456789abcdef01\"", "Usage: kivpkg image"},
      {{"lint", "--max-usage", "nan", "x"}, "kivpkg: --max-usage: must be between 0 and 100, not nan",
       "Usage: kivpkg lint"},
      {{"lint", "--max-usage", "100.5", "x"},
       "kivpkg: --max-usage: must be between 0 and 100, not 100.5", "Usage: kivpkg lint"},
      {{"lint", "--max-usage", "inf", "x"}, "kivpkg: --max-usage: must be between 0 and 100, not inf",
       "Usage: kivpkg lint"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_line);
    const ProgramOutcome r = kivpkg(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    EXPECT_NE(r.err.find(c.usage), std::string::npos) << r.err;
  }
}

// Help and version are results that were asked for, so they go to standard output with status 0,
// unlike the usage after an error. The version is written out here and has to change along with
// the program's.
TEST_F(Kivpkg, HelpAndVersionGoToStandardOutput) {
  const ProgramOutcome version = kivpkg({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "0.3.0\n");

  const ProgramOutcome help = kivpkg({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"info", "dump", "validate", "image", "gather", "symbolize", "diff"}) {
    // The two leading spaces and the one behind match an entry in the list of commands, not the
    // same word in running text.
    EXPECT_NE(help.out.find(std::string("  ") + command + " "), std::string::npos) << command;
  }
  const ProgramOutcome dump_help = kivpkg({"dump", "--help"});
  EXPECT_EQ(dump_help.status, 0);
  EXPECT_NE(dump_help.out.find("--with-data"), std::string::npos);
}

// The tools' heap settings are defaults: the user's MIMALLOC_ variables win, and nothing is
// reserved up front.
TEST_F(Kivpkg, HeapSettingsGiveWayToTheUsersVariables) {
  // MIMALLOC_VERBOSE makes mimalloc print its options to standard error at start, which is the
  // only way the test sees them. The variables stand behind env, so they reach kivpkg's
  // environment before its heap starts up.
  const auto run = [&](const std::string& variables) {
    return testing::run_program("/bin/sh", {"-c", "env MIMALLOC_VERBOSE=1 " + variables + " " + kKivpkg + " --version"},
                                dir_);
  };
  const ProgramOutcome defaults = run("");
  // A build that does not use mimalloc prints no such lines and has no settings to check, so the
  // test is skipped and does not fail.
  if (defaults.err.find("mimalloc") == std::string::npos) GTEST_SKIP() << "the tools run on the system heap here";
  EXPECT_NE(defaults.err.find("option 'large_os_pages': 1"), std::string::npos) << defaults.err;
  EXPECT_NE(defaults.err.find("option 'allow_decommit': 0"), std::string::npos) << defaults.err;
  EXPECT_NE(defaults.err.find("option 'reserve_os_memory': 0"), std::string::npos) << defaults.err;
  const ProgramOutcome users = run("MIMALLOC_LARGE_OS_PAGES=0 MIMALLOC_ALLOW_DECOMMIT=1");
  EXPECT_EQ(users.out, "0.3.0\n");
  EXPECT_NE(users.err.find("option 'large_os_pages': 0"), std::string::npos) << users.err;
  EXPECT_NE(users.err.find("option 'allow_decommit': 1"), std::string::npos) << users.err;
}

// Writing to /dev/full fails with ENOSPC on Linux. Output is often buffered and the error may
// appear only at the last flush, so a command that did not check it would exit with 0 and lose its
// output.
TEST_F(Kivpkg, ReportsAFailedWriteToStandardOutputWithItsCause) {
  for (const std::string command : {"dump", "report -o -", "trace -o -", "image --tile 0 -o -",
                                    "dump -o /dev/full", "info"}) {
    SCOPED_TRACE(command);
    const ProgramOutcome r = testing::run_program(
        "/bin/sh", {"-c", kKivpkg + " " + command + " " + sample_ + " > /dev/full"}, dir_);
    EXPECT_EQ(r.status, 1);
    // In the -o /dev/full case standard output is redirected to the same device, but the message
    // must name the file, which is where the write went.
    const std::string subject = command.ends_with("/dev/full") ? "/dev/full" : "standard output";
    EXPECT_EQ(r.err, "kivpkg: " + subject + ": cannot write: No space left on device (ENOSPC)\n");
  }
  for (const std::string flag : {"--help", "--version"}) {
    SCOPED_TRACE(flag);
    const ProgramOutcome r =
        testing::run_program("/bin/sh", {"-c", kKivpkg + " " + flag + " > /dev/full"}, dir_);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "kivpkg: standard output: cannot write: No space left on device (ENOSPC)\n");
  }
}

// Every file in the test's folder but the capture files of run_program.
std::vector<std::string> files_in(const fs::path& dir) {
  // The order of a directory_iterator is unspecified, so the names are sorted to make two listings
  // comparable. Capture files are left out because they belong to the test's own runs and would
  // differ between the listings.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with("run.")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs each failing command against a file that exists and one that does not, then checks that the
// first still says "old" and that the folder lists the same names, so neither a partial output nor
// a temporary file is left.
TEST_F(Kivpkg, AFailedCommandLeavesTheOutputFileAsItWasAndNoFileBehind) {
  const std::string invalid = write("invalid.kivpkg", no_tiles_package());
  // report draws a package that decodes but does not validate (under its findings), so its
  // failing case is one that does not even decode.
  const std::string unreadable = write("unreadable.kivpkg", {std::byte{1}, std::byte{2}, std::byte{3}});
  const std::string old_file = write("out", {std::byte{'o'}, std::byte{'l'}, std::byte{'d'}});
  const std::string fresh = (dir_ / "fresh").string();
  // Taken after the setup and before the first run: it contains the old output but not "fresh", so
  // a stray file of either kind shows up as a difference.
  const Keys before = files_in(dir_);
  // A package that does not read, and a write that fails midway under a file size limit of one
  // block, which every output of the sample outgrows.
  const std::string cases[] = {
      "image --tile 0 -o OUT " + invalid,
      "report -o OUT " + unreadable,
      "dump -o OUT " + invalid,
      "ulimit -f 1; exec " + kKivpkg + " image --tile 0 -o OUT " + sample_,
      "ulimit -f 1; exec " + kKivpkg + " report -o OUT " + sample_,
      "ulimit -f 1; exec " + kKivpkg + " dump --json -o OUT " + sample_,
  };
  for (std::string command : cases) {
    // The ulimit lines already name the program, since the limit must be set in the same shell
    // before it starts. Their exec replaces the shell, so the status is kivpkg's own.
    if (!command.starts_with("ulimit")) command = kKivpkg + " " + command;
    for (const std::string& out : {old_file, fresh}) {
      std::string line = command;
      line.replace(line.find("OUT"), 3, out);
      SCOPED_TRACE(line);
      const ProgramOutcome r = testing::run_program("/bin/sh", {"-c", line}, dir_);
      EXPECT_EQ(r.status, 1);
      // Going over a file size limit also raises SIGXFSZ, which by default kills the process. The
      // message and the status 1 thus show that the program survives the signal and handles the
      // failed write itself.
      if (command.starts_with("ulimit")) {
        EXPECT_EQ(r.err, "kivpkg: " + out + ": cannot write: File too large (EFBIG)\n");
      }
      EXPECT_EQ(testing::read_file(old_file), "old");
      EXPECT_EQ(files_in(dir_), before);
    }
  }

  // A command that succeeds replaces the file whole.
  const ProgramOutcome ok = kivpkg({"dump", "-o", old_file, sample_});
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out, "");
  EXPECT_EQ(testing::read_file(old_file), kSampleDump);
  EXPECT_EQ(files_in(dir_), before);
}

TEST_F(Kivpkg, AnOutputFileFollowsTheLibrarysWriterRules) {
  // A name as long as a folder entry may be.
  const std::string longest = path(std::string(NAME_MAX, 'n'));
  const ProgramOutcome longest_run = kivpkg({"dump", "-o", longest, sample_});
  EXPECT_EQ(longest_run.err, "");
  EXPECT_EQ(testing::read_file(longest), kSampleDump);

  // A file the user may not write is refused, as cp refuses it, though the folder would allow
  // replacing it. Root may write anything, so the command runs as nobody.
  ASSERT_EQ(::chmod(dir_.c_str(), 0777), 0);
  const std::string read_only = write("read-only", "old");
  ASSERT_EQ(::chmod(read_only.c_str(), 0444), 0);
  const ProgramOutcome refused = testing::run_program(
      "/usr/bin/setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", kKivpkg, "dump", "-o", read_only, sample_},
      dir_);
  // setpriv's own error means that it could not switch user, for instance because the test does
  // not run as root. Nothing was learned about kivpkg then, so the test is skipped.
  if (refused.err.starts_with("setpriv")) GTEST_SKIP() << refused.err;
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "kivpkg: " + read_only + ": cannot create: Permission denied (EACCES)\n");
  EXPECT_EQ(testing::read_file(read_only), "old");
}

TEST_F(Kivpkg, ACommandStoppedBySignalLeavesNoFileBehind) {
  // dump creates its temporary file, then waits for the package on standard input, fed from a
  // named pipe that stays open and empty until the command has been stopped.
  fs::create_directories(dir_ / "out");
  for (const std::string signal : {"TERM", "HUP"}) {
    SCOPED_TRACE(signal);
    // Opening a named pipe waits for its other end, so the shell opens descriptor 3 for writing to
    // let kivpkg start. The loop waits up to 400 times 0.05 s, 20 seconds, for the temporary file,
    // so the signal comes while there is something to clean up. The pipe is removed at the end
    // because the next signal's round makes it again.
    const std::string script = "cd '" + dir_.string() + "' && mkfifo feed; " + kKivpkg +
                               " dump - -o out/dump.txt < feed & pid=$!; exec 3> feed; "
                               "for i in $(seq 400); do [ -n \"$(ls -A out)\" ] && break; sleep 0.05; done; "
                               "kill -" + signal + " $pid; wait $pid; echo $?; exec 3>&-; rm feed; ls -A out";
    const ProgramOutcome r = testing::run_program("/bin/sh", {"-c", script}, dir_);
    // The status of death by the signal, and nothing left in the folder.
    EXPECT_EQ(r.out, std::to_string(128 + (signal == "TERM" ? 15 : 1)) + "\n");
    EXPECT_EQ(r.err.find("kivpkg"), std::string::npos) << r.err;
  }
}

TEST_F(Kivpkg, AnOutputNamingTheInputPackageIsAUsageError) {
  const std::string link = (dir_ / "link.kivpkg").string();
  fs::create_symlink(sample_, link);
  // In each case the last argument is the input and -o leads to the same file, directly or through
  // the link, on either side. Comparing the paths as text would miss the two cases with a link.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"image", "--tile", "0", "-o", sample_, sample_},
           {"report", "-o", link, sample_},
           {"trace", "-o", sample_, link},
           {"dump", "-o", sample_, sample_}}) {
    SCOPED_TRACE(args.front());
    const ProgramOutcome r = kivpkg(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "kivpkg: -o names " + args.back() + ", which the command reads; write elsewhere");
    EXPECT_NE(r.err.find("Usage: kivpkg " + args.front()), std::string::npos);
    // The input must be unchanged to the byte, so it is compared with a newly built sample, which
    // relies on the builder giving the same bytes each time. The temporary packages live until the
    // end of the full expression, so the pointer stays valid while the string is made.
    EXPECT_EQ(testing::read_file(sample_), std::string(reinterpret_cast<const char*>(testing::sample_package().data()), testing::sample_package().size()));
  }
}

TEST_F(Kivpkg, AClosedPipeEndsTheCommandQuietly) {
  std::string addresses;
  // Each answer takes 39 bytes, so the output comes to about 3.9 MB, far more than a pipe holds.
  // The command is therefore still writing when head exits after one line.
  for (int i = 0; i < 100000; ++i) addresses += "0x4c014\n";
  const std::string file = write("addresses", Bytes(reinterpret_cast<const std::byte*>(addresses.data()),
                           reinterpret_cast<const std::byte*>(addresses.data() + addresses.size())));
  // bash and not sh, because PIPESTATUS is needed: the status of a pipeline is that of head, while
  // the test wants kivpkg's. 141 is 128 + 13, the number of SIGPIPE.
  const ProgramOutcome r = testing::run_program(
      "/bin/bash",
      {"-c", kKivpkg + " symbolize --tile 0 " + sample_ +
                 " < " + file + " | head -n 1; echo \"status ${PIPESTATUS[0]}\""},
      dir_);
  EXPECT_EQ(r.err, "");
  // Killed by SIGPIPE, as cat and git are.
  EXPECT_EQ(r.out, "0x4c014 main+0x4 [kernels,code,window]\nstatus 141\n");
}

TEST_F(Kivpkg, APackageCanComeFromStandardInput) {
  const Bytes bytes = testing::sample_package();
  // The length is given because a package is binary and contains zero bytes, at which a plain C
  // string would end.
  const std::string input(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const ProgramOutcome dump = kivpkg({"dump", "-"}, input);
  EXPECT_EQ(dump.err, "");
  EXPECT_EQ(dump.status, 0);
  EXPECT_EQ(dump.out, kSampleDump);
  const ProgramOutcome info = kivpkg({"info", "-"}, input);
  EXPECT_EQ(info.status, 0);
  // Standard input can be one side of a diff while the other is a file. Naming it on both sides is
  // a usage error, tested above.
  const ProgramOutcome diff = kivpkg({"diff", "-", sample_}, input);
  EXPECT_EQ(diff.status, 0);
  EXPECT_EQ(diff.out, "");
  const ProgramOutcome validate = kivpkg({"validate", "-"}, input);
  EXPECT_EQ(validate.out, "-: ok\n1 passed, 0 failed\n");
}

TEST_F(Kivpkg, AClosedStandardOutputIsNoFailureWhenNothingIsWrittenThere) {
  const std::string file = (dir_ / "tile0.bin").string();
  // With >&- the program starts without descriptor 1, and flushing or closing standard output
  // would report an error. As the image goes to a file, that must not turn a good run into a
  // failure.
  const ProgramOutcome r = testing::run_program(
      "/bin/sh", {"-c", kKivpkg + " image --tile 0 -o " + file + " " + sample_ + " >&-"}, dir_);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(testing::read_file(file).size(), 0x2020u);
}

// Checks kivpkg on a package that was not made by the test's own builder. The symbol answer
// main_loop+0x10 for 0x4c130 puts main_loop at 0x4c120, and 0xffffffff, the highest address
// accepted, must simply be unknown.
TEST_F(Kivpkg, WorksOnTheBundledExample) {
  const std::string example = (dir_ / "example.kivpkg").string();
  ASSERT_EQ(testing::run_program(kWriteExample, {example}, dir_).status, 0);
  // 0x4e004 lies in the data segment, past the end of sync's code segment.
  const ProgramOutcome symbols =
      kivpkg({"symbolize", "--tile", "0", example, "0x4c130", "0x4e004", "0xffffffff"});
  EXPECT_EQ(symbols.status, 0);
  EXPECT_EQ(symbols.out, "0x4c130 main_loop+0x10 [code]\n0x4e004 ?? [data]\n0xffffffff ??\n");
  const ProgramOutcome same = kivpkg({"diff", example, example});
  EXPECT_EQ(same.status, 0);
  EXPECT_EQ(same.out, "");
}

}  // namespace
}  // namespace kiv_package

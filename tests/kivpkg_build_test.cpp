// kivpkg build: the JSON dump read back. A hand-written JSON text pins the layout, random
// records of every kind go round the dump and back, a table of faulty texts pins the messages,
// and the command runs end to end on the bundled example.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include <kiv_package/fields.hpp>

#include "kivpkg/render/dump.hpp"
#include "kivpkg/render/json_read.hpp"
#include "kivpkg/render/record_printer.hpp"
#include "support/run_program.hpp"
#include "support/sample_package.hpp"
#include "support/scratch_folder.hpp"

namespace kiv_package {
namespace {

namespace fs = std::filesystem;
using testing::ProgramOutcome;

// Dumps with the flag set to true, which must put the segment bytes into the text: the round trips
// below compare those bytes, and the reader refuses a segment of non-zero data_size without
// data_base64. A false result from write_json_dump counts as success here.
std::string json_of(const Application& app) {
  std::ostringstream out;
  EXPECT_FALSE(kivpkg::write_json_dump(app, out, true));
  return out.str();
}

// Takes the text by value, so read_json_package works on a modifiable copy and the caller's string
// stays as it was. A text that is accepted gives "read", which equals no expected message, so a
// missing error shows up as a plain mismatch.
std::string read_error(std::string json) {
  const auto app = kivpkg::read_json_package(json);
  return app ? "read" : app.error();
}

// Every field of every record filled with values that test the edges: the largest numbers,
// empty and non-ASCII texts, texts needing escapes, bytes of every length modulo three.
class RandomRecords {
 public:
  // One seed fixes the whole sequence of draws, so a failing seed can be run again. That holds for
  // one standard library only: the engine's numbers are laid down by the standard, but the way
  // uniform_int_distribution maps them is not.
  explicit RandomRecords(unsigned seed) : random_(seed) {}

  // Picks the branch by the static type of the value and recurses through records and lists. A
  // type that matches no branch is left as it is, without a compile error, so a new kind of field
  // needs a branch of its own here before the round trip exercises it.
  template <typename T>
  void fill(T& value, int depth = 0) {
    // Lengths 0 to 70 cover the empty block and each base64 ending: 3n bytes need no padding, 3n +
    // 1 need two equals signs, 3n + 2 need one.
    if constexpr (std::is_same_v<T, SharedBytes>) {
      std::vector<std::byte> bytes(pick(0, 70));
      for (auto& b : bytes) b = static_cast<std::byte>(pick(0, 255));
      value = SharedBytes(std::move(bytes));
    } else if constexpr (std::is_same_v<T, std::string>) {
      // The index drawn below runs from 0 to 5 for these six texts; its upper bound must change
      // with the table.
      static const char* const kTexts[] = {"", "main", "é ✓ 𝄞", "quote \" backslash \\ tab \t nl \n \x01",
                                           "\x7f</script>", "a\0b"};
      value = kTexts[pick(0, 5)];
      // About half of the texts get a NUL byte inside. The explicit length 2 is what keeps it:
      // built from the pointer alone, the string would end at the NUL and append nothing.
      if (pick(0, 1) == 0) value += std::string("\0z", 2);
    } else if constexpr (DescribedEnum<T>) {
      // Draws from the described members only, since the reader refuses a kind that is not one of
      // the listed names. Both bounds of pick are inclusive, hence size() - 1, which also means
      // that an enum must describe at least one member.
      value = EnumMembers<T>::members[pick(0, EnumMembers<T>::members.size() - 1)].second;
    } else if constexpr (std::is_unsigned_v<T>) {
      // The limits are as likely as a random value, because parsers tend to fail there: the 64-bit
      // maximum, 18446744073709551615, fits neither a signed 64-bit integer nor a double exactly.
      // No choice exceeds the maximum of T, so the cast below loses nothing.
      const std::uint64_t choices[] = {0, 1, std::numeric_limits<T>::max(), pick(0, std::numeric_limits<T>::max())};
      value = static_cast<T>(choices[pick(0, 3)]);
    } else if constexpr (DescribedRecord<T>) {
      // Each described field arrives by reference, so fill writes into the record itself, and a
      // field added to the description is filled without a change here.
      for_each_field(value, [&](const auto&, auto& field) { fill(field, depth + 1); });
    } else if constexpr (Vector<T>) {
      // Depth grows by one for each record and each list entered, which bounds the size of the
      // result. From an Application at depth 0, tiles is a list at depth 1 and segments one at
      // depth 3, both with up to three elements; a list at depth 5 or more stays empty.
      value.resize(depth > 4 ? 0 : pick(0, 3));
      for (auto& element : value) fill(element, depth + 1);
    }
  }

 private:
  // Both ends are inclusive and lo must not exceed hi. The draw is made in 64 bits whatever the
  // target type, because the standard does not allow uniform_int_distribution for character-sized
  // integers; callers narrow the result themselves.
  std::uint64_t pick(std::uint64_t lo, std::uint64_t hi) {
    return std::uniform_int_distribution<std::uint64_t>(lo, hi)(random_);
  }
  // Advances with every draw, so adding a field or a draw changes all the values that follow it
  // for the same seed.
  std::mt19937_64 random_;
};

TEST(JsonRead, ReadsTheDocumentedLayout) {
  // The base64 text YWJj is "abc", three bytes, and the digest is the SHA-256 of "abc". data_size
  // and data_sha256 have no counterpart in the expected record below: the reader only checks them
  // against the decoded bytes. The largest 32-bit and 64-bit numbers appear so that a narrower or
  // signed parse would show.
  std::string json = R"({
    "compiler_version": "kivc 3.1.0",
    "tiles": [{"physical_tile": 7, "entry_point": 311296,
               "segments": [{"address": 311296, "memory_size": 8, "data_size": 3,
                             "data_sha256": "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
                             "data_base64": "YWJj", "flags": 5}]}],
    "outputs": [{"name": "logits", "shape": [1, 4294967295],
                 "slices": [{"tile": 7, "size": 18446744073709551615}]}],
    "host_exchange": {"command_offset": 64, "attach_order": [2, 0],
                      "calls": [{"name": "run", "input_batch_ends": [1]}]},
    "profile_tiles": [{"steps": [{"kind": "Idle", "exchange_activities": [{"kind": "PartnerBusy"}]}]}],
    "debug_regions": [{"physical_tile": 4294967295, "name": "mmio"}]
  })";
  const auto app = kivpkg::read_json_package(json);
  ASSERT_TRUE(app) << app.error();

  // Starts from the defaults and sets only what the text mentions, so the comparison also proves
  // that absent fields keep their default values. 311296 in the text is 0x4c000 here.
  Application expected;
  expected.compiler_version = "kivc 3.1.0";
  const std::byte abc[] = {std::byte{'a'}, std::byte{'b'}, std::byte{'c'}};
  expected.tiles = {{.physical_tile = 7, .entry_point = 0x4c000,
                     .segments = {{.address = 0x4c000, .memory_size = 8, .data = SharedBytes(abc), .flags = 5}}}};
  expected.outputs = {{.name = "logits", .shape = {1, 0xffffffff},
                       .slices = {{.tile = 7, .size = std::numeric_limits<std::uint64_t>::max()}}}};
  expected.host_exchange.command_offset = 64;
  expected.host_exchange.attach_order = {2, 0};
  expected.host_exchange.calls = {{.name = "run", .input_batch_ends = {1}}};  // invocations keeps its default 1
  expected.profile_tiles = {{.steps = {{.kind = ProfileStepKind::Idle,
                                        .exchange_activities = {{.kind = ProfileExchangeActivityKind::PartnerBusy}}}}}};
  expected.debug_regions = {{.physical_tile = 0xffffffff, .name = "mmio"}};
  EXPECT_EQ(*app, expected);
  // Checked as a literal, because the comparison above takes the same default on both sides and
  // would still pass if that default changed.
  EXPECT_EQ(app->host_exchange.calls[0].invocations, 1u);
}

// As a package without a compiler version reads with the empty text, not the default's.
TEST(JsonRead, EmptyObjectIsTheDefaultPackageWithoutACompilerVersion) {
  std::string json = "{}";
  Application expected;
  expected.compiler_version.clear();
  EXPECT_EQ(kivpkg::read_json_package(json), expected);
  // With the version written out, the result equals a default Application, so this also pins
  // "0.1.0" as the default version.
  json = R"({"compiler_version": "0.1.0"})";
  EXPECT_EQ(kivpkg::read_json_package(json), Application{});
}

TEST(JsonRead, ASha256InUpperCaseHexIsAccepted) {
  std::string json = R"({"tiles": [{"segments": [{"data_sha256": )"
                     R"("BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", "data_base64": "YWJj"}]}]})";
  const auto app = kivpkg::read_json_package(json);
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->tiles[0].segments[0].data.size(), 3u);
}

// Every input the fuzzer ever tripped on: refused with a message, or read and then round the dump.
TEST(JsonRead, FuzzRegressionsAreRefusedOrGoRoundTheDump) {
  // Counts the JSON inputs, so that a folder holding only packages cannot let the test pass
  // without having read anything.
  std::size_t inputs = 0;
  for (const auto& entry : fs::directory_iterator(KIV_SOURCE_DIR "/fuzz/regressions/json")) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    // The lowest bit of the first byte selects the kind of input: odd is a package, even a JSON
    // text. For example '1' (0x31) is skipped and '0' (0x30) is read. The byte is a selector and
    // not part of the text, so it is cut off below.
    if ((bytes[0] & 1) != 0) continue;  // a package, not a JSON text
    ++inputs;
    std::string json = bytes.substr(1);
    const auto app = kivpkg::read_json_package(json);
    if (!app) continue;
    std::string dumped = json_of(*app);
    const auto back = kivpkg::read_json_package(dumped);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, *app);
  }
  EXPECT_GT(inputs, 0u);
}

TEST(JsonRead, RandomRecordsOfEveryKindGoRoundTheDump) {
  for (unsigned seed = 0; seed < 200; ++seed) {
    Application app;
    RandomRecords(seed).fill(app);
    std::string json = json_of(app);
    // Copied before the read, so that the last comparison does not depend on what the reader does
    // to the string it is given.
    const std::string first = json;
    const auto back = kivpkg::read_json_package(json);
    ASSERT_TRUE(back) << "seed " << seed << ": " << back.error();
    EXPECT_EQ(*back, app) << "seed " << seed;
    // Dumping the record again must give the same text byte for byte, which equality of the
    // records alone would not show.
    EXPECT_EQ(json_of(*back), first) << "seed " << seed;
  }
}

// A fault in the content is prefixed with its path, with indexes from zero, so tiles[3] is the
// fourth tile; a fault at the root has no prefix. Text that does not parse is reported by byte
// offset instead: in the case with a trailing x, the opening brace, key, colon and space take
// bytes 0 to 20, the string 21 to 30, the closing brace 31 and a space 32, which puts the x at 33.
TEST(JsonRead, FaultsAreNamedByTheirPath) {
  const struct {
    // A C string, so no text in the table can hold a raw NUL byte; that case stands by itself
    // after the loop.
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"tiles": [{}, {}, {}, {"segments": [{"address": -1}]}]})",
       "tiles[3].segments[0].address: expected an unsigned 32-bit number, got -1"},
      {R"({"tiles": [{"physical_tile": 4294967296}]})",
       "tiles[0].physical_tile: expected an unsigned 32-bit number, got 4294967296"},
      {R"({"host_exchange": {"command_offset": 18446744073709551616}})",
       "host_exchange.command_offset: expected an unsigned 64-bit number, got 18446744073709551616"},
      {R"({"host_exchange": {"command_offset": -9223372036854775809}})",
       "host_exchange.command_offset: expected an unsigned 64-bit number, got -9223372036854775809"},
      {R"({"tiles": [{"entry_point": 1.5}]})", "tiles[0].entry_point: expected an unsigned 32-bit number, got 1.5"},
      // Integers only, as the dump writes them: a whole number written as a fraction or with an
      // exponent is not one.
      {R"({"tiles": [{"entry_point": 1.0}]})", "tiles[0].entry_point: expected an unsigned 32-bit number, got 1.0"},
      {R"({"tiles": [{"entry_point": 1e2}]})", "tiles[0].entry_point: expected an unsigned 32-bit number, got 1e2"},
      {R"({"outputs": [{"name": 1E+2}]})", "outputs[0].name: expected a string, got 1E+2"},
      {R"({"profile_tiles": [{"steps": [{"kind": 1.0}]}]})",
       "profile_tiles[0].steps[0].kind: expected one of \"Exchange\", \"Compute\", \"Synchronization\", "
       "\"Idle\", got 1.0"},
      {R"({"tiles": [{"segments": [{"data_base64": 0.5}]}]})",
       "tiles[0].segments[0].data_base64: expected a base64 string, got 0.5"},
      // Half a surrogate pair escaped decodes to bytes that are not UTF-8.
      {R"({"outputs": [{"name": "x\udd00y"}]})",
       "outputs[0].name: a string that cannot be UTF-8 (a lone surrogate escape)"},
      {R"({"outputs": [{"name": "a"}, {"name": "x\ud800y"}]})",
       "outputs[1].name: a string that cannot be UTF-8 (a lone surrogate escape)"},
      {R"({"inputs": [{"shape": [1]}], "outputs": [{"shape": [1, 2], "name": "\ud800"}]})",
       "outputs[0].name: a string that cannot be UTF-8 (a lone surrogate escape)"},
      {R"({"tiles": [{"entry_point": "0x4c000"}]})",
       "tiles[0].entry_point: expected an unsigned 32-bit number, got \"0x4c000\""},
      {R"({"inputs": [{"shape": [1, null]}]})", "inputs[0].shape[1]: expected an unsigned 32-bit number, got null"},
      {R"({"outputs": [{"name": 5}]})", "outputs[0].name: expected a string, got 5"},
      {R"({"outputs": {}})", "outputs: expected an array, got an object"},
      {R"({"host_exchange": []})", "host_exchange: expected an object, got an array"},
      {"[]", "expected an object, got an array"},
      {R"({"profile_tiles": [{"steps": [{"kind": "Computing"}]}]})",
       "profile_tiles[0].steps[0].kind: expected one of \"Exchange\", \"Compute\", \"Synchronization\", "
       "\"Idle\", got \"Computing\""},
      {R"({"profile_tiles": [{"steps": [{"kind": 65536}]}]})",
       "profile_tiles[0].steps[0].kind: expected one of \"Exchange\", \"Compute\", \"Synchronization\", "
       "\"Idle\", got 65536"},
      {R"({"tiles": [{"segments": [{"adress": 0}]}]})",
       "tiles[0].segments[0].adress: unknown field (Segment has address, memory_size, data_size, data_sha256, "
       "data_base64, flags)"},
      {R"({"tiles": [{"segments": [{"data": "YWJj"}]}]})",
       "tiles[0].segments[0].data: unknown field (Segment has address, memory_size, data_size, data_sha256, "
       "data_base64, flags)"},
      {R"({"compiler_version": "a", "compiler_version": "b"})", "compiler_version: given twice"},
      {R"({"tiles": [{"segments": [{"data_base64": "", "data_base64": ""}]}]})",
       "tiles[0].segments[0].data_base64: given twice"},
      {R"({"tiles": [{"segments": [{"data_size": 3, "data_base64": "YWI="}]}]})",
       "tiles[0].segments[0].data_size: 3 bytes, but data_base64 holds 2"},
      {R"({"tiles": [{"segments": [{"data_size": 1024}]}]})",
       "tiles[0].segments[0].data_size: 1024 bytes, but data_base64 is absent (dump with --with-data)"},
      {R"({"tiles": [{"segments": [{"data_sha256": "00", "data_base64": "YWJj"}]}]})",
       "tiles[0].segments[0].data_sha256: \"00\" does not match the bytes of data_base64, whose SHA-256 is "
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {R"({"tiles": [{"segments": [{"data_base64": "YWJ"}]}]})",
       "tiles[0].segments[0].data_base64: not standard base64 with padding (at character 3)"},
      {R"({"tiles": [{"segments": [{"data_base64": "YW J"}]}]})",
       "tiles[0].segments[0].data_base64: not standard base64 with padding (at character 2)"},
      {R"({"tiles": [{"segments": [{"data_base64": "Y=Jj"}]}]})",
       "tiles[0].segments[0].data_base64: not standard base64 with padding (at character 1)"},
      {R"({"tiles": [{"segments": [{"data_base64": 7}]}]})",
       "tiles[0].segments[0].data_base64: expected a base64 string, got 7"},
      {R"({"compiler_version": "a\u0000b"} x)", "not JSON at byte 33: The document root must not be followed by other values."},
      {"{\"compiler_version\": \"\xff\"}", "not JSON at byte 22: Invalid encoding in string."},
      {"", "not JSON at byte 0: The document is empty."},
      {"{\"compiler_version\": \"\xf0", "not JSON at byte 22: Invalid encoding in string."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_error(c.json), c.error) << c.json;
  }
  // The length 6 keeps the NUL and what follows it. Without it the string would end after three
  // characters, as an empty object and a space, which is valid JSON.
  EXPECT_EQ(read_error(std::string("{} \0 {", 6)), "not JSON at byte 3: a NUL byte");
}

TEST(JsonRead, DeepNestingIsAnErrorNotACrash) {
  // The reported offset equals the length of the text: the parser passes every bracket and fails
  // only where the text ends and a value is due. A parser that recursed once per bracket could run
  // out of stack first.
  std::string json(1'000'000, '[');
  EXPECT_EQ(read_error(json), "not JSON at byte 1000000: Invalid value.");
}

const std::string kKivpkg = KIV_BINARY_DIR "/kivpkg";

class KivpkgBuild : public testing::ScratchFolderTest {
 protected:
  // Runs the command with the scratch folder as its third argument and hands over input as
  // standard input, which build reads when its file argument is "-". The outcome keeps exit
  // status, output and error text apart.
  ProgramOutcome kivpkg(const std::vector<std::string>& args, const std::string& input = "") {
    return testing::run_program(kKivpkg, args, dir_, input);
  }
};

TEST_F(KivpkgBuild, DumpBuildDumpIsIdenticalOnTheExample) {
  ASSERT_EQ(testing::run_program(KIV_BINARY_DIR "/write_example", {path("a.kivpkg")}, dir_).status, 0);
  const ProgramOutcome dumped = kivpkg({"dump", "--json", "--with-data", path("a.kivpkg")});
  ASSERT_EQ(dumped.status, 0);
  // The dump goes in through standard input, so this covers the "-" argument as well. The two
  // packages are then compared by their dumps and by diff, not byte for byte.
  const ProgramOutcome built = kivpkg({"build", "-", "-o", path("b.kivpkg")}, dumped.out);
  // Checked before the status is asserted, so that a failed build shows its message before the
  // test stops.
  EXPECT_EQ(built.err, "");
  ASSERT_EQ(built.status, 0);
  EXPECT_EQ(kivpkg({"dump", "--json", "--with-data", path("b.kivpkg")}).out, dumped.out);
  EXPECT_EQ(kivpkg({"diff", path("a.kivpkg"), path("b.kivpkg")}).status, 0);
}

TEST_F(KivpkgBuild, AnEditShowsInTheDiff) {
  {
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the command opens it. The lambda holds the package in a local, so pointer and size
    // come from the same live object while it is copied.
    std::ofstream(path("a.kivpkg"), std::ios::binary) << [] {
      const auto bytes = testing::sample_package();
      return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }();
  }
  std::string json = kivpkg({"dump", "--json", "--with-data", path("a.kivpkg")}).out;
  // Relies on the dump having no spaces between tokens and on name being the first field of an
  // output.
  const std::string old_name = R"("outputs":[{"name":")";
  const auto at = json.find(old_name);
  // Must stop the test: with npos the insertion position below would be meaningless.
  ASSERT_NE(at, std::string::npos);
  // Goes in front of the old name, so the text stays valid JSON and the rest of the name need not
  // be known; the check on the diff looks for the prefix only.
  json.insert(at + old_name.size(), "renamed_");
  std::ofstream(path("b.json")) << json;
  ASSERT_EQ(kivpkg({"build", path("b.json"), "-o", path("b.kivpkg")}).status, 0);
  const ProgramOutcome diff = kivpkg({"diff", path("a.kivpkg"), path("b.kivpkg")});
  // Status 1 reports a difference, where identical packages give 0 in the test above.
  EXPECT_EQ(diff.status, 1);
  EXPECT_NE(diff.out.find("outputs[name=\"renamed_"), std::string::npos) << diff.out;
}

TEST_F(KivpkgBuild, APackageThatWouldNotReadIsNotWrittenUnlessAskedFor) {
  // An empty object is valid input for the reader and gives a package without tiles, so the
  // refusal comes from validating the package and not from parsing.
  std::ofstream(path("empty.json")) << "{}";
  const ProgramOutcome refused = kivpkg({"build", path("empty.json"), "-o", path("empty.kivpkg")});
  EXPECT_EQ(refused.status, 1);
  // Named by the record at fault, as lint names it.
  EXPECT_EQ(refused.err, "kivpkg: " + path("empty.json") + ": tiles: invalid package: application has no tiles\n");
  EXPECT_FALSE(fs::exists(path("empty.kivpkg")));

  // Skipping validation writes the same content with status 0; the validate command then refuses
  // the file that was written.
  const ProgramOutcome forced = kivpkg({"build", "--no-validate", path("empty.json"), "-o", path("empty.kivpkg")});
  EXPECT_EQ(forced.status, 0);
  EXPECT_EQ(kivpkg({"validate", path("empty.kivpkg")}).status, 1);
}

TEST_F(KivpkgBuild, FaultsNameTheFileAndThePath) {
  const ProgramOutcome r = kivpkg({"build", "-", "-o", path("x.kivpkg")}, R"({"tiles": [{"segments": [{"address": -1}]}]})");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kivpkg: standard input: tiles[0].segments[0].address: expected an unsigned 32-bit number, got -1\n");
  EXPECT_FALSE(fs::exists(path("x.kivpkg")));
  const ProgramOutcome missing = kivpkg({"build", path("none.json"), "-o", path("x.kivpkg")});
  EXPECT_EQ(missing.status, 1);
  // Only the system's own error text is looked for, not the whole message.
  EXPECT_NE(missing.err.find("No such file or directory"), std::string::npos) << missing.err;
}

// No JSON holds a NUL byte, so reading stops at the first: an endless input ends.
TEST_F(KivpkgBuild, ReadingStopsAtTheFirstNulByte) {
  // /dev/zero never reaches its end, so a reader that collected all input before checking it would
  // not return. The very first byte is a NUL, hence byte 0 in the message.
  const ProgramOutcome r =
      testing::run_program_reading(kKivpkg, {"build", "-", "-o", path("x.kivpkg")}, dir_, "/dev/zero");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "kivpkg: standard input: not JSON at byte 0: a NUL byte\n");
  EXPECT_FALSE(fs::exists(path("x.kivpkg")));
  // A folder given as the input must end in the system's error text for it, and not be taken for
  // an empty document.
  const ProgramOutcome folder = kivpkg({"build", dir_.string(), "-o", path("x.kivpkg")});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err, "kivpkg: " + dir_.string() + ": Is a directory\n");
}

}  // namespace
}  // namespace kiv_package

// The functions kivpkg's commands are built from, called directly: the number parser, the diff
// and the JSON dump of records no read would produce.

#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <kiv_package/record_path.hpp>

#include "kivpkg/render/dump.hpp"
#include "kivpkg/render/package_diff.hpp"
#include "kivpkg/support/number.hpp"
#include "support/sample_package.hpp"

namespace kiv_package {
namespace {

// The whole text has to be a number, so signs, spaces and trailing letters are refused instead of
// being skipped or cut off. Leading zeros do not change the base: "010" is 10, and only 0x or 0X
// selects hex. Values past the type are refused, not wrapped: 4294967295 is taken, while
// 4294967296 gives no value, not 0.
TEST(ParseNumber, TakesDecimalOrHexWholeAndInRange) {
  const struct {
    const char* text;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"0", 0u},
      {"311296", 311296u},
      {"0x4c000", 0x4c000u},
      {"0X4C000", 0x4c000u},
      {"0xffffffff", 0xffffffffu},
      {"4294967295", 4294967295u},
      {"007", 7u},
      {"077", 77u},  // never octal
      {"010", 10u},
      {"0x0010", 0x10u},
      {"4294967296", std::nullopt},
      {"0x100000000", std::nullopt},
      {"", std::nullopt},
      {"0x", std::nullopt},
      {"x10", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"0x-1", std::nullopt},
      {"0x+1", std::nullopt},
      {" 1", std::nullopt},
      {"1 ", std::nullopt},
      {"12ab", std::nullopt},
      {"0x1g", std::nullopt},
      {"1e3", std::nullopt},
      {"0b101", std::nullopt},
      {"1.0", std::nullopt},
  };
  for (const auto& c : cases) {
    // The quotes around the text make a leading or trailing space visible in a failure message.
    EXPECT_EQ(kivpkg::parse_number_as<std::uint32_t>(c.text), c.value) << '"' << c.text << '"';
  }
}

TEST(ParseNumber, HoldsTheRangeAndSaysWhyATextIsRefused) {
  // Without bounds the full 64-bit range is allowed, and the next number up is refused.
  EXPECT_EQ(kivpkg::parse_number("18446744073709551615"), 18446744073709551615u);
  EXPECT_EQ(kivpkg::parse_number("18446744073709551616"), std::nullopt);
  // Both bounds belong to the range: 1 and 0x400, which is 1024, are taken, while 0 and 1025 are
  // not.
  EXPECT_EQ(kivpkg::parse_number("1", 1, 1024), 1u);
  EXPECT_EQ(kivpkg::parse_number("0x400", 1, 1024), 1024u);
  EXPECT_EQ(kivpkg::parse_number("0", 1, 1024), std::nullopt);
  EXPECT_EQ(kivpkg::parse_number("1025", 1, 1024), std::nullopt);
  EXPECT_EQ(kivpkg::parse_number_as<std::uint8_t>("0xff"), 255u);
  EXPECT_EQ(kivpkg::parse_number_as<std::uint8_t>("256"), std::nullopt);

  // A number outside the range and a text that is no number get different messages. The bounds
  // appear in decimal for the decimal text and in hex for the hex one.
  EXPECT_EQ(kivpkg::refused_number("0", 1, 1024), "out of range (1 to 1024): \"0\"");
  EXPECT_EQ(kivpkg::refused_number("0x100000000", 0, 0xffffffff),
            "out of range (0x0 to 0xffffffff): \"0x100000000\"");
  // The newline is escaped, so a refused text cannot break the message over two lines.
  EXPECT_EQ(kivpkg::refused_number("7x\n", 0, 0xffffffff),
            "not a number (decimal or 0x-hex): \"7x\\n\"");
}

// Encodes and decodes the sample anew on each call, so two calls give packages built independently
// of each other. The result is moved out and belongs to the caller, who may change it freely.
Application sample() {
  auto app = testing::read_bytes(testing::sample_package());
  EXPECT_TRUE(app) << app.error().debug();
  return std::move(*app);
}

TEST(DiffPackages, FindsNothingBetweenAPackageAndItselfOrACopy) {
  const Application app = sample();
  EXPECT_TRUE(kivpkg::diff_packages(app, app).empty());
  const Application copy = sample();
  EXPECT_TRUE(kivpkg::diff_packages(app, copy).empty());
}

TEST(DiffPackages, ComparesSegmentBytesByContent) {
  Application old_app = sample();
  Application new_app = old_app;
  // The same four bytes as the sample's first segment, held in a separate array. No difference may
  // be reported, so the diff has to look at the contents and not at where they are stored.
  const std::byte same[] = {std::byte{0xde}, std::byte{0xad}, std::byte{0xbe}, std::byte{0xef}};
  new_app.tiles[0].segments[0].data = SharedBytes(std::span<const std::byte>(same));
  EXPECT_TRUE(kivpkg::diff_packages(old_app, new_app).empty());

  // Keeps only the first two bytes, de ad. They agree with the old ones, so the first difference
  // is at byte 2, where the shorter data ends.
  new_app.tiles[0].segments[0].data = SharedBytes(std::span<const std::byte>(same, 2));
  const auto differences = kivpkg::diff_packages(old_app, new_app);
  ASSERT_EQ(differences.size(), 1u);
  EXPECT_EQ(kivpkg::format_difference(differences[0]),
            "tiles[physical_tile=0].segments[0].data: first difference at byte 2 (4 -> 2 bytes)");
}

TEST(DiffPackages, NumberListsAndTextsAreComparedByPosition) {
  Application old_app = sample();
  Application new_app = old_app;
  new_app.host_exchange.attach_order = {};
  new_app.inputs[0].shape = {3, 3};
  new_app.compiler_version = "kivc \"2\"";
  std::vector<std::string> lines;
  for (const auto& d : kivpkg::diff_packages(old_app, new_app)) {
    lines.push_back(kivpkg::format_difference(d));
  }
  // The lines follow the order of the fields in the package, not the order of the edits above.
  // Only shape[0] is listed, since the second 3 equals the old value, and an emptied list reports
  // each lost element with its value.
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "compiler_version: \"kivc 1.0\" -> \"kivc \\\"2\\\"\"",
                       "inputs[name=\"in\"].shape[0]: 2 -> 3",
                       "host_exchange.attach_order[0]: removed 0",
                   }));
}

TEST(DiffPackages, MatchesKeyedRecordsByTheirKeyAndNamesItInThePath) {
  Application old_app = sample();
  Application new_app = old_app;
  // Shifts the remaining tiles down by one. Matched by physical_tile they still meet their old
  // selves, so one removal is reported and not a change in each.
  new_app.tiles.erase(new_app.tiles.begin());
  new_app.host_exchange.calls[0].phases = 4;
  // A second input with the same name. The path tells it apart by its occurrence, counted from
  // zero, hence "in",1. It is new as a whole, so its changed dtype gets no line of its own.
  new_app.inputs.push_back(new_app.inputs[0]);
  new_app.inputs[1].dtype = "f16";
  // Changing the key itself counts as one record removed and another added.
  new_app.profile_tiles[0].physical_tile = 7;
  std::vector<std::string> lines;
  for (const auto& d : kivpkg::diff_packages(old_app, new_app)) {
    lines.push_back(kivpkg::format_difference(d));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "tiles[physical_tile=0]: removed",
                       "inputs[name=\"in\",1]: added",
                       "host_exchange.calls[name=\"fwd\"].phases: 3 -> 4",
                       "profile_tiles[physical_tile=0]: removed",
                       "profile_tiles[physical_tile=7]: added",
                   }));
  // Lists without a key stay by position.
  EXPECT_EQ(kiv_package::indexed_path("", 2), "[2]");
  // The key is escaped, so a newline in a name cannot split a path.
  EXPECT_EQ(kiv_package::named_path("", "name", "a\nb", 2), "[name=\"a\\nb\",2]");
}

TEST(JsonDump, StaysValidJsonForTextsThatAreNotUtf8) {
  Application app;
  // The literal is split because "\xffb" would be read as one longer hex escape. \xff cannot occur
  // in UTF-8, and \xc3 opens a two-byte sequence that the end of the text cuts off.
  app.compiler_version = std::string("a\xff" "b\xc3", 4);
  app.debug_symbols = {{std::string("nul\0in", 6), 0x4c000}};
  std::ostringstream out;
  EXPECT_FALSE(kivpkg::write_json_dump(app, out, false));
  rapidjson::Document doc;
  const std::string text = out.str();
  doc.Parse(text.c_str(), text.size());
  ASSERT_FALSE(doc.HasParseError()) << text;
  // Each bad byte became U+FFFD, the bytes ef bf bd, while the letters around it survive.
  EXPECT_STREQ(doc["compiler_version"].GetString(), "a\xef\xbf\xbd" "b\xef\xbf\xbd");
  // Built with the stored length, because GetString alone would end at the NUL in the name.
  EXPECT_EQ(std::string(doc["debug_symbols"][0]["name"].GetString(),
                        doc["debug_symbols"][0]["name"].GetStringLength()),
            std::string("nul\0in", 6));
}

}  // namespace
}  // namespace kiv_package

// The report page written for a fixture package: the data blob carries the package's figures,
// and no text from the package reaches the page except as escaped JSON.

#include <sstream>
#include <string>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "kiv_package/profile_report.hpp"
#include "kivpkg/render/report_html.hpp"
#include "support/report_fixture.hpp"

namespace kiv_package {
namespace {

using testing::kImageName;
using testing::kScriptName;
using testing::kSeparatorName;

constexpr std::string_view kDataStart = "<script type=\"application/json\" id=\"kiv-data\">";

struct Page {
  std::string html;
  std::string data;  // the text of the data element
  rapidjson::Document json;
};

Page page_of(const Application& app, std::string_view name = "fixture.kivpkg") {
  Page page;
  std::ostringstream out;
  kivpkg::write_report_html(app, name, out);
  page.html = out.str();
  const std::size_t start = page.html.find(kDataStart);
  EXPECT_NE(start, std::string::npos);
  const std::size_t from = start + kDataStart.size();
  const std::size_t end = page.html.find("</script>", from);
  EXPECT_NE(end, std::string::npos);
  page.data = page.html.substr(from, end - from);
  page.json.Parse(page.data.c_str());
  EXPECT_FALSE(page.json.HasParseError()) << page.data;
  return page;
}

Application fixture() {
  auto app = testing::read_bytes(testing::report_fixture_package());
  EXPECT_TRUE(app.has_value()) << app.error().debug();
  return std::move(*app);
}

std::vector<std::string> strings(const rapidjson::Value& array) {
  std::vector<std::string> out;
  for (const auto& v : array.GetArray()) out.emplace_back(v.GetString(), v.GetStringLength());
  return out;
}
template <typename T = std::uint64_t>
std::vector<T> numbers(const rapidjson::Value& array) {
  std::vector<T> out;
  for (const auto& v : array.GetArray()) out.push_back(static_cast<T>(v.GetUint64()));
  return out;
}

TEST(ReportHtml, HostileTextsStayEscapedData) {
  const Page page = page_of(fixture(), "dir/<pkg>&.kivpkg");
  // Inside the data element nothing can end the element, open a comment or end a line.
  for (const char* forbidden : {"<", ">", "&", "\u2028", "\u2029"}) {
    EXPECT_EQ(page.data.find(forbidden), std::string::npos) << forbidden;
  }
  // Yet the parsed data holds every text exactly.
  EXPECT_EQ(strings(page.json["bindings"]["name"]),
            (std::vector<std::string>{"image", kScriptName, kSeparatorName, kImageName}));
  EXPECT_EQ(std::string(page.json["package"].GetString()), "dir/<pkg>&.kivpkg");
  EXPECT_EQ(std::string(page.json["regions"][2][3].GetString()), "<b>bold</b>");
  EXPECT_EQ(std::string(page.json["host"]["calls"][0]["name"].GetString()), "forward <b>");
  // Nowhere else in the page does a package text appear as it is.
  for (const std::string& text : {kScriptName, kImageName, std::string("<b>bold</b>"),
                                  std::string("forward <b>"), std::string("<pkg>")}) {
    EXPECT_EQ(page.html.find(text), std::string::npos) << text;
  }
  // One script element of data, one of code: nothing opened another.
  std::size_t scripts = 0;
  for (std::size_t at = page.html.find("<script"); at != std::string::npos;
       at = page.html.find("<script", at + 1)) {
    ++scripts;
  }
  EXPECT_EQ(scripts, 2u);
}

TEST(ReportHtml, CarriesTheFiguresOfEverySection) {
  const Page page = page_of(fixture());
  const auto& json = page.json;
  EXPECT_EQ(std::string(json["summary"]["compiler_version"].GetString()), "kivc 9.9 <report>");
  EXPECT_EQ(json["summary"]["tiles"].GetUint(), 4u);
  EXPECT_EQ(json["summary"]["input_bytes"].GetUint(), 0x280u);
  EXPECT_EQ(numbers(json["window"]), (std::vector<std::uint64_t>{0x4c000, 0xe8000}));

  const auto& tiles = json["tiles"];
  EXPECT_EQ(numbers(tiles["tile"]), (std::vector<std::uint64_t>{0, 1, 2, 5}));
  EXPECT_EQ(numbers(tiles["reserved"]), (std::vector<std::uint64_t>{0x50000, 0x9c000, 0x1000, 0}));
  EXPECT_EQ(numbers(tiles["initialised"]), (std::vector<std::uint64_t>{0x900, 0x9c000, 0, 0}));
  EXPECT_EQ(numbers(tiles["bindingBytes"]), (std::vector<std::uint64_t>{0x188, 0x100, 16, 8}));
  EXPECT_EQ(numbers(tiles["segments"][0]),
            (std::vector<std::uint64_t>{0x4c000, 0x2000, 0x800, 5, 0x60000, 0x4e000, 0x100, 3}));
  EXPECT_EQ(tiles["segments"][3].Size(), 0u);

  const auto& bindings = json["bindings"];
  EXPECT_EQ(numbers(bindings["kind"]), (std::vector<std::uint64_t>{0, 1, 1, 2}));
  EXPECT_EQ(strings(bindings["dtype"]), (std::vector<std::string>{"f16", "f32", "i8", "bf16"}));
  EXPECT_EQ(numbers(bindings["shape"][0]), (std::vector<std::uint64_t>{1, 3, 8, 8}));
  EXPECT_EQ(numbers(bindings["size"]), (std::vector<std::uint64_t>{0x280, 16, 0, 16}));
  EXPECT_EQ(numbers(bindings["tiles"]), (std::vector<std::uint64_t>{2, 1, 0, 2}));
  EXPECT_EQ(numbers(bindings["sliceCount"]), (std::vector<std::uint64_t>{3, 1, 0, 2}));
  // Each tile's slices as binding row, address, size, in binding order.
  const std::vector<std::vector<std::uint64_t>> on_tiles{
      {0, 0x4e000, 0x100, 0, 0x4e100, 0x80, 3, 0x70000, 8},
      {0, 0x4e000, 0x100},
      {1, 0x80000, 16},
      {3, 0x70000, 8}};
  ASSERT_EQ(tiles["slices"].Size(), on_tiles.size());
  for (std::size_t i = 0; i < on_tiles.size(); ++i) EXPECT_EQ(numbers(tiles["slices"][i]), on_tiles[i]);

  EXPECT_EQ(json["regions"][1][0].GetUint(), 0xFFFFFFFFu);

  const auto& call = json["host"]["calls"][0];
  EXPECT_EQ(numbers(call["inputs"]),
            (std::vector<std::uint64_t>{7, 0, 0, 0x100, 7, 0x100, 0x100, 0x100, 7, 0x200, 0, 0x80}));
  EXPECT_EQ(numbers(call["inputBatchEnds"]), (std::vector<std::uint64_t>{2, 3}));
  EXPECT_EQ(call["invocations"].GetUint(), 3u);
  EXPECT_EQ(numbers(json["host"]["attachOrder"]), (std::vector<std::uint64_t>{7, 0}));

  const auto& profile = json["profile"];
  EXPECT_EQ(numbers(profile["tile"]), (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(numbers(profile["stepsByKind"][1]), (std::vector<std::uint64_t>{1, 0, 1, 0}));
  EXPECT_EQ(numbers(profile["cycles"][0]), (std::vector<std::uint64_t>{400, 1200, 150}));
  EXPECT_EQ(numbers(profile["backward"]), (std::vector<std::uint64_t>{0, 1}));
}

// Past 2^53 a JavaScript number is no longer exact, so such figures go out as strings; a
// binding whose size passes 2^64 - 1 has no size and says so with null.
TEST(ReportHtml, FiguresBeyondJavaScriptNumbers) {
  Application app;
  app.tiles = {{.physical_tile = 0}};
  app.inputs = {{"big", "u8", {}, {{0, 0x4c000, (std::uint64_t{1} << 60), 16}}},
                {"exact", "u8", {}, {{0, 0x4c000, (std::uint64_t{1} << 53) - 16, 16}}},
                {"wraps", "u8", {}, {{0, 0x4c000, UINT64_MAX, 2}}}};
  const Page page = page_of(app);
  const auto& size = page.json["bindings"]["size"];
  EXPECT_EQ(std::string(size[0].GetString()), "1152921504606846992");
  EXPECT_EQ(size[1].GetUint64(), std::uint64_t{1} << 53);
  EXPECT_TRUE(size[2].IsNull());
  // The input total cannot be told with the binding that wraps: null, the other figures stay.
  EXPECT_TRUE(page.json["summary"]["input_bytes"].IsNull());
  EXPECT_EQ(page.json["summary"]["inputs"].GetUint(), 3u);
}

// The run's sums come capped from the library and say so beside the figure: the page never
// adds them up itself, where a sum over tiles would wrap or round.
TEST(ReportHtml, RunSumsPastTheCeilingAreMarkedCapped) {
  const Application app = fixture();
  constexpr std::uint64_t kHalf = std::uint64_t{1} << 63;
  std::vector<std::byte> buffer;
  for (std::uint64_t value : {std::uint64_t{0}, kHalf, kHalf, kHalf, std::uint64_t{0}, std::uint64_t{0}, kHalf}) {
    for (int b = 0; b < 8; ++b) buffer.push_back(static_cast<std::byte>(value >> (8 * b)));
  }
  const auto report = profile_report(app, buffer, Clock::hertz(1e9));
  ASSERT_TRUE(report) << report.error();
  std::ostringstream out;
  kivpkg::write_report_html(app, "fixture.kivpkg", out, &*report);
  const std::string html = out.str();
  const std::size_t from = html.find(kDataStart) + kDataStart.size();
  rapidjson::Document json;
  json.Parse(html.substr(from, html.find("</script>", from) - from).c_str());
  ASSERT_FALSE(json.HasParseError());
  const auto& run = json["run"];
  // Exchange: tile 0's first step and tile 2's second, 2^63 cycles each.
  EXPECT_EQ(std::string(run["kinds"][0].GetString()), "18446744073709551615");
  EXPECT_TRUE(run["kindsCapped"][0].GetBool());
  EXPECT_FALSE(run["kindsCapped"][1].GetBool());
  EXPECT_EQ(std::string(run["measured"].GetString()), "18446744073709551615");
  EXPECT_TRUE(run["measuredCapped"].GetBool());
  EXPECT_EQ(strings(run["busy"]), (std::vector<std::string>{"9223372036854775808", "9223372036854775808"}));
  EXPECT_EQ(std::string(run["span"].GetString()).rfind("9,223,372,036,854,775,808 cycles, ", 0), 0u);
}

TEST(ReportHtml, StartsAndEndsAsOnePage) {
  const Page page = page_of(Application{});
  EXPECT_EQ(page.html.rfind("<!doctype html>", 0), 0u);
  EXPECT_NE(page.html.find("</html>"), std::string::npos);
  EXPECT_EQ(page.json["tiles"]["tile"].Size(), 0u);
}

}  // namespace
}  // namespace kiv_package

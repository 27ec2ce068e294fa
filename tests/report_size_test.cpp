// The figures of the report's "Where memory goes": each row, tile and change checked against
// sums worked out here from the fixture's own slices and segments, not against the library's.

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <capnp/message.h>
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "kiv_package/input.hpp"
#include "kiv_package/size.hpp"
#include "kiv_package/unvalidated_read.hpp"
#include "kivpkg/render/report_html.hpp"
#include "support/size_report_fixture.hpp"

namespace kiv_package {
namespace {

using testing::kSizeAfter;
using testing::kSizeBefore;
using testing::SizeFixtureShape;

constexpr std::uint64_t kWindow = 0x9c000;
constexpr std::string_view kDataStart = "<script type=\"application/json\" id=\"kiv-data\">";

struct Page {
  std::string html;
  rapidjson::Document json;
};

Page page_of(const Application& app, const SizeAttribution* baseline = nullptr) {
  Page page;
  std::ostringstream out;
  kivpkg::write_report_html(app, "size.kivpkg", out, nullptr, {}, nullptr, nullptr, baseline);
  page.html = out.str();
  const std::size_t from = page.html.find(kDataStart) + kDataStart.size();
  page.json.Parse(page.html.substr(from, page.html.find("</script>", from) - from).c_str());
  EXPECT_FALSE(page.json.HasParseError());
  return page;
}

// A row of the data as the test spells it: its figures, null where the page shows none.
struct Row {
  std::uint64_t depth;
  std::string name;
  std::uint64_t memory, file;
  std::optional<std::uint64_t> tiles, max;
  std::uint64_t folded = 0;
  friend bool operator==(const Row&, const Row&) = default;
};
std::ostream& operator<<(std::ostream& os, const Row& r) {
  return os << "[" << r.depth << ", " << ::testing::PrintToString(r.name) << ", " << r.memory << ", " << r.file
            << ", " << (r.tiles ? std::to_string(*r.tiles) : "null") << ", "
            << (r.max ? std::to_string(*r.max) : "null") << ", " << r.folded << "]";
}
std::optional<std::uint64_t> optional_number(const rapidjson::Value& v) {
  return v.IsNull() ? std::nullopt : std::optional(v.GetUint64());
}
std::vector<Row> rows_of(const rapidjson::Value& rows) {
  std::vector<Row> out;
  for (const auto& r : rows.GetArray()) {
    out.push_back({r[0].GetUint64(), r[1].GetString(), r[2].GetUint64(), r[3].GetUint64(), optional_number(r[4]),
                   optional_number(r[5]), r[6].GetUint64()});
  }
  return out;
}
std::vector<std::uint64_t> numbers(const rapidjson::Value& array) {
  std::vector<std::uint64_t> out;
  for (const auto& v : array.GetArray()) out.push_back(v.GetUint64());
  return out;
}
std::vector<std::string> texts(const rapidjson::Value& array) {
  std::vector<std::string> out;
  for (const auto& v : array.GetArray()) out.emplace_back(v.GetString(), v.GetStringLength());
  return out;
}

// The fixture's bytes, tile by tile, as its comment lays them out.
struct Worked {
  std::uint64_t code;            // tile 0's region
  std::uint64_t no_region_0;     // tile 0's two segments outside it
  std::uint64_t no_region_3;     // tile 3's segment less the output over it
  std::uint64_t used_0, used_3;  // used bytes of tiles 0 and 3 (tile 5 uses none, tile 7 all)
  std::uint64_t input, weight;   // over every tile with an image
};
Worked worked(const SizeFixtureShape& s) {
  Worked w{};
  w.code = 0x2000;
  w.no_region_0 = (0x3000 - 0x2000) + 0x800;
  w.no_region_3 = s.tile3_code - 0x100;
  w.used_0 = 0x3000 + 0x800 + 0x200 + s.weight_bytes + (s.old_input ? 0x80 : 0);
  w.used_3 = s.tile3_code + 0x100;
  w.input = 0x200 + 0x100 + (s.old_input ? 0x80 : 0);
  w.weight = s.weight_bytes;
  return w;
}

TEST(ReportSize, RowsTilesAndHeadroomAreTheFixturesOwnSums) {
  const Page page = page_of(testing::size_fixture(kSizeAfter));
  const auto& size = page.json["size"];
  const Worked w = worked(kSizeAfter);
  const std::uint64_t free = 4 * kWindow - (w.used_0 + w.used_3 + kWindow);
  const std::uint64_t segment = w.code + w.no_region_0 + w.no_region_3 + kWindow;
  // Kinds largest first, each followed by its names; the weight's slice on tile 9, which has no
  // image, is a row of its own.
  EXPECT_EQ(rows_of(size["rows"]), (std::vector<Row>{
                                       {0, "free", free, 0, 3, kWindow},
                                       {1, "[free]", free, 0, 3, kWindow},
                                       {0, "segment", segment, 0x1000 + 0x400, 3, kWindow},
                                       {1, "[no region]", segment - w.code, 0x400, 3, kWindow},
                                       {1, testing::kSizeRegionName, w.code, 0x1000, 1, w.code},
                                       {0, "input", w.input, 0, 2, 0x200},
                                       {1, testing::kSizeInputName, w.input, 0, 2, 0x200},
                                       {0, "weight", w.weight, 0, 1, w.weight},
                                       {1, testing::kSizeWeightName, w.weight, 0, 1, w.weight},
                                       {0, "output", 0x100, 0, 1, 0x100},
                                       {1, testing::kSizeOutputName, 0x100, 0, 1, 0x100},
                                       {0, "[no tile image]", 0x40, 0, 1, 0x40},
                                       {1, "[no tile image]", 0x40, 0, 1, 0x40},
                                   }));
  EXPECT_EQ(numbers(size["total"]), (std::vector<std::uint64_t>{4 * kWindow + 0x40, 0x1400, 5, kWindow}));
  EXPECT_EQ(size["used"].GetUint64(), w.used_0 + w.used_3 + kWindow + 0x40);
  EXPECT_EQ(size["overlapping"].GetUint64(), 0x100u);  // the output over tile 3's segment
  // Least free first: 7 (full), 0, 3, 5 (empty).
  EXPECT_EQ(numbers(size["tiles"]["tile"]), (std::vector<std::uint64_t>{7, 0, 3, 5}));
  EXPECT_EQ(numbers(size["tiles"]["free"]),
            (std::vector<std::uint64_t>{0, kWindow - w.used_0, kWindow - w.used_3, kWindow}));
  EXPECT_EQ(numbers(size["tiles"]["used"]), (std::vector<std::uint64_t>{kWindow, w.used_0, w.used_3, 0}));
  EXPECT_EQ(size["median"].GetDouble(), ((kWindow - w.used_0) + (kWindow - w.used_3)) / 2.0);
  EXPECT_EQ(size["least"].GetUint64(), 0u);
  EXPECT_FALSE(size.HasMember("growth"));
  // The names reached the page only as escaped data.
  for (const std::string& name : {testing::kSizeInputName, testing::kSizeWeightName, testing::kSizeRegionName}) {
    EXPECT_EQ(page.html.find(name), std::string::npos) << name;
  }
}

// A row of the growth: [depth, name, change, before, after, delta, percent].
struct Change {
  std::uint64_t depth;
  std::string name, change;
  std::uint64_t before, after;
  std::string delta, percent;
  bool operator==(const Change&) const = default;
};

TEST(ReportSize, GrowthSinceTheBaselineIsTheChangeOfTheFixturesSums) {
  auto before = read_unvalidated(std::make_unique<MemoryInput>(testing::size_fixture_package(kSizeBefore)));
  ASSERT_TRUE(before.has_value());
  const SizeAttribution baseline = attribute_size(before->application);
  const Page page = page_of(testing::size_fixture(kSizeAfter), &baseline);
  const auto& growth = page.json["size"]["growth"];
  ASSERT_TRUE(growth.IsObject());
  const Worked b = worked(kSizeBefore), a = worked(kSizeAfter);
  const auto used = [](const Worked& w) { return w.used_0 + w.used_3 + kWindow + 0x40; };
  ASSERT_EQ(a.used_3 - b.used_3, 0x800u);
  ASSERT_EQ(a.used_0 - b.used_0, 0x80u);  // the weight's 0x100 more, the old input's 0x80 gone

  // By the size of the delta, largest first.
  std::vector<Change> rows;
  for (const auto& r : growth["rows"].GetArray()) {
    rows.push_back({r[0].GetUint64(), r[1].GetString(), r[2].GetString(), r[3].GetUint64(), r[4].GetUint64(),
                    r[5].GetString(), r[6].GetString()});
  }
  const std::uint64_t free_before = 4 * kWindow + 0x40 - used(b), free_after = 4 * kWindow + 0x40 - used(a);
  const std::uint64_t no_region_before = b.no_region_0 + b.no_region_3 + kWindow;
  const std::uint64_t no_region_after = a.no_region_0 + a.no_region_3 + kWindow;
  const std::vector<Change> expected{
      // 2,176 of 1,899,136 free bytes; 2,048 of 655,104 segment bytes, of them 646,912 in no region.
      {0, "free", "shrunk", free_before, free_after, "-2176", "-0.1%"},
      {1, "[free]", "shrunk", free_before, free_after, "-2176", "-0.1%"},
      {0, "segment", "grown", no_region_before + b.code, no_region_after + a.code, "+2048", "+0.3%"},
      {1, "[no region]", "grown", no_region_before, no_region_after, "+2048", "+0.3%"},
      {1, testing::kSizeRegionName, "same", b.code, a.code, "0", "0.0%"},
      {0, "weight", "grown", b.weight, a.weight, "+256", "+50.0%"},
      {1, testing::kSizeWeightName, "grown", b.weight, a.weight, "+256", "+50.0%"},
      {0, "input", "shrunk", b.input, a.input, "-128", "-14.3%"},  // 128 of 896
      {1, testing::kSizeOldInputName, "removed", 0x80, 0, "-128", "-100.0%"},
      {1, testing::kSizeInputName, "same", 0x300, 0x300, "0", "0.0%"},
      {0, "output", "same", 0x100, 0x100, "0", "0.0%"},
      {1, testing::kSizeOutputName, "same", 0x100, 0x100, "0", "0.0%"},
      {0, "[no tile image]", "same", 0x40, 0x40, "0", "0.0%"},
      {1, "[no tile image]", "same", 0x40, 0x40, "0", "0.0%"},
  };
  ASSERT_EQ(rows.size(), expected.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i], expected[i]) << i << ": " << rows[i].name << " " << rows[i].delta;
  }
  ASSERT_EQ(free_before - free_after, 2176u);  // the used bytes' growth
  ASSERT_EQ(no_region_before + b.code, 655104u);
  // The window of every tile is there on both sides: the total does not change.
  EXPECT_EQ(std::string(growth["total"][0].GetString()), "same");
  EXPECT_EQ(growth["total"][1].GetUint64(), 4 * kWindow + 0x40);
  EXPECT_EQ(std::string(growth["total"][3].GetString()), "0");
  EXPECT_EQ(growth["beforeUsed"].GetUint64(), used(b));
  EXPECT_EQ(growth["afterUsed"].GetUint64(), used(a));
  // The tiles whose used bytes changed, most grown first.
  EXPECT_EQ(numbers(growth["tiles"]["tile"]), (std::vector<std::uint64_t>{3, 0}));
  EXPECT_EQ(numbers(growth["tiles"]["before"]), (std::vector<std::uint64_t>{b.used_3, b.used_0}));
  EXPECT_EQ(numbers(growth["tiles"]["after"]), (std::vector<std::uint64_t>{a.used_3, a.used_0}));
  EXPECT_EQ(texts(growth["tiles"]["delta"]), (std::vector<std::string>{"+2048", "+128"}));
}

// Past a hundred names a kind, the rest are one row that sums them, as size -n 100 shows it.
TEST(ReportSize, NamesPastAHundredAKindFoldIntoOneRow) {
  capnp::MallocMessageBuilder message;
  auto root = testing::minimal_package(message);
  constexpr unsigned kInputs = 103;
  auto inputs = root.initInputs(kInputs);
  std::uint64_t input_bytes = 0;
  for (unsigned i = 0; i < kInputs; ++i) {
    const std::string name = "in" + std::to_string(i);
    testing::set_binding(inputs[i], name.c_str(), "u8", {});
    // Input i takes 16 (i + 1) bytes: the three smallest, in0 to in2, are folded.
    testing::set_slice(inputs[i].initSlices(1)[0], 0, 0x4c000 + 0x1000 * i, 0, 16 * (i + 1));
    input_bytes += 16 * (i + 1);
  }
  auto package = read_unvalidated(std::make_unique<MemoryInput>(testing::frame(message)));
  ASSERT_TRUE(package.has_value());
  const std::vector<Row> rows = rows_of(page_of(package->application).json["size"]["rows"]);
  ASSERT_EQ(rows.size(), 1 + 1 + 100 + 1 + 1);  // free, [free], input, its 100 names, the fold
  EXPECT_EQ(rows[2], (Row{0, "input", input_bytes, 0, 1, input_bytes}));
  EXPECT_EQ(rows[3], (Row{1, "in102", 16 * 103, 0, 1, 16 * 103}));
  EXPECT_EQ(rows[102], (Row{1, "in3", 16 * 4, 0, 1, 16 * 4}));
  EXPECT_EQ(rows[103], (Row{1, "[3 others]", 16 * (1 + 2 + 3), 0, std::nullopt, std::nullopt, 3}));
}

}  // namespace
}  // namespace kiv_package

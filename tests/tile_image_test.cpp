// Tile image assembly: placement, zero gaps and tails, load bases, the two errors, and the
// caller's buffer written exactly up to the image size.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_package/tile_image.hpp"
#include "support/built_package.hpp"

namespace kiv_package::testing {
namespace {

using namespace std::string_view_literals;

struct SegmentShape {
  std::uint32_t address = 0;
  std::uint32_t memory_size = 0;
  std::string_view data;
};

constexpr std::uint32_t kTile = 3;
constexpr std::uint32_t kBase = kTileMemoryBase;

// Tile 3 of a package read from the wire, with these segments in this order.
TileImage read_tile(const std::vector<SegmentShape>& shapes) {
  Application app = read_built([&](wire::Application::Builder root) {
    auto tile = root.initTiles(1)[0];
    tile.setPhysicalTile(kTile);
    auto segments = tile.initSegments(static_cast<unsigned>(shapes.size()));
    for (unsigned i = 0; i < shapes.size(); ++i) {
      segments[i].setAddress(shapes[i].address);
      segments[i].setMemorySize(shapes[i].memory_size);
      if (!shapes[i].data.empty()) {
        segments[i].setData(
            kj::arrayPtr(reinterpret_cast<const kj::byte*>(shapes[i].data.data()), shapes[i].data.size()));
      }
    }
  });
  return app.tiles.empty() ? TileImage{} : app.tiles.front();
}

// Tile 3 built by hand, for layouts no read package can have.
TileImage hand_made_tile(const std::vector<SegmentShape>& shapes) {
  TileImage tile{.physical_tile = kTile};
  for (const auto& s : shapes) {
    tile.segments.push_back({.address = s.address,
                             .memory_size = s.memory_size,
                             .data = SharedBytes(std::as_bytes(std::span(s.data)))});
  }
  return tile;
}

std::string text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

struct ImageCase {
  const char* name;
  TileImage tile;
  std::uint32_t base;
  std::optional<std::string_view> image;  // none: `error` is expected
  std::string_view error = {};
};

// Checks both assembly functions against one row. The caller's buffer is larger than the image
// and filled with a marker, so a byte written past the image or a gap left unwritten shows.
void expect_case(const ImageCase& c) {
  SCOPED_TRACE(c.name);
  constexpr std::byte kMarker{0xee};
  std::vector<std::byte> buffer((c.image ? c.image->size() : 0) + 16, kMarker);
  const std::vector<std::byte> untouched = buffer;
  auto image = assemble_tile_image(c.tile, c.base);
  auto written = assemble_tile_image_into(c.tile, c.base, buffer);
  if (!c.image) {
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().detail(), c.error);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().detail(), c.error);
    EXPECT_EQ(buffer, untouched);
    return;
  }
  EXPECT_EQ(tile_image_size(c.tile, c.base), c.image->size());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(text(*image), *c.image);
  ASSERT_TRUE(written) << written.error();
  ASSERT_EQ(*written, c.image->size());
  EXPECT_EQ(text(std::span(buffer).first(*written)), *c.image);
  for (std::size_t i = *written; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], kMarker) << i;
}

TEST(TileImage, ReadPackages) {
  const ImageCase cases[] = {
      {"data filling its segment", read_tile({{kBase, 4, "ABCD"}}), kBase, "ABCD"sv},
      {"short data: the rest of the memory size is zero", read_tile({{kBase, 6, "AB"}}), kBase,
       "AB\0\0\0\0"sv},
      {"segment without data", read_tile({{kBase, 3, ""}}), kBase, "\0\0\0"sv},
      {"gaps between segments are zero",
       read_tile({{kBase, 2, "AB"}, {kBase + 4, 3, "C"}, {kBase + 8, 1, "D"}}), kBase,
       "AB\0\0C\0\0\0D"sv},
      {"unsorted segments", read_tile({{kBase + 4, 2, "CD"}, {kBase, 3, "A"}}), kBase,
       "A\0\0\0CD"sv},
      {"zero-sized segments are skipped and do not extend the image",
       read_tile({{kBase + 0x10, 0, ""}, {kBase, 2, "AB"}, {kBase + 2, 0, ""}}), kBase, "AB"sv},
      {"base below the lowest segment: leading zeros", read_tile({{kBase, 2, "AB"}}), kBase - 4,
       "\0\0\0\0AB"sv},
      {"base at the lowest segment", read_tile({{kBase + 0x100, 2, "AB"}, {kBase + 0x104, 1, "C"}}),
       kBase + 0x100, "AB\0\0C"sv},
      {"zero-sized segment below the base is ignored",
       read_tile({{kBase, 0, ""}, {kBase + 8, 2, "AB"}}), kBase + 4, "\0\0\0\0AB"sv},
      {"segment up to the end of tile memory",
       read_tile({{kTileMemoryEnd - 2, 2, "YZ"}}), kTileMemoryEnd - 4, "\0\0YZ"sv},
      {"tile without segments", read_tile({}), kBase, ""sv},
      {"only zero-sized segments", read_tile({{kBase + 4, 0, ""}}), kBase, ""sv},
      {"base above the lowest segment", read_tile({{kBase + 8, 2, "AB"}, {kBase, 2, "CD"}}),
       kBase + 1, std::nullopt, "segment at 0x4c000 on tile 3 lies below load base 0x4c001"},
      {"the first segment below the base in package order is named",
       read_tile({{kBase + 8, 2, "AB"}, {kBase + 4, 2, "CD"}, {kBase, 2, "EF"}}), kBase + 0x10,
       std::nullopt, "segment at 0x4c008 on tile 3 lies below load base 0x4c010"},
  };
  for (const auto& c : cases) expect_case(c);
}

// Overlaps and data longer than the memory size never pass validation, but a record built by
// hand can hold them; later segments in package order win and nothing lands past a segment.
TEST(TileImage, HandMadeTiles) {
  const ImageCase cases[] = {
      {"overlap: the later segment wins, zero tail included",
       hand_made_tile({{kBase, 4, "AAAA"}, {kBase + 2, 4, "BB"}}), kBase, "AABB\0\0"sv},
      {"overlap: the later segment wins over an earlier higher one",
       hand_made_tile({{kBase + 2, 4, "BB"}, {kBase, 4, "AAAA"}}), kBase, "AAAA\0\0"sv},
      {"overlap with a gap elsewhere",
       hand_made_tile({{kBase + 8, 2, "XY"}, {kBase, 4, "AAAA"}, {kBase + 2, 1, "B"}}), kBase,
       "AABA\0\0\0\0XY"sv},
      {"two segments at one address",
       hand_made_tile({{kBase, 2, "AB"}, {kBase, 2, "C"}}), kBase, "C\0"sv},
      {"data longer than the memory size is cut at it",
       hand_made_tile({{kBase, 2, "ABCD"}, {kBase + 2, 2, "EF"}}), kBase, "ABEF"sv},
      {"data longer than the memory size of the last segment",
       hand_made_tile({{kBase + 1, 2, "ABCD"}}), kBase, "\0AB"sv},
      {"zero-sized segment with data", hand_made_tile({{kBase, 0, "AB"}, {kBase + 1, 1, "C"}}),
       kBase, "\0C"sv},
      {"segment below a load base of its own",
       hand_made_tile({{0x1000, 4, "AB"}}), 0x1004, std::nullopt,
       "segment at 0x1000 on tile 3 lies below load base 0x1004"},
  };
  for (const auto& c : cases) expect_case(c);
}

TEST(TileImage, CallersBufferMustHoldTheImage) {
  const TileImage tile = read_tile({{kBase + 4, 2, "AB"}});
  std::vector<std::byte> exact(6, std::byte{0xee});
  auto written = assemble_tile_image_into(tile, kBase, exact);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(*written, 6u);
  EXPECT_EQ(text(exact), "\0\0\0\0AB"sv);

  std::vector<std::byte> short_buffer(5, std::byte{0xee});
  auto refused = assemble_tile_image_into(tile, kBase, short_buffer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail(), "tile 3 image needs 6 bytes, buffer holds 5");
  EXPECT_EQ(short_buffer, std::vector<std::byte>(5, std::byte{0xee}));

  // An empty image fits any buffer, even none.
  auto empty = assemble_tile_image_into(read_tile({}), kBase, {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, 0u);
}

TEST(TileImage, SizeOfTheImage) {
  // The highest end counts, not the last segment's, and a segment wholly below the base adds
  // nothing to the size (assembly refuses it).
  EXPECT_EQ(tile_image_size(hand_made_tile({{kBase + 0x10, 0x10, ""}, {kBase, 4, ""}})), 0x20u);
  EXPECT_EQ(tile_image_size(hand_made_tile({{0x1000, 0x10, ""}})), 0u);
  EXPECT_EQ(tile_image_size(hand_made_tile({{0xFFFFFFFF, 0xFFFFFFFF, ""}}), 0),
            0x1FFFFFFFEull);
}

}  // namespace
}  // namespace kiv_package::testing

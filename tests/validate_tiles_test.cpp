// Tile presence, tile numbers, segment bounds and segment overlap.

#include <gtest/gtest.h>

#include "support/validation_fixtures.hpp"

namespace kiv_package::testing {
namespace {

// Checks the rules for tile images: at least one must exist, numbers must not repeat, and segments
// must lie in the memory window without overlapping. The helpers edit an application, and the
// tables compare its verdict with the full message. Images are checked one by one: number, then
// bounds of its segments, then overlap, before the next image is looked at. This function returns
// the image with the given number or appends one, so it cannot create a repeat; cases that need
// one push it directly. Its reference may dangle once another image is added.
TileImage& tile(Application& app, std::uint32_t number) {
  for (TileImage& t : app.tiles) {
    if (t.physical_tile == number) return t;
  }
  return app.tiles.emplace_back(TileImage{.physical_tile = number});
}

// Replaces the image's segments instead of adding to them, and creates the image when the number
// is new.
void set_segments(Application& app, std::uint32_t number, std::vector<Segment> segments) {
  tile(app, number).segments = std::move(segments);
}

TEST(ValidateTiles, ValidBaseApplicationPasses) { EXPECT_EQ(verdict(valid_application()), "ok"); }

TEST(ValidateTiles, PackageWithoutTilesFailsWhateverElseIsWrong) {
  Application app = valid_application();
  app.tiles.clear();
  EXPECT_EQ(verdict(app), R"(Invalid("application has no tiles"))");
  // These edits break three other groups, yet the message must stay the same, since the missing
  // tiles are reported first.
  app.device_config_writes = {{.offset = 6}};
  app.debug_symbols = {{.name = ""}};
  app.host_exchange.pages.push_back(app.host_exchange.pages.front());
  EXPECT_EQ(verdict(app), R"(Invalid("application has no tiles"))");
}

TEST(ValidateTiles, TileNumbers) {
  const ValidationCase cases[] = {
      {"third image repeats tile 5",
       [](Application& a) {
         // The returned references are ignored; the calls only make sure that images 5 and 7
         // exist.
         tile(a, 5);
         tile(a, 7);
         a.tiles.push_back(TileImage{.physical_tile = 5});
       },
       "duplicate physical tile 5"},
      {"bad segment on tile 7 is met before the repeat of tile 5",
       [](Application& a) {
         tile(a, 5);
         // 0x4b000 lies below the window, and image 7 stands before the second image 5, so its
         // segment is reported first.
         set_segments(a, 7, {segment(0x4b000, 0x100)});
         a.tiles.push_back(TileImage{.physical_tile = 5});
       },
       "invalid segment on tile 7: address=0x4b000 end=0x4b100 memory_size=256 data_size=0"},
      {"repeat is reported before the repeated image's own bad segment",
       [](Application& a) {
         // The segment at address 0 is invalid as well, but an image's number is checked before
         // its segments.
         a.tiles.push_back(TileImage{.physical_tile = 1, .segments = {segment(0, 0x10)}});
       },
       "duplicate physical tile 1"},
      {"largest tile number", [](Application& a) { tile(a, 0xFFFFFFFF); }, std::nullopt},
      {"largest tile number repeated",
       [](Application& a) {
         tile(a, 0xFFFFFFFF);
         a.tiles.push_back(TileImage{.physical_tile = 0xFFFFFFFF});
       },
       "duplicate physical tile 4294967295"},
      {"images without segments",
       [](Application& a) {
         tile(a, 2);
         tile(a, 3);
       },
       std::nullopt},
  };
  expect_cases(cases);
}

TEST(ValidateTiles, SegmentBounds) {
  // A segment's end is address + memory size, and it must lie within 0x4c000..0xe8000, where the
  // end itself is allowed: 0xe7f00 + 0x100 passes, 0xe7f01 + 0x100 gives 0xe8001 and fails. An end
  // that does not fit in 32 bits has its own message, so 0xFFFFFFF0 + 0x10 overflows while adding
  // 0xF gives 0xffffffff and fails on bounds. Data may be shorter than the memory size but not
  // longer.
  const ValidationCase cases[] = {
      {"below the window, text in full",
       [](Application& a) { set_segments(a, 3, {segment(0x4b000, 256, 16)}); },
       "invalid segment on tile 3: address=0x4b000 end=0x4b100 memory_size=256 data_size=16"},
      {"zero values print without leading zeros",
       [](Application& a) { set_segments(a, 0, {segment(0, 0x10)}); },
       "invalid segment on tile 0: address=0x0 end=0x10 memory_size=16 data_size=0"},
      {"starts exactly at the window",
       [](Application& a) { set_segments(a, 0, {segment(0x4c000, 0x10)}); }, std::nullopt},
      {"one byte below the window",
       [](Application& a) { set_segments(a, 0, {segment(0x4bfff, 0x10)}); },
       "invalid segment on tile 0: address=0x4bfff end=0x4c00f memory_size=16 data_size=0"},
      {"ends exactly at the window's end",
       [](Application& a) { set_segments(a, 0, {segment(0xe7f00, 0x100)}); }, std::nullopt},
      {"ends one byte beyond the window",
       [](Application& a) { set_segments(a, 0, {segment(0xe7f01, 0x100)}); },
       "invalid segment on tile 0: address=0xe7f01 end=0xe8001 memory_size=256 data_size=0"},
      {"whole window", [](Application& a) { set_segments(a, 0, {segment(0x4c000, 0x9c000)}); },
       std::nullopt},
      {"end overflows 32 bits",
       [](Application& a) { set_segments(a, 0, {segment(0xFFFFFFF0, 0x20)}); },
       "segment address overflow"},
      {"end reaches exactly 2^32",
       [](Application& a) { set_segments(a, 0, {segment(0xFFFFFFF0, 0x10)}); },
       "segment address overflow"},
      {"end at the top of the address space does not overflow",
       [](Application& a) { set_segments(a, 0, {segment(0xFFFFFFF0, 0xF)}); },
       "invalid segment on tile 0: address=0xfffffff0 end=0xffffffff memory_size=15 data_size=0"},
      {"data one byte longer than memory size",
       [](Application& a) { set_segments(a, 0, {segment(0x4c000, 16, 17)}); },
       "invalid segment on tile 0: address=0x4c000 end=0x4c010 memory_size=16 data_size=17"},
      {"data exactly memory size",
       [](Application& a) { set_segments(a, 0, {segment(0x4c000, 16, 16)}); }, std::nullopt},
      {"data shorter than memory size",
       [](Application& a) { set_segments(a, 0, {segment(0x4c000, 16, 15)}); }, std::nullopt},
      {"empty segment at the window's start",
       [](Application& a) { set_segments(a, 0, {segment(0x4c000, 0)}); }, std::nullopt},
      {"empty segment at the window's end",
       [](Application& a) { set_segments(a, 0, {segment(0xe8000, 0)}); }, std::nullopt},
      {"empty segment past the window's end",
       [](Application& a) { set_segments(a, 0, {segment(0xe8001, 0)}); },
       "invalid segment on tile 0: address=0xe8001 end=0xe8001 memory_size=0 data_size=0"},
      {"empty segment with data",
       [](Application& a) { set_segments(a, 0, {segment(0x50000, 0, 1)}); },
       "invalid segment on tile 0: address=0x50000 end=0x50000 memory_size=0 data_size=1"},
      {"later segment of a tile is reached after earlier good ones",
       [](Application& a) {
         // The second segment starts at the window's end, where an empty one would pass; its
         // single byte makes it fail.
         set_segments(a, 1, {segment(0x4c000, 0x10), segment(0xe8000, 1)});
       },
       "invalid segment on tile 1: address=0xe8000 end=0xe8001 memory_size=1 data_size=0"},
  };
  expect_cases(cases);
}

TEST(ValidateTiles, SegmentOverlap) {
  const ValidationCase cases[] = {
      {"overlap reported in sorted order",
       [](Application& a) {
         // Segments are compared after sorting by address, so the message names 0x50000 first
         // although it is second in the package.
         set_segments(a, 0, {segment(0x500f0, 0x10), segment(0x50000, 0x100)});
       },
       "overlapping segments on tile 0: 0x50000..0x50100 and 0x500f0..0x50100"},
      {"touching segments",
       [](Application& a) {
         // Ends are exclusive: one range stops at 0x50100 where the other starts, so they share no
         // byte.
         set_segments(a, 0, {segment(0x50100, 0x100), segment(0x50000, 0x100)});
       },
       std::nullopt},
      {"one shared byte",
       [](Application& a) {
         // 0x50000 + 0x101 is 0x50101, so the byte at 0x50100 belongs to both.
         set_segments(a, 0, {segment(0x50000, 0x101), segment(0x50100, 0x100)});
       },
       "overlapping segments on tile 0: 0x50000..0x50101 and 0x50100..0x50200"},
      {"equal starts are ordered by end",
       [](Application& a) {
         // With equal starts the shorter range sorts first, which keeps the message independent of
         // package order.
         set_segments(a, 0, {segment(0x50000, 0x20), segment(0x50000, 0x10)});
       },
       "overlapping segments on tile 0: 0x50000..0x50010 and 0x50000..0x50020"},
      {"identical segments",
       [](Application& a) {
         set_segments(a, 0, {segment(0x50000, 0x10), segment(0x50000, 0x10)});
       },
       "overlapping segments on tile 0: 0x50000..0x50010 and 0x50000..0x50010"},
      {"first overlapping neighbours by address, whatever the package order",
       [](Application& a) {
         // Two pairs overlap here, one near 0x60000 and one near 0x50000. The lower pair is
         // reported, though it comes last in the list.
         set_segments(a, 0,
                      {segment(0x60000, 0x100), segment(0x600f0, 0x100), segment(0x500f0, 0x100),
                       segment(0x50000, 0x100)});
       },
       "overlapping segments on tile 0: 0x50000..0x50100 and 0x500f0..0x501f0"},
      {"a range nested in a long one is caught through its neighbour",
       [](Application& a) {
         // After sorting, 0x50010 lies between the long range and 0x50800. Comparing neighbours is
         // enough: a non-empty range that starts between two overlapping ones also overlaps the
         // first.
         set_segments(a, 0,
                      {segment(0x50000, 0x1000), segment(0x50800, 0x10), segment(0x50010, 0x10)});
       },
       "overlapping segments on tile 0: 0x50000..0x51000 and 0x50010..0x50020"},
      {"empty segment inside another",
       [](Application& a) {
         // The empty segment starts below the other's end, so a plain comparison of start and end
         // would flag it. It holds no bytes and must not count as overlap.
         set_segments(a, 0, {segment(0x50000, 0x100), segment(0x50080, 0)});
       },
       std::nullopt},
      {"segments at the same addresses on two tiles",
       [](Application& a) {
         set_segments(a, 0, {segment(0x50000, 0x100)});
         set_segments(a, 1, {segment(0x50000, 0x100)});
       },
       std::nullopt},
      {"bounds of every segment of a tile are checked before its overlap",
       [](Application& a) {
         // The first two segments are identical, but the third ends at 0xe8004. Its bounds error
         // wins because overlap is examined only after the bounds of the tile's segments.
         set_segments(a, 0,
                      {segment(0x50000, 0x100), segment(0x50000, 0x100), segment(0xe8000, 4)});
       },
       "invalid segment on tile 0: address=0xe8000 end=0xe8004 memory_size=4 data_size=0"},
      {"overlap on an earlier tile is reported before a bad segment on a later one",
       [](Application& a) {
         // Tile 0 is finished, overlap included, before the bad segment on tile 1 is reached.
         set_segments(a, 0, {segment(0x50000, 0x100), segment(0x50000, 0x100)});
         set_segments(a, 1, {segment(0, 4)});
       },
       "overlapping segments on tile 0: 0x50000..0x50100 and 0x50000..0x50100"},
  };
  expect_cases(cases);
}

}  // namespace
}  // namespace kiv_package::testing

// Folders of tile memory dumps: the names, a folder listed and its dumps mapped (missing, short,
// foreign and non-decimal names), and a package's images written as one.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_package/tile_dumps.hpp"
#include "support/built_package.hpp"
#include "support/in_child.hpp"
#include "support/io_error.hpp"
#include "support/run_program.hpp"
#include "support/scratch_folder.hpp"

namespace kiv_package::testing {
namespace {

namespace fs = std::filesystem;

// Tests the way between tile memory and a folder with one file per tile, in both directions.
// Reading starts with TileDumpFolder::open, which goes by the names, so a listed dump can still
// fail when its tile is asked for. bytes() returns that failure, while the lookup made by memory()
// returns nothing and leaves the failure in the folder's error(). Writing goes through
// write_tile_dumps, which makes a package's images and puts them in place through an
// AtomicFileSet.
std::string text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

TEST(TileDumpNames, OnlyTheNamesThisSideWrites) {
  EXPECT_EQ(tile_dump_file_name(0), "tile-0.bin");
  EXPECT_EQ(tile_dump_file_name(4294967295), "tile-4294967295.bin");
  // Parsing accepts exactly what tile_dump_file_name can give, so a tile has one possible file
  // name. 4294967295 is the largest 32-bit number and one more is refused instead of wrapping to
  // tile 0. "tile-.bi" is shorter than prefix and suffix together.
  const struct {
    std::string_view name;
    std::optional<std::uint32_t> tile;
  } cases[] = {
      {"tile-0.bin", 0},
      {"tile-1471.bin", 1471},
      {"tile-4294967295.bin", 4294967295},
      {"tile-007.bin", std::nullopt},  // a leading zero: not a name tile_dump_file_name gives
      {"tile-00.bin", std::nullopt},
      {"tile-4294967296.bin", std::nullopt},
      {"tile-99999999999.bin", std::nullopt},
      {"tile-.bin", std::nullopt},
      {"tile-0x1.bin", std::nullopt},
      {"tile--1.bin", std::nullopt},
      {"tile-+1.bin", std::nullopt},
      {"tile- 1.bin", std::nullopt},
      {"tile-1.bin.tmp", std::nullopt},
      {"Tile-1.bin", std::nullopt},
      {"tile-1.BIN", std::nullopt},
      {"tile-.bi", std::nullopt},
      {"notes.txt", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tile_dump_file_tile(c.name), c.tile) << c.name;
}

class TileDumpFolderTest : public ScratchFolderTest {
 protected:
  // tile 0 whole, tile 3 short, tile 12 empty, tile 1 a folder by a dump's name; and files that
  // are no dumps.
  void SetUp() override {
    // An override replaces the base fixture's SetUp, so that one has to be called here, ahead of
    // the first write.
    ScratchFolderTest::SetUp();
    write("mem/tile-0.bin", "ABCDEFGH");
    write("mem/tile-3.bin", "xyz");
    write("mem/tile-12.bin", "");
    // Its name is a valid one, so it is listed as tile 1 and fails when it is read.
    fs::create_directories(path("mem/tile-1.bin"));
    for (const char* other : {"tile-007.bin", "tile-x.bin", "tile-4294967296.bin", "notes.txt", "tile-5.bin.tmp"}) {
      write(std::string("mem/") + other, "not a dump");
    }
  }
};

TEST_F(TileDumpFolderTest, ListsTheDumpsAscending) {
  auto folder = TileDumpFolder::open(path("mem"));
  ASSERT_TRUE(folder) << folder.error();
  // Ordered by number: sorted by name, tile-12.bin would come before tile-3.bin.
  EXPECT_EQ(folder->tiles(), (std::vector<std::uint32_t>{0, 1, 3, 12}));
  EXPECT_EQ(folder->path_of(3), fs::path(path("mem")) / "tile-3.bin");
  EXPECT_FALSE(folder->error());
}

TEST_F(TileDumpFolderTest, AFolderThatCannotBeListed) {
  write("a-file", "x");
  const struct {
    std::string folder;
    std::errc code;
  } cases[] = {
      {path("nowhere"), std::errc::no_such_file_or_directory},
      {path("a-file"), std::errc::not_a_directory},
      {path("a-file/below"), std::errc::not_a_directory},
      {std::string("mem\0/x", 6), std::errc::invalid_argument},
  };
  // The last name holds a zero byte. A C string would end there and name "mem", so it has to be
  // refused before it reaches a system call.
  for (const auto& c : cases) {
    const auto folder = TileDumpFolder::open(c.folder);
    ASSERT_FALSE(folder) << c.folder;
    EXPECT_TRUE(is_io_error(folder.error(), c.code, c.folder));
  }
}

TEST_F(TileDumpFolderTest, EachDumpsBytesOrWhyNot) {
  auto folder = TileDumpFolder::open(path("mem"));
  ASSERT_TRUE(folder);
  const struct {
    std::uint32_t tile;
    std::optional<std::string> bytes;  // else the error
    std::errc code = {};
  } cases[] = {
      {0, "ABCDEFGH"},
      {3, "xyz"},  // short: as it is, for the operations to judge
      {12, ""},
      {1, std::nullopt, std::errc::is_a_directory},
      {5, std::nullopt, std::errc::no_such_file_or_directory},  // no dump of that tile
      {7, std::nullopt, std::errc::no_such_file_or_directory},  // only tile-007.bin
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tile);
    const auto bytes = folder->bytes(c.tile);
    if (c.bytes) {
      ASSERT_TRUE(bytes) << bytes.error();
      EXPECT_EQ(text(*bytes), *c.bytes);
    } else {
      ASSERT_FALSE(bytes);
      // The error names the file the tile would have, also when there is none: tile 7 gives
      // tile-7.bin although tile-007.bin exists.
      EXPECT_TRUE(is_io_error(bytes.error(), c.code, path("mem/tile-" + std::to_string(c.tile) + ".bin")));
    }
  }
}

TEST_F(TileDumpFolderTest, MemoryGivesNothingForAFailedDumpAndKeepsTheFirstFailure) {
  auto opened = TileDumpFolder::open(path("mem"));
  ASSERT_TRUE(opened);
  const TileMemory memory = opened->memory(0x4c010);
  // Still valid once the folder has moved.
  TileDumpFolder folder = std::move(*opened);

  const auto tile0 = memory(0);
  ASSERT_TRUE(tile0);
  EXPECT_EQ(tile0->base, 0x4c010u);
  EXPECT_EQ(text(tile0->bytes), "ABCDEFGH");
  EXPECT_FALSE(memory(5));  // no dump: nothing, and no failure
  EXPECT_FALSE(folder.error());

  EXPECT_FALSE(memory(1));
  ASSERT_TRUE(folder.error());
  EXPECT_TRUE(is_io_error(*folder.error(), std::errc::is_a_directory, path("mem/tile-1.bin")));
  ASSERT_TRUE(memory(3));
  EXPECT_EQ(text(memory(3)->bytes), "xyz");
  // The successful read of tile 3 in between does not clear the failure, so one look at error()
  // after an operation is enough.
  EXPECT_TRUE(is_io_error(*folder.error(), std::errc::is_a_directory, path("mem/tile-1.bin")));
  // The bytes stay where they were for as long as the folder lives: one operation may hold
  // several tiles' at once.
  EXPECT_EQ(memory(0)->bytes.data(), tile0->bytes.data());
}

TEST_F(TileDumpFolderTest, AFolderTheUserMayNotListIsTheSystemsError) {
  // Root may list anything, so the reader runs as nobody, who may reach the folder but not list it.
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  // Others get the execute bit without the read bit: they may pass through the folder but not list
  // it.
  ASSERT_EQ(::chmod(path("mem").c_str(), 0711), 0);
  const int status = in_child([&] {
    // The group goes first, because after setuid the process no longer has the right to change it.
    // 77 reports that the switch failed, which becomes a skipped test below.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 77;
    const auto folder = TileDumpFolder::open(path("mem"));
    return !folder && is_io_error(folder.error(), std::errc::permission_denied, path("mem")) ? 0 : 1;
  });
  if (status == 77) GTEST_SKIP() << "cannot run as another user here";
  EXPECT_EQ(status, 0);
}

// Tile 2: "ABCD" at the base and 4 bytes reserved; tile 5: "WXYZ" 4 bytes above it, and the
// input x, 2 bytes at 0x4c00c.
Application two_tiles() {
  return read_built([](wire::Application::Builder root) {
    auto tiles = root.initTiles(2);
    tiles[0].setPhysicalTile(2);
    auto first = tiles[0].initSegments(1)[0];
    first.setAddress(0x4c000);
    // Four more bytes than the data has; they come out as zeros in the image.
    first.setMemorySize(8);
    first.setData(kj::StringPtr("ABCD").asBytes());
    tiles[1].setPhysicalTile(5);
    auto second = tiles[1].initSegments(1)[0];
    second.setAddress(0x4c004);
    second.setMemorySize(4);
    second.setData(kj::StringPtr("WXYZ").asBytes());
    auto input = root.initInputs(1)[0];
    input.setName("x");
    input.setDtype("u8");
    input.setShape({2});
    auto slice = input.initSlices(1)[0];
    slice.setTile(5);
    // The segment ends at 0x4c008, so 4 bytes that belong to nothing lie before the input, and the
    // image runs to 0x4c00e, 14 bytes from the base.
    slice.setTileAddress(0x4c00c);
    slice.setSize(2);
  });
}

class WriteTileDumpsTest : public ScratchFolderTest {};

TEST_F(WriteTileDumpsTest, EveryLoadedImageAsItsTilesFile) {
  const Application app = two_tiles();
  // Not a dump, so it has to survive the write, while the old tile-2.bin next to it is replaced.
  write("out/notes.txt", "mine");
  write("out/tile-2.bin", "old");
  auto folder = AtomicFileSet::open(path("out"));
  ASSERT_TRUE(folder);
  const std::string host = "hi";
  const HostTensor tensor{&app.inputs[0], std::as_bytes(std::span(host))};
  ASSERT_TRUE(write_tile_dumps(*folder, app, {&tensor, 1}, kTileMemoryBase));
  // An exact list, so a temporary file left behind would fail the test too.
  EXPECT_EQ(names_in(path("out")), (std::vector<std::string>{"notes.txt", "tile-2.bin", "tile-5.bin"}));
  EXPECT_EQ(read_file(path("out/tile-2.bin")), std::string("ABCD\0\0\0\0", 8));
  // Four zeros below the segment, "WXYZ", four zeros of gap, then the input: 4 + 4 + 4 + 2 = 14.
  // The length is passed because the literal starts with a zero byte.
  EXPECT_EQ(read_file(path("out/tile-5.bin")), std::string("\0\0\0\0WXYZ\0\0\0\0hi", 14));
  EXPECT_EQ(read_file(path("out/notes.txt")), "mine");
}

TEST_F(WriteTileDumpsTest, AFailureLeavesTheFolderAsItWas) {
  const Application app = two_tiles();
  write("out/tile-2.bin", "old");
  // Tile 5 comes after tile 2 in the package, so when this folder blocks its file, tile-2.bin
  // still reading "old" shows that the first image was not put in place on its own.
  fs::create_directories(path("out/tile-5.bin"));
  const std::string wrong = "too long";
  const HostTensor tensor{&app.inputs[0], std::as_bytes(std::span(wrong))};
  const struct {
    std::string name;
    std::span<const HostTensor> tensors;
    std::function<bool(const PackageError&)> expected;
  } cases[] = {
      {"a tensor of the wrong size",
       {&tensor, 1},
       [](const PackageError& e) { return e == PackageError::argument("tensor x needs 2 bytes, the buffer holds 8"); }},
      {"a dump's name taken by a folder",
       {},
       [&](const PackageError& e) { return bool(is_io_error(e, std::errc::is_a_directory, path("out/tile-5.bin"))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Opened anew for each case, so nothing from a failed write carries over to the next.
    auto folder = AtomicFileSet::open(path("out"));
    ASSERT_TRUE(folder);
    const auto written = write_tile_dumps(*folder, app, c.tensors, kTileMemoryBase);
    ASSERT_FALSE(written);
    EXPECT_TRUE(c.expected(written.error())) << written.error();
  }
  EXPECT_EQ(names_in(path("out")), (std::vector<std::string>{"tile-2.bin", "tile-5.bin"}));
  EXPECT_EQ(read_file(path("out/tile-2.bin")), "old");
}

}  // namespace
}  // namespace kiv_package::testing

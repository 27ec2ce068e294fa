// Who owns segment bytes after a read: when they are most of the message they share its buffer,
// otherwise they are copied; either way they outlive the read, and the pages of the buffer that
// hold no segment bytes are given back.

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/decoders.hpp"
#include "support/fixtures.hpp"
#include "support/wire_builders.hpp"

namespace kiv_package::testing {
namespace {

std::vector<std::byte> pattern(std::size_t size, unsigned seed) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>((i * 7 + seed) % 251 + 1);
  return bytes;
}

// One tile per entry of `sizes`, each with one segment of that many pattern bytes. A compiler
// version of `filler` bytes is written into the message between the first segment's bytes and
// the others', so it takes up pages of its own there. With `zero_filled`, every tile also has a
// segment with no bytes (a null data pointer) after its first one, as a `.bss` is written.
void build(capnp::MallocMessageBuilder& message, const std::vector<std::size_t>& sizes,
           std::size_t filler, bool zero_filled) {
  auto root = minimal_package(message);
  auto tiles = root.initTiles(static_cast<unsigned>(sizes.size()));
  for (unsigned i = 0; i < sizes.size(); ++i) {
    tiles[i].setPhysicalTile(i);
    auto segments = tiles[i].initSegments(zero_filled ? 2 : 1);
    auto segment = segments[0];
    segment.setAddress(kTileMemoryBase);
    segment.setMemorySize(static_cast<std::uint32_t>(sizes[i]));
    const auto bytes = pattern(sizes[i], i);
    segment.setData(kj::arrayPtr(reinterpret_cast<const kj::byte*>(bytes.data()), bytes.size()));
    if (zero_filled) {
      segments[1].setAddress(kTileMemoryBase + static_cast<std::uint32_t>(sizes[i]));
      segments[1].setMemorySize(0x1000);
    }
    if (i == 0 && filler != 0) root.setCompilerVersion(std::string(filler, 'c'));
  }
}

Bytes package(const std::vector<std::size_t>& sizes, std::size_t filler, bool zero_filled = false) {
  capnp::MallocMessageBuilder message(1u << 16);
  build(message, sizes, filler, zero_filled);
  return frame(message);
}

// Copies sit back to back in an arena of their own; in the message, the next segment's bytes
// start at a word boundary after a struct, so never right behind an odd-sized first segment.
bool copied_back_to_back(const std::vector<TileImage>& tiles) {
  return tiles[0].segments[0].data.data() + tiles[0].segments[0].data.size() ==
         tiles[1].segments[0].data.data();
}

TEST(SegmentSharing, SharesTheMessageFromThreeQuartersOfIt) {
  struct Case {
    const char* name;
    std::size_t filler;  // the rest of the message is about 200 bytes
    bool zero_filled;
    bool shared;
  };
  // Segments hold 40002 bytes; the boundary lies at a filler of about 13130 bytes.
  for (const Case& c : {Case{"no filler", 0, false, true}, Case{"ratio 0.80", 10000, false, true},
                        Case{"ratio 0.76", 12600, false, true},
                        Case{"ratio 0.74", 13800, false, false},
                        Case{"ratio 0.50", 40000, false, false},
                        Case{"zero-filled segments, ratio 0.80", 10000, true, true},
                        Case{"zero-filled segments, ratio 0.50", 40000, true, false}}) {
    auto app = read_bytes(package({20001, 20001}, c.filler, c.zero_filled));
    ASSERT_TRUE(app) << c.name << ": " << app.error();
    EXPECT_EQ(copied_back_to_back(app->tiles), !c.shared) << c.name;
    for (unsigned i = 0; i < 2; ++i) {
      EXPECT_EQ(app->tiles[i].segments[0].data, SharedBytes(pattern(20001, i))) << c.name;
      if (c.zero_filled) {
        EXPECT_TRUE(app->tiles[i].segments[1].data.empty()) << c.name;
        EXPECT_EQ(app->tiles[i].segments[1].memory_size, 0x1000u) << c.name;
      }
    }
  }
}

TEST(SegmentSharing, SharedBytesOutliveTheApplicationAndTheMessage) {
  auto bytes = std::make_unique<Bytes>(package({30000, 50000}, 4000));
  auto app = read_bytes(*bytes);
  ASSERT_TRUE(app) << app.error();
  ASSERT_FALSE(copied_back_to_back(app->tiles));
  std::vector<Segment> kept{app->tiles[0].segments[0], app->tiles[1].segments[0]};
  // A copy shares the bytes instead of copying them.
  EXPECT_EQ(kept[1].data.data(), app->tiles[1].segments[0].data.data());
  app = std::unexpected(PackageError::invalid("dropped"));
  bytes.reset();
  EXPECT_EQ(kept[0].data, SharedBytes(pattern(30000, 0)));
  EXPECT_EQ(kept[1].data, SharedBytes(pattern(50000, 1)));
  // Equality compares contents: storage of its own compares equal, other contents do not.
  EXPECT_NE(kept[0].data, SharedBytes(pattern(30000, 1)));
}

TEST(SegmentSharing, GivesBackOnlyPagesWithoutSegmentBytes) {
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  // Odd sizes, so both segments share their first and last pages with other bytes.
  auto app = read_bytes(package({6 * page + 1001, 9 * page + 77}, 5 * page));
  ASSERT_TRUE(app) << app.error();
  const SharedBytes& first = app->tiles[0].segments[0].data;
  const SharedBytes& second = app->tiles[1].segments[0].data;
  ASSERT_FALSE(copied_back_to_back(app->tiles));
  EXPECT_EQ(first, SharedBytes(pattern(6 * page + 1001, 0)));
  EXPECT_EQ(second, SharedBytes(pattern(9 * page + 77, 1)));

  // Residency of the pages from the first segment's page to the second's last one.
  const auto address = [](const std::byte* p) { return reinterpret_cast<std::uintptr_t>(p); };
  const std::uintptr_t begin = address(first.data()) / page * page;
  const std::uintptr_t end = (address(second.data() + second.size()) + page - 1) / page * page;
  std::vector<unsigned char> resident((end - begin) / page);
  ASSERT_EQ(mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()), 0);
  const auto page_of = [&](const std::byte* p) { return (address(p) - begin) / page; };
  std::size_t given_back = 0;
  for (std::size_t i = 0; i < resident.size(); ++i) {
    const bool holds_segment_bytes = i <= page_of(first.data() + first.size() - 1) ||
                                     i >= page_of(second.data());
    EXPECT_EQ(resident[i] & 1, holds_segment_bytes ? 1 : 0) << "page " << i;
    given_back += holds_segment_bytes ? 0 : 1;
  }
  // The filler alone covers four whole pages.
  EXPECT_GE(given_back, 4u);
}

TEST(SegmentSharing, PublicReadTilesCopiesEvenWhenSegmentsAreMostOfTheMessage) {
  capnp::MallocMessageBuilder message(1u << 16);
  auto tiles = message.getRoot<capnp::AnyPointer>().initAs<capnp::List<wire::TileImage>>(2);
  for (unsigned i = 0; i < 2; ++i) {
    const auto bytes = pattern(20001, i);
    tiles[i].initSegments(1)[0].setData(
        kj::arrayPtr(reinterpret_cast<const kj::byte*>(bytes.data()), bytes.size()));
  }
  std::vector<TileImage> decoded;
  {
    OpenedMessage opened(message);
    auto budget = ample_budget();
    auto read = read_tiles(opened.root<capnp::List<wire::TileImage>>(), budget);
    ASSERT_TRUE(read) << read.error();
    decoded = std::move(*read);
  }
  EXPECT_TRUE(copied_back_to_back(decoded));
  EXPECT_EQ(decoded[1].segments[0].data, SharedBytes(pattern(20001, 1)));
}

}  // namespace
}  // namespace kiv_package::testing

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/decoders.hpp"
#include "support/fixtures.hpp"
#include "support/wire_builders.hpp"

namespace kiv_package::testing {
namespace {

SharedBytes bytes(std::string_view text) {
  return SharedBytes(std::as_bytes(std::span(text.data(), text.size())));
}

std::expected<std::vector<TileImage>, PackageError> decode(OpenedMessage& opened) {
  auto budget = ample_budget();
  return read_tiles(opened.root<capnp::List<wire::TileImage>>(), budget);
}

TEST(DecodeTiles, CopiesEveryFieldInWireOrderKeepingDuplicates) {
  capnp::MallocMessageBuilder message;
  auto tiles = message.getRoot<capnp::AnyPointer>().initAs<capnp::List<wire::TileImage>>(3);
  tiles[0].setPhysicalTile(7);
  tiles[0].setEntryPoint(0x4c100);
  tiles[0].setCommandAddress(0x4c200);
  tiles[0].setDiagnosticAddress(0x4c300);
  auto segments = tiles[0].initSegments(3);
  segments[0].setAddress(0x4c000);
  segments[0].setMemorySize(0x40);
  segments[0].setData(kj::StringPtr("first").asBytes());
  segments[0].setFlags(5);
  segments[1].setAddress(0x50000);
  segments[1].setMemorySize(0x1000);  // more than its data: kept as written
  segments[1].setData(kj::StringPtr("xy").asBytes());
  segments[1].setFlags(0xffffffff);
  segments[2].setAddress(0x60000);
  segments[2].setMemorySize(8);  // null data
  tiles[1].setPhysicalTile(7);   // a duplicate tile, and no segments
  tiles[2].setPhysicalTile(3);
  tiles[2].initSegments(1)[0].setData(kj::StringPtr("third").asBytes());

  OpenedMessage opened(message);
  auto decoded = decode(opened);
  ASSERT_TRUE(decoded) << decoded.error();
  opened.scribble();  // the records own their bytes

  const std::vector<TileImage> expected = {
      {.physical_tile = 7,
       .entry_point = 0x4c100,
       .command_address = 0x4c200,
       .diagnostic_address = 0x4c300,
       .segments = {{.address = 0x4c000, .memory_size = 0x40, .data = bytes("first"), .flags = 5},
                    {.address = 0x50000, .memory_size = 0x1000, .data = bytes("xy"),
                     .flags = 0xffffffff},
                    {.address = 0x60000, .memory_size = 8, .data = {}, .flags = 0}}},
      {.physical_tile = 7},
      {.physical_tile = 3, .segments = {{.data = bytes("third")}}},
  };
  EXPECT_EQ(*decoded, expected);
}

TEST(DecodeTiles, EmptyAndNullListsDecodeEmpty) {
  capnp::MallocMessageBuilder message;
  message.getRoot<capnp::AnyPointer>().initAs<capnp::List<wire::TileImage>>(0);
  OpenedMessage empty(message);
  ASSERT_TRUE(decode(empty));
  EXPECT_TRUE(decode(empty)->empty());

  OpenedMessage null_root(std::vector<std::uint64_t>{0});
  ASSERT_TRUE(decode(null_root));
  EXPECT_TRUE(decode(null_root)->empty());
}

// Elements of another size than the writer's: missing fields read as 0 or empty, extra ones are
// ignored.
TEST(DecodeTiles, ShortAndLongElements) {
  struct Case {
    const char* name;
    std::uint16_t data_words, pointers;
    TileImage expected;
  };
  const Case cases[] = {
      {"no sections", 0, 0, {}},
      {"one data word", 1, 1,
       {.physical_tile = 1, .entry_point = 2, .segments = {{.data = bytes("s")}}}},
      {"no pointers", 2, 0,
       {.physical_tile = 1, .entry_point = 2, .command_address = 3, .diagnostic_address = 4}},
      {"longer than written", 4, 3,
       {.physical_tile = 1, .entry_point = 2, .command_address = 3, .diagnostic_address = 4,
        .segments = {{.data = bytes("s")}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnyStructList list(c.data_words, c.pointers, 1);
    for (std::uint32_t i = 0; i < c.data_words * 2u && i < 8; ++i) {
      put32(list[0], 4 * i, i + 1);
    }
    if (c.pointers > 0) {
      auto segment = list[0].getPointerSection()[0].initAs<capnp::List<wire::Segment>>(1)[0];
      segment.setData(kj::StringPtr("s").asBytes());
    }
    if (c.pointers > 1) put_text(list[0], 1, "ignored");
    OpenedMessage opened(list.message());
    auto decoded = decode(opened);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->size(), 1u);
    EXPECT_EQ((*decoded)[0], c.expected);
  }
}

TEST(DecodeTiles, ShortSegmentsReadMissingFieldsAsDefaults) {
  // Segments written with one data word and no pointers: address and size kept, no data, flags 0.
  capnp::MallocMessageBuilder message;
  auto tiles = message.getRoot<capnp::AnyPointer>().initAs<capnp::List<wire::TileImage>>(1);
  capnp::AnyStruct::Builder tile(tiles[0]);
  auto segments = tile.getPointerSection()[0].initAsListOfAnyStruct(1, 0, 2);
  put32(segments[0], 0, 0x4c000);
  put32(segments[0], 4, 16);
  put32(segments[1], 0, 0x4d000);
  OpenedMessage opened(message);
  auto decoded = decode(opened);
  ASSERT_TRUE(decoded) << decoded.error();
  const std::vector<Segment> expected = {{.address = 0x4c000, .memory_size = 16},
                                         {.address = 0x4d000}};
  EXPECT_EQ((*decoded)[0].segments, expected);
}

// Hand-laid root list of one tile image (2 data words, 1 pointer) at words 1..4 whose
// `segments` pointer is word 4; `segments_target` follows from word 5 on.
std::vector<std::uint64_t> one_tile(std::uint64_t segments_pointer,
                                    const std::vector<std::uint64_t>& segments_target) {
  std::vector<std::uint64_t> words = {list_pointer(0, 7, 3), struct_pointer(1, 2, 1), 9, 0,
                                      segments_pointer};
  words.insert(words.end(), segments_target.begin(), segments_target.end());
  return words;
}

TEST(DecodeTiles, ReaderFaultsAreCapnpErrors) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> words;
    const char* reader_says;
  };
  const Case cases[] = {
      {"segments is a struct pointer", one_tile(struct_pointer(0, 1, 0), {0}), "non-list pointer"},
      {"segments out of bounds", one_tile(list_pointer(100, 7, 3), {}),
       "out-of-bounds list pointer"},
      {"segments is a list of bits", one_tile(list_pointer(0, 1, 8), {0xff}), "bit list"},
      // One segment whose data pointer is word 8 and points at a list of two 32-bit values.
      {"data is a list of 32-bit values",
       one_tile(list_pointer(0, 7, 3),
                {struct_pointer(1, 2, 1), 0x4c000, 0, list_pointer(0, 4, 2), 0x1111111122222222}),
       "non-bytes where data was expected"},
      {"data out of bounds",
       one_tile(list_pointer(0, 7, 3), {struct_pointer(1, 2, 1), 0, 0, list_pointer(0, 2, 64)}),
       "out-of-bounds data pointer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedMessage opened(c.words);
    auto decoded = decode(opened);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().kind(), PackageError::Kind::Capnp) << decoded.error();
    EXPECT_NE(decoded.error().debug().find(c.reader_says), std::string::npos) << decoded.error();
  }
}

// Words of a root list of one tile image whose segments all point their data at one shared blob
// of `blob_words` words, as Cap'n Proto allows. `shift` moves each segment's start into the blob
// by that many words, so the ranges overlap instead of coinciding.
std::vector<std::uint64_t> aliased_segments(std::uint32_t count, std::uint32_t blob_words,
                                            std::uint32_t shift) {
  std::vector<std::uint64_t> words = {list_pointer(0, 7, 3), struct_pointer(1, 2, 1), 1, 0,
                                      list_pointer(0, 7, 3 * count),
                                      struct_pointer(static_cast<std::int32_t>(count), 2, 1)};
  const std::size_t blob = words.size() + 3 * std::size_t{count};
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t pointer_at = words.size() + 2;
    const std::uint32_t start = (i * shift) % blob_words;
    words.push_back(0x4c000 + i);
    words.push_back(0);
    words.push_back(list_pointer(static_cast<std::int32_t>(blob + start - pointer_at - 1), 2,
                                 (blob_words - start) * 8));
  }
  for (std::uint32_t w = 0; w < blob_words; ++w) words.push_back(0x0101010101010101ull * (w % 251));
  return words;
}

TEST(DecodeTiles, SegmentsWhoseDataAliasGetTheirOwnBytesRight) {
  const std::uint32_t count = 5, blob_words = 4;
  auto words = aliased_segments(count, blob_words, 1);
  OpenedMessage opened(words);
  auto decoded = decode(opened);
  ASSERT_TRUE(decoded) << decoded.error();
  opened.scribble();
  const auto& segments = (*decoded)[0].segments;
  ASSERT_EQ(segments.size(), count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t start = i % blob_words;
    std::vector<std::byte> expected;
    for (std::uint32_t w = start; w < blob_words; ++w) {
      expected.insert(expected.end(), 8, static_cast<std::byte>(w % 251));
    }
    EXPECT_EQ(segments[i].address, 0x4c000 + i);
    EXPECT_EQ(segments[i].data, SharedBytes(expected)) << "segment " << i;
  }
}

// 4096 segments each claiming the same 1 MiB: 4 GiB of segment data from a 1 MiB message. The
// arena holds each byte of the message once, so this reads in about a megabyte.
// 4096 segments all pointing at one 1 MiB blob would need 4 GiB of copies from a 1 MiB file:
// refused before anything is allocated.
TEST(DecodeTiles, AliasedDataBeyondTheMessageIsRefused) {
  auto words = aliased_segments(4096, 1u << 17, 0);
  OpenedMessage opened(words);
  ElementBudget budget(opened.message_words());
  auto decoded = read_tiles(opened.root<capnp::List<wire::TileImage>>(), budget);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().debug(),
            R"(Capnp(Exception { kind: Failed, description: "message refers to more data than it holds" }))");
}

TEST(DecodeTiles, SegmentBytesLiveInOneArenaInWireOrder) {
  capnp::MallocMessageBuilder message;
  auto tiles = message.getRoot<capnp::AnyPointer>().initAs<capnp::List<wire::TileImage>>(2);
  tiles[0].initSegments(1)[0].setData(kj::StringPtr("abc").asBytes());
  tiles[1].initSegments(1)[0].setData(kj::StringPtr("defgh").asBytes());
  OpenedMessage opened(message);
  auto decoded = decode(opened);
  ASSERT_TRUE(decoded) << decoded.error();
  const SharedBytes& first = (*decoded)[0].segments[0].data;
  const SharedBytes& second = (*decoded)[1].segments[0].data;
  // Not views into the message (where Data is padded to a word): both sit back to back in one
  // buffer of their own, in message order.
  EXPECT_EQ(first.data() + 3, second.data());
  auto copy = std::move(decoded);
  decoded = {};  // dropping some records keeps the arena for the rest
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(
                                 (*copy)[1].segments[0].data.data()), 5),
            "defgh");
}

TEST(DecodeTiles, ThroughApplicationRead) {
  capnp::MallocMessageBuilder message;
  auto root = minimal_package(message);
  auto tiles = root.initTiles(2);
  tiles[0].setPhysicalTile(4);
  auto segments = tiles[0].initSegments(2);
  segments[0].setAddress(0x4c000);
  segments[0].setMemorySize(4);
  segments[0].setData(kj::StringPtr("\x01\x02\x03\x04").asBytes());
  segments[1].setAddress(0x4d000);
  segments[1].setMemorySize(0x10);
  tiles[1].setPhysicalTile(2);
  auto app = read_bytes(frame(message));
  ASSERT_TRUE(app) << app.error();
  ASSERT_EQ(app->tiles.size(), 2u);
  EXPECT_EQ(app->tiles[0].physical_tile, 4u);
  EXPECT_EQ(app->tiles[0].segments[0].data, bytes("\x01\x02\x03\x04"));
  EXPECT_EQ(app->tiles[0].segments[1].memory_size, 0x10u);
  EXPECT_EQ(app->tiles[1].physical_tile, 2u);
}

}  // namespace
}  // namespace kiv_package::testing

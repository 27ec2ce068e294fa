// The package writer: what it writes reads back as the same Application, and its wire form is
// checked against Cap'n Proto's own reader as well, so a mistake that our reader and writer
// share cannot pass unnoticed.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <capnp/any.h>
#include <capnp/serialize.h>
#include <gtest/gtest.h>

#include "kiv_package/writer.hpp"
#include "support/fixtures.hpp"
#include "support/io_error.hpp"

namespace kiv_package {
namespace {

using testing::Bytes;
namespace wire = application_capnp;

// Byte i is (i * 31 + seed) mod 256, so neighbouring bytes differ and a shifted or shortened copy
// shows. With seed 1, byte 36 is 1117 mod 256, which is 93.
SharedBytes pattern(std::size_t n, unsigned seed) {
  std::vector<std::byte> bytes(n);
  for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::byte>((i * 31 + seed) & 0xff);
  return SharedBytes(std::move(bytes));
}

// Every section filled, texts beyond ASCII, odd blob lengths, invocations left at and moved off
// their default; still a package that passes every rule.
Application rich_application() {
  // WireFormSeenByCapnpsOwnReader picks elements of this package by index and expects their
  // values, so a change here has to be carried over there.
  Application app;
  app.compiler_version = "kivc 2.4.1 (café)";
  // The blob of 37 bytes fills four words and five bytes, so it needs three bytes of padding on
  // the wire. The segment after it has a size but no data.
  app.tiles = {
      {.physical_tile = 0,
       .entry_point = 0x4c000,
       .command_address = 0x4c100,
       .diagnostic_address = 0x4c200,
       .segments = {{0x4c000, 0x100, pattern(37, 1), 5}, {0x50000, 0x1000, {}, 0}}},
      {.physical_tile = 7, .segments = {{0x60000, 16, pattern(16, 2), 0xffffffff}}},
      {.physical_tile = 1471, .entry_point = 9},
  };
  app.inputs = {{"température", "f16", {2, 3}, {{0, 0x70000, 0, 12}, {7, 0x70000, 12, 12}}}};
  app.outputs = {{"logits \"q\"\t", "f32", {10}, {{1471, 0x4c000, 0, 40}}},
                 {"日本", "u8", {}, {}}};
  app.weights = {{"w", "", {1, 2, 3}, {{0, 0x80000, 100, 0x68000}}}};
  // The last input batch end, 3, matches the three input slices of the first call, and the only
  // output batch end, 1, the single output slice of the second.
  app.host_exchange = {
      .startup_mark = 0xabc,
      .command_page = 2,
      .command_offset = 8,
      .pages = {{2, 64}, {9, 4096}},
      .attach_order = {9, 2, 9},
      .calls = {{.name = "fwd",
                 .command = 3,
                 .phases = 3,
                 .inputs = {{9, 0, 0, 16}, {9, 16, 16, 16}, {9, 32, 32, 1}},
                 .invocations = 5,
                 .input_batch_ends = {1, 3}},
                {.name = "back",
                 .command = 4,
                 .phases = 1,
                 .outputs = {{2, 16, 0, 8}},
                 .invocations = 1,
                 .output_batch_ends = {1}}},
  };
  // The second entry is empty and zero throughout, yet must still come back as an element of its
  // own.
  app.entry_points = {{"main", 1, 2}, {"", 0, 0}};
  app.device_config_writes = {{0, 1}, {4, 0xffffffff}};
  app.profile_tiles = {
      {0,
       {{0, 1, 2, "matmul", ProfileStepKind::Compute, "k_mm", {{"a", "b"}, {"a", "ç"}},
         {{ProfileExchangeActivityKind::Receive, 10, 20},
          {ProfileExchangeActivityKind::PartnerBusy, 30, 25}},
         99},
        {1, 0, 0, "", ProfileStepKind::Idle, "", {}, {}, 0}}},
      {7, {}},
  };
  app.debug_symbols = {{"_start", 0x4c000}};
  app.debug_regions = {{0xffffffff, 0, 4, "mmio"}, {7, 0x60000, 16, "stack"}};
  return app;
}

// Opens written bytes with Cap'n Proto's own reader, independent of ours.
class WireView {
 public:
  // Copies the bytes because the reader needs memory aligned to words, which a byte buffer does
  // not promise. The size must be a multiple of 8: the division rounds down, while memcpy takes
  // every byte.
  explicit WireView(const Bytes& bytes) : words_(kj::heapArray<capnp::word>(bytes.size() / sizeof(capnp::word))) {
    std::memcpy(words_.begin(), bytes.data(), bytes.size());
    reader_.emplace(words_.asPtr());
  }
  // The returned reader points into words_, so the view has to outlive it.
  wire::Application::Reader root() { return reader_->getRoot<wire::Application>(); }

 private:
  // Declared before reader_, which reads this memory in place, so that it is destroyed after it.
  kj::Array<capnp::word> words_ = nullptr;
  // Optional because the reader can only be built once the bytes have been copied.
  std::optional<capnp::FlatArrayMessageReader> reader_;
};

// Copies four bytes, so the offset need not be aligned, but offset + 4 must lie within data. The
// value is taken in host byte order, which agrees with the little-endian wire form on
// little-endian hosts.
std::uint32_t u32_at(kj::ArrayPtr<const kj::byte> data, std::size_t offset) {
  std::uint32_t v = 0;
  std::memcpy(&v, data.begin() + offset, 4);
  return v;
}

TEST(Writer, RichPackageReadsBackEqual) {
  const Application app = rich_application();
  auto read = testing::read_bytes(package_bytes(app).value());
  ASSERT_TRUE(read) << read.error().debug();
  EXPECT_EQ(*read, app);
}

// One tile is the least that validation accepts; everything else stays at its default and must
// survive the round trip.
TEST(Writer, DefaultApplicationWithOneTileReadsBackEqual) {
  Application app;
  app.tiles.push_back({});
  auto read = testing::read_bytes(package_bytes(app).value());
  ASSERT_TRUE(read) << read.error().debug();
  EXPECT_EQ(*read, app);
}

TEST(Writer, WireFormSeenByCapnpsOwnReader) {
  const Bytes bytes = package_bytes(rich_application()).value();
  // Asserted before the view is built, since WireView copies whole words.
  ASSERT_EQ(bytes.size() % 8, 0u);
  // One segment, its size in the table matching the rest of the bytes.
  EXPECT_EQ(u32_at({reinterpret_cast<const kj::byte*>(bytes.data()), 8}, 0), 0u);
  // The table's first number is the segment count less one, hence 0 above; the second is the
  // segment's size in words. Times 8 it must give all bytes except the 8 of the table itself.
  EXPECT_EQ(u32_at({reinterpret_cast<const kj::byte*>(bytes.data()), 8}, 4) * 8u,
            bytes.size() - 8);

  WireView view(bytes);
  auto root = view.root();
  // The package builder above sets neither the version, the target nor the memory range, yet the
  // file must carry them.
  EXPECT_EQ(root.getSchemaVersion(), 5u);
  EXPECT_EQ(root.getTarget(), "kiv30");
  EXPECT_EQ(root.getTileMemoryBase(), 0x4c000u);
  EXPECT_EQ(root.getTileMemorySize(), 0x9c000u);
  EXPECT_EQ(root.getCompilerVersion(), "kivc 2.4.1 (café)");

  auto segment = root.getTiles()[0].getSegments()[0];
  ASSERT_EQ(segment.getData().size(), 37u);
  EXPECT_EQ(segment.getData()[36], (36 * 31 + 1) & 0xff);
  // Empty data is left as a null pointer, not written as a blob of length zero.
  EXPECT_FALSE(root.getTiles()[0].getSegments()[1].hasData());
  EXPECT_EQ(root.getTiles()[1].getSegments()[0].getFlags(), 0xffffffffu);

  // Every element at its full struct size, so that no field falls back to its default.
  auto call = capnp::AnyStruct::Reader(root.getHostExchange().getCalls()[0]);
  // AnyStruct shows the sizes actually stored, in bytes for data and in pointers for the pointer
  // section. A typed getter would hide a struct cut short by returning the default.
  EXPECT_EQ(call.getDataSection().size(), 16u);
  EXPECT_EQ(call.getPointerSection().size(), 5u);
  auto slice = capnp::AnyStruct::Reader(root.getHostExchange().getCalls()[0].getInputs()[0]);
  EXPECT_EQ(slice.getDataSection().size(), 32u);
  auto region = capnp::AnyStruct::Reader(root.getOutputs()[0].getSlices()[0]);
  EXPECT_EQ(region.getDataSection().size(), 24u);
  auto step = capnp::AnyStruct::Reader(root.getProfileTiles()[0].getSteps()[0]);
  EXPECT_EQ(step.getDataSection()[12], 1);  // kind Compute in bytes 12..13

  // invocations 5 is stored XOR the default 1; invocations 1 is stored as 0.
  EXPECT_EQ(u32_at(call.getDataSection(), 8), 4u);
  auto second = capnp::AnyStruct::Reader(root.getHostExchange().getCalls()[1]);
  EXPECT_EQ(u32_at(second.getDataSection(), 8), 0u);
}

// The stored value is the number XOR its default: 0 XOR 1 is 1, and the reader's 1 XOR 1 gives 0
// again. A writer that skipped zero would make the call read as one invocation.
TEST(Writer, ZeroInvocationsAreStoredAsOne) {
  Application app;
  app.tiles.push_back({});
  app.host_exchange.pages.push_back({0, 8});
  app.host_exchange.calls.push_back({.name = "idle", .invocations = 0});
  WireView view(package_bytes(app).value());
  auto call = view.root().getHostExchange().getCalls()[0];
  EXPECT_EQ(call.getInvocations(), 0u);
  EXPECT_EQ(u32_at(capnp::AnyStruct::Reader(call).getDataSection(), 8), 1u);
  // Our reader sees the same 0, and validation rejects it.
  EXPECT_EQ(testing::read_error(package_bytes(app).value()),
            "Invalid(\"host call idle has no invocations\")");
}

// The blobs come to about 4.25 MiB, and still the message may not be split over several segments.
TEST(Writer, LargeImagesStayInOneSegment) {
  Application app;
  for (std::uint32_t tile = 0; tile < 64; ++tile) {
    // Lengths from 0x10000 down to 0x10000 - 63 meet every remainder modulo 8, so each amount of
    // padding occurs; tile 1 has 65535 bytes and needs one.
    app.tiles.push_back({.physical_tile = tile,
                         .segments = {{0x4c000, 0x10000, pattern(0x10000 - tile, tile), 0},
                                      {0x60000, 0x1003, pattern(0x1003, tile + 1), 1}}});
  }
  const Bytes bytes = package_bytes(app).value();
  EXPECT_EQ(u32_at({reinterpret_cast<const kj::byte*>(bytes.data()), 4}, 0), 0u);
  auto read = testing::read_bytes(bytes);
  ASSERT_TRUE(read) << read.error().debug();
  EXPECT_EQ(*read, app);
}

TEST(Writer, WritesTheSameBytesToAFile) {
  const Application app = rich_application();
  // The process id keeps test processes running at the same time from sharing a file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("kiv_writer_test_" + std::to_string(::getpid()) + ".kivpkg");
  ASSERT_TRUE(write_package(app, path));
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators deliver raw bytes without skipping white space. The extra parentheses
  // stop the line from being parsed as a function declaration.
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Removed before the comparisons, so a mismatch leaves no file behind.
  std::filesystem::remove(path);
  const Bytes expected = package_bytes(app).value();
  // memcmp below reads expected.size() bytes from both buffers, so unequal sizes must end the test
  // first.
  ASSERT_EQ(chars.size(), expected.size());
  EXPECT_EQ(std::memcmp(chars.data(), expected.data(), expected.size()), 0);
}

TEST(Writer, WritesACheckedPackageOrNothing) {
  const auto path = std::filesystem::temp_directory_path() /
                    ("kiv_writer_checked_" + std::to_string(::getpid()) + ".kivpkg");
  // No tiles: the first rule a read checks. Refused before the file is made.
  auto refused = write_checked_package(Application{}, path);
  ASSERT_FALSE(refused);
  // Compared with what validate() itself reports, so the test does not depend on the wording.
  EXPECT_EQ(refused.error().debug(), Application{}.validate().error().debug());
  EXPECT_FALSE(std::filesystem::exists(path));

  const Application app = rich_application();
  // The same path now has to succeed, with the same bytes that package_bytes gives.
  ASSERT_TRUE(write_checked_package(app, path));
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove(path);
  const Bytes expected = package_bytes(app).value();
  ASSERT_EQ(chars.size(), expected.size());
  EXPECT_EQ(std::memcmp(chars.data(), expected.data(), expected.size()), 0);
}

TEST(Writer, ReportsTheOperatingSystemError) {
  // On Linux this device opens normally, but writes to it fail for lack of space, so the error
  // comes from writing and not from opening.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  auto written = write_package(rich_application(), fd);
  ::close(fd);
  ASSERT_FALSE(written);
  // A descriptor has no name to carry.
  EXPECT_TRUE(testing::is_io_error(written.error(), std::errc::no_space_on_device, ""));

  // The directory does not exist, so creating the file fails, and this time the error must carry
  // the path.
  auto missing = write_package(rich_application(),
                               std::filesystem::path("/nonexistent-dir/x.kivpkg"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(testing::is_io_error(missing.error(), std::errc::no_such_file_or_directory, "/nonexistent-dir/x.kivpkg"));
  // The package passes validation, so the error reported here has to be the one from the file.
  auto checked = write_checked_package(rich_application(), std::filesystem::path("/nonexistent-dir/x.kivpkg"));
  ASSERT_FALSE(checked);
  EXPECT_TRUE(testing::is_io_error(checked.error(), std::errc::no_such_file_or_directory, "/nonexistent-dir/x.kivpkg"));
}

}  // namespace
}  // namespace kiv_package

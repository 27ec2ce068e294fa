// MemoryInput: bytes in memory as a stream, owned or viewed.

#include <cstddef>
#include <memory>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_package/input.hpp"

namespace kiv_package::testing {
namespace {

// A copy of an owning input would view the original's vector and dangle once it is gone.
static_assert(!std::is_copy_constructible_v<MemoryInput>);
static_assert(!std::is_copy_assignable_v<MemoryInput>);
static_assert(std::is_nothrow_move_constructible_v<MemoryInput>);
static_assert(std::is_nothrow_move_assignable_v<MemoryInput>);

// Each byte equals its index, so a read from the wrong offset shows up in a comparison. Values
// would repeat from 256 on.
std::vector<std::byte> numbered(std::size_t size) {
  std::vector<std::byte> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::byte>(i);
  return bytes;
}

// Sizes the buffer from remaining() and expects a single read_some to fill it, which leaves the
// input at its end.
std::vector<std::byte> rest_of(MemoryInput& input) {
  std::vector<std::byte> out(*input.remaining());
  EXPECT_EQ(*input.read_some(out), out.size());
  return out;
}

TEST(MemoryInput, AMoveHandsOverTheBytesAndThePosition) {
  auto source = std::make_unique<MemoryInput>(numbered(10));
  std::byte first[4];
  ASSERT_EQ(*source->read_some(first), 4u);

  MemoryInput moved(std::move(*source));
  EXPECT_EQ(*source->remaining(), 0u);
  // The source is destroyed before the moved input is read, so bytes still held by the source
  // would not survive to the comparison.
  source.reset();
  EXPECT_EQ(moved.position(), 4u);
  const auto all = numbered(10);
  EXPECT_EQ(rest_of(moved), std::vector<std::byte>(all.begin() + 4, all.end()));

  // The target already owns three bytes, which the assignment must replace. The input moved from
  // ends with the block, before the read.
  MemoryInput assigned(numbered(3));
  {
    MemoryInput other(numbered(6));
    assigned = std::move(other);
  }
  EXPECT_EQ(rest_of(assigned), numbered(6));
}

TEST(MemoryInput, AViewReadsTheCallersBytes) {
  const auto bytes = numbered(5);
  MemoryInput view{std::span<const std::byte>(bytes)};
  MemoryInput moved(std::move(view));
  EXPECT_EQ(rest_of(moved), bytes);
  std::byte more[1];
  // At the end a read succeeds with a count of 0 and is no error.
  EXPECT_EQ(*moved.read_some(more), 0u);
}

}  // namespace
}  // namespace kiv_package::testing

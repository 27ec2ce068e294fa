// Tile images and their segments.
//
// Segment bytes are most of a package (a large one carries hundreds of megabytes of them), and
// what a read does with them decides its time and its peak memory. The walk over the message
// builds every record with its numbers and remembers where each segment's bytes lie; then:
//   - When the segments' bytes are at least three quarters of the message the read holds, each
//     `Segment::data` is a view into that message buffer with a share of its ownership: no second
//     copy, and the pipeline gives back the buffer's other pages once decoding is over.
//   - Otherwise (a package of small records, or the public `read_tiles`, which is handed only a
//     view of someone else's message) the bytes are copied back to back into ONE arena, a
//     `HugePageBuffer` advised for transparent huge pages, and each segment views its part of it
//     with a share of the arena. One arena instead of a buffer per segment saves thousands of
//     allocations faulted in 4 KiB at a time; copying keeps a small package from holding its
//     whole message alive.
// Either way each segment owns its bytes through its share, and nothing refers to the reader's
// objects once the decoder returns.
//
// Every segment's bytes are charged against the read's budget as they are met, so the arena is
// never larger than the message, even when a hostile file points many segments at one blob.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "decode/decode_list.hpp"
#include "decode/decode_tiles.hpp"
#include "core/huge_page_buffer.hpp"

namespace kiv_package {

namespace {

using ByteSpan = std::span<const std::byte>;

ByteSpan bytes_of(capnp::Data::Reader data) {
  return {reinterpret_cast<const std::byte*>(data.begin()), data.size()};
}

CapnpError arena_failure(std::size_t size, const std::error_code& error) {
  return {CapnpErrorKind::Overloaded,
          "cannot allocate " + std::to_string(size) + " bytes for segment data: " +
              error.message()};
}

// A segment with no bytes (a zero-filled one, stored with a null pointer) is inside any buffer.
bool inside(ByteSpan bytes, ByteSpan buffer) {
  if (bytes.empty()) return true;
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  const auto first = reinterpret_cast<std::uintptr_t>(buffer.data());
  return begin >= first && begin - first <= buffer.size() &&
         bytes.size() <= buffer.size() - (begin - first);
}

// Whether the segments' bytes are most of the message and all lie in its buffer.
bool worth_sharing(const std::vector<ByteSpan>& sources, std::size_t total,
                   const detail::MessageShare* message) {
  if (message == nullptr || message->owner == nullptr) return false;
  // Both sides fit in 64 bits: the budget keeps `total` within the message's size.
  if (total * detail::kShareDenominator < message->bytes.size() * detail::kShareNumerator) {
    return false;
  }
  return std::ranges::all_of(sources, [&](ByteSpan bytes) { return inside(bytes, message->bytes); });
}

std::expected<std::vector<TileImage>, PackageError> decode_tiles(
    capnp::List<wire::TileImage>::Reader input, ElementBudget& budget,
    const detail::MessageShare* message) {
  return detail::capnp_guard([&]() -> std::expected<std::vector<TileImage>, PackageError> {
    // Where each segment's bytes lie in the message, in the order the segments are appended.
    std::vector<ByteSpan> sources;
    std::size_t total = 0;
    auto fill_segment = [&](wire::Segment::Reader segment, Segment& record) -> detail::Filled {
      record.address = segment.getAddress();
      record.memory_size = segment.getMemorySize();
      const ByteSpan bytes = bytes_of(segment.getData());
      if (auto charged = budget.charge_bytes(bytes.size()); !charged) return charged;
      sources.push_back(bytes);
      total += bytes.size();
      record.flags = segment.getFlags();
      return {};
    };
    std::vector<TileImage> tiles;
    auto walked = detail::read_list(input, budget, tiles, [&](auto tile, TileImage& image) {
      image.physical_tile = tile.getPhysicalTile();
      image.entry_point = tile.getEntryPoint();
      image.command_address = tile.getCommandAddress();
      image.diagnostic_address = tile.getDiagnosticAddress();
      return detail::read_list(tile.getSegments(), budget, image.segments, fill_segment);
    });
    if (!walked) return std::unexpected(std::move(walked.error()));
    if (total == 0) return tiles;

    if (worth_sharing(sources, total, message)) {
      auto source = sources.begin();
      for (TileImage& image : tiles) {
        for (Segment& segment : image.segments) {
          const ByteSpan bytes = *source++;
          if (!bytes.empty()) segment.data = SharedBytes(message->owner, bytes);
        }
      }
      return tiles;
    }

    auto buffer = detail::HugePageBuffer::allocate(total);
    if (!buffer) return std::unexpected(arena_failure(total, buffer.error()));
    auto arena = std::make_shared<const detail::HugePageBuffer>(std::move(*buffer));
    std::byte* next = arena->data();
    auto source = sources.begin();
    for (TileImage& image : tiles) {
      for (Segment& segment : image.segments) {
        const ByteSpan bytes = *source++;
        if (bytes.empty()) continue;
        std::memcpy(next, bytes.data(), bytes.size());
        segment.data = SharedBytes(arena, ByteSpan(next, bytes.size()));
        next += bytes.size();
      }
    }
    return tiles;
  });
}

}  // namespace

std::expected<std::vector<TileImage>, PackageError> read_tiles(
    capnp::List<wire::TileImage>::Reader input, ElementBudget& budget) {
  return decode_tiles(input, budget, nullptr);
}

namespace detail {

std::expected<std::vector<TileImage>, PackageError> read_tiles_sharing(
    capnp::List<wire::TileImage>::Reader input, ElementBudget& budget, const MessageShare& message) {
  return decode_tiles(input, budget, &message);
}

}  // namespace detail

}  // namespace kiv_package

// Tile images and their segments.
//
// Segment bytes are most of a package (a large one carries hundreds of megabytes of them), and
// how they are copied out of the message dominates the cost of a read: one malloc'ed buffer per
// segment means thousands of allocations whose pages are faulted in 4 KiB at a time. So a read
// copies every segment's bytes into ONE arena, a `HugePageBuffer` advised for transparent huge
// pages, and each `Segment::data` is a `SharedBytes` view into it that holds a share of the
// arena. The arena lives as long as any segment of the read does; nothing refers into the
// message once `read_tiles` returns.
//
// The work is one walk over the message plus one copy:
//   1. Walk the tiles and segments in wire order, building every record with its numbers and
//      remembering where each segment's bytes lie in the message.
//   2. Allocate the arena once, at the sum of the segments' sizes, and copy the bytes into it
//      back to back, pointing each segment's `data` at its own bytes.
//
// Every segment's bytes are charged against the read's budget as they are met, so the arena is
// never larger than the message, even when a hostile file points many segments at one blob.

#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "decode/decode_list.hpp"
#include "read/huge_page_buffer.hpp"

namespace kiv_package {

namespace {

using ByteSpan = std::span<const std::byte>;

ByteSpan bytes_of(capnp::Data::Reader data) {
  return {reinterpret_cast<const std::byte*>(data.begin()), data.size()};
}

CapnpError arena_failure(std::size_t size, const std::error_code& error) {
  return {kj::Exception::Type::OVERLOADED,
          "cannot allocate " + std::to_string(size) + " bytes for segment data: " +
              error.message()};
}

}  // namespace

std::expected<std::vector<TileImage>, PackageError> read_tiles(
    capnp::List<wire::TileImage>::Reader input, ElementBudget& budget) {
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

}  // namespace kiv_package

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
// The work is one walk over the message plus one pass over the records:
//   1. Walk the tiles and segments in wire order, building every record with its numbers and
//      remembering where each segment's bytes lie in the message.
//   2. Size the arena, allocate it once, and copy the bytes with memcpy.
//   3. Point each segment's `data` at its bytes in the arena.
//
// Cap'n Proto lets several Data pointers share the same bytes, so on a hostile file the sum of
// the segments' sizes can be many times the size of the message. The arena therefore holds each
// distinct byte range of the message once: the source ranges are sorted and overlapping ones
// merged, so the arena is never larger than the message, and segments that alias share their
// bytes in the arena exactly as they did in the message. Views are read-only, so the sharing is
// invisible to callers. For a package written by a normal writer no range overlaps and each
// segment gets its own bytes.

#include <algorithm>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "capnp_boundary.hpp"
#include "huge_page_buffer.hpp"
#include "kiv_package/decoders.hpp"

namespace kiv_package {

namespace {

using ByteSpan = std::span<const std::byte>;

ByteSpan bytes_of(capnp::Data::Reader data) {
  return {reinterpret_cast<const std::byte*>(data.begin()), data.size()};
}

// A maximal run of message bytes that some segment's data covers, and where it lands in the
// arena.
struct Run {
  const std::byte* begin = nullptr;
  const std::byte* end = nullptr;
  std::size_t arena_offset = 0;
};

// Merges the (non-empty) source ranges into disjoint runs in address order. Their total is at
// most the size of the message, since every range lies inside it.
std::vector<Run> merge_runs(std::vector<ByteSpan> ranges) {
  std::ranges::sort(ranges, std::less<>{}, [](ByteSpan r) { return r.data(); });
  std::vector<Run> runs;
  std::size_t offset = 0;
  for (ByteSpan range : ranges) {
    const std::byte* end = range.data() + range.size();
    if (!runs.empty() && std::less_equal<>{}(range.data(), runs.back().end)) {
      if (std::less<>{}(runs.back().end, end)) {
        offset += static_cast<std::size_t>(end - runs.back().end);
        runs.back().end = end;
      }
      continue;
    }
    runs.push_back({range.data(), end, offset});
    offset += range.size();
  }
  return runs;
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
    if (auto charged = budget.charge(input); !charged) return std::unexpected(charged.error());

    // Where each segment's bytes lie in the message, in the order the segments are appended.
    std::vector<ByteSpan> sources;
    std::vector<TileImage> tiles;
    tiles.reserve(input.size());
    for (wire::TileImage::Reader tile : input) {
      TileImage image{.physical_tile = tile.getPhysicalTile(),
                      .entry_point = tile.getEntryPoint(),
                      .command_address = tile.getCommandAddress(),
                      .diagnostic_address = tile.getDiagnosticAddress(),
                      .segments = {}};
      auto segments = tile.getSegments();
      if (auto charged = budget.charge(segments); !charged) {
        return std::unexpected(charged.error());
      }
      image.segments.reserve(segments.size());
      for (wire::Segment::Reader segment : segments) {
        Segment record{.address = segment.getAddress(),
                       .memory_size = segment.getMemorySize(),
                       .data = {},
                       .flags = 0};
        sources.push_back(bytes_of(segment.getData()));
        record.flags = segment.getFlags();
        image.segments.push_back(std::move(record));
      }
      tiles.push_back(std::move(image));
    }

    std::vector<ByteSpan> nonempty;
    nonempty.reserve(sources.size());
    std::ranges::copy_if(sources, std::back_inserter(nonempty),
                         [](ByteSpan s) { return !s.empty(); });
    if (nonempty.empty()) return tiles;
    const std::vector<Run> runs = merge_runs(std::move(nonempty));
    const std::size_t arena_size =
        runs.back().arena_offset + static_cast<std::size_t>(runs.back().end - runs.back().begin);

    auto buffer = detail::HugePageBuffer::allocate(arena_size);
    if (!buffer) return std::unexpected(arena_failure(arena_size, buffer.error()));
    auto arena = std::make_shared<const detail::HugePageBuffer>(std::move(*buffer));
    for (const Run& run : runs) {
      std::memcpy(arena->data() + run.arena_offset, run.begin,
                  static_cast<std::size_t>(run.end - run.begin));
    }

    auto source = sources.begin();
    for (TileImage& image : tiles) {
      for (Segment& segment : image.segments) {
        const ByteSpan bytes = *source++;
        if (bytes.empty()) continue;
        // The run that starts at or before these bytes is the one that holds them.
        auto run = std::ranges::upper_bound(runs, bytes.data(), std::less<>{}, &Run::begin);
        --run;
        const std::size_t offset =
            run->arena_offset + static_cast<std::size_t>(bytes.data() - run->begin);
        segment.data = SharedBytes(arena, ByteSpan(arena->data() + offset, bytes.size()));
      }
    }
    return tiles;
  });
}

}  // namespace kiv_package

// Tile image assembly: every byte of the image is written once, either by the one copy of a
// segment's data or by the zero-fill of the gap after it.

#include "kiv_package/tile_image.hpp"

#include <algorithm>
#include <cstring>

#include "core/message_text.hpp"
#include "memory/load_base.hpp"

namespace kiv_package {

namespace {

PackageError below_load_base(const TileImage& tile, const Segment& segment, std::uint32_t load_base) {
  return detail::argument("segment at 0x{:x} on tile {} lies below load base 0x{:x}",
                         {segment.address, tile.physical_tile, load_base});
}

// How the segments of a tile lie, found before anything is written.
struct Layout {
  std::uint64_t size = 0;
  // Non-empty segments in package order already ascend without overlapping: the usual case,
  // written straight from the tile without sorting or allocating.
  bool ascending = true;
};

std::expected<Layout, PackageError> survey(const TileImage& tile, std::uint32_t load_base) {
  Layout layout;
  std::uint64_t reached = 0;
  for (const Segment& segment : tile.segments) {
    if (segment.memory_size == 0) continue;
    if (segment.address < load_base) return std::unexpected(below_load_base(tile, segment, load_base));
    const std::uint64_t offset = segment.address - load_base;
    if (offset < reached) layout.ascending = false;
    reached = offset + segment.memory_size;
    layout.size = std::max(layout.size, reached);
  }
  return layout;
}

// A segment's data longer than its memory size only comes from a record built by hand; the
// image holds `memory_size` bytes of it, so the rest is dropped rather than written past.
std::span<const std::byte> placed_data(const Segment& segment) {
  return segment.data.span().first(
      std::min<std::size_t>(segment.data.size(), segment.memory_size));
}

const Segment& segment_of(const Segment& segment) { return segment; }
const Segment& segment_of(const Segment* segment) { return *segment; }

// Writes disjoint segments, given by ascending address, front to back: the data of each, then
// one zero-fill from its end to the next one's data (its own zero tail and the gap together).
template <typename Segments, typename Sink>
void write_ascending(const Segments& segments, std::uint32_t load_base, std::uint64_t size,
                     Sink& sink) {
  std::uint64_t written = 0;
  for (const auto& entry : segments) {
    const Segment& segment = segment_of(entry);
    if (segment.memory_size == 0) continue;
    const std::uint64_t offset = segment.address - load_base;
    const auto data = placed_data(segment);
    sink.zero(offset - written);
    sink.copy(data);
    written = offset + data.size();
  }
  sink.zero(size - written);
}

// Overlapping segments exist only in hand-made tiles: the image is cleared once and every
// segment, data and zero tail, laid over it in package order, so later segments win.
void write_overlapping(const TileImage& tile, std::uint32_t load_base, std::uint64_t size,
                       std::byte* out) {
  std::memset(out, 0, size);
  for (const Segment& segment : tile.segments) {
    if (segment.memory_size == 0) continue;
    std::byte* at = out + (segment.address - load_base);
    const auto data = placed_data(segment);
    if (!data.empty()) std::memcpy(at, data.data(), data.size());
    std::memset(at + data.size(), 0, segment.memory_size - data.size());
  }
}

struct BufferSink {
  std::byte* at;
  void zero(std::uint64_t n) {
    if (n == 0) return;  // an empty caller's buffer may have no address at all
    std::memset(at, 0, n);
    at += n;
  }
  void copy(std::span<const std::byte> bytes) {
    if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
    at += bytes.size();
  }
};

// Appending into reserved capacity writes each byte once; resizing first would zero it all.
struct AppendSink {
  std::vector<std::byte>& out;
  void zero(std::uint64_t n) { out.insert(out.end(), n, std::byte{0}); }
  void copy(std::span<const std::byte> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
};

// Writes the image through `sink` when the segments can be put in ascending order without
// overlapping; returns false, having written nothing, when they overlap.
template <typename Sink>
bool write_disjoint(const TileImage& tile, std::uint32_t load_base, const Layout& layout,
                    Sink& sink) {
  if (layout.ascending) {
    write_ascending(tile.segments, load_base, layout.size, sink);
    return true;
  }
  std::vector<const Segment*> sorted;
  sorted.reserve(tile.segments.size());
  for (const Segment& segment : tile.segments) {
    if (segment.memory_size != 0) sorted.push_back(&segment);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const Segment* a, const Segment* b) { return a->address < b->address; });
  for (std::size_t i = 1; i < sorted.size(); ++i) {
    const Segment& before = *sorted[i - 1];
    if (std::uint64_t{before.address} + before.memory_size > sorted[i]->address) return false;
  }
  write_ascending(sorted, load_base, layout.size, sink);
  return true;
}

}  // namespace

namespace memory {

std::expected<void, PackageError> check_load_base(const TileImage& tile, std::uint32_t load_base) {
  for (const Segment& segment : tile.segments) {
    if (segment.memory_size != 0 && segment.address < load_base) {
      return std::unexpected(below_load_base(tile, segment, load_base));
    }
  }
  return {};
}

}  // namespace memory

std::uint64_t tile_image_size(const TileImage& tile, std::uint32_t load_base) {
  std::uint64_t size = 0;
  for (const Segment& segment : tile.segments) {
    if (segment.memory_size == 0) continue;
    const std::uint64_t end = std::uint64_t{segment.address} + segment.memory_size;
    if (end > load_base) size = std::max(size, end - load_base);
  }
  return size;
}

std::expected<std::vector<std::byte>, PackageError> assemble_tile_image(const TileImage& tile,
                                                                        std::uint32_t load_base) {
  auto layout = survey(tile, load_base);
  if (!layout) return std::unexpected(std::move(layout.error()));
  std::vector<std::byte> image;
  image.reserve(layout->size);
  AppendSink sink{image};
  if (!write_disjoint(tile, load_base, *layout, sink)) {
    image.resize(layout->size);
    write_overlapping(tile, load_base, layout->size, image.data());
  }
  return image;
}

std::expected<std::size_t, PackageError> assemble_tile_image_into(const TileImage& tile,
                                                                  std::uint32_t load_base,
                                                                  std::span<std::byte> out) {
  auto layout = survey(tile, load_base);
  if (!layout) return std::unexpected(std::move(layout.error()));
  if (layout->size > out.size()) {
    return std::unexpected(detail::argument("tile {} image needs {} bytes, buffer holds {}",
                                               {tile.physical_tile, layout->size,
                                                std::uint64_t{out.size()}}));
  }
  BufferSink sink{out.data()};
  if (!write_disjoint(tile, load_base, *layout, sink)) {
    write_overlapping(tile, load_base, layout->size, out.data());
  }
  return static_cast<std::size_t>(layout->size);
}

}  // namespace kiv_package

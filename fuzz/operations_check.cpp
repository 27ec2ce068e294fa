/*
 * Recomputes by brute force what the package operations return and aborts the process at the first
 * disagreement. check_operations runs the checks one after another on the same const Application,
 * so a later check is reached only when the earlier ones held. The reference_* functions scan the
 * package's lists linearly for one tile and address, and check_location compares their answers
 * with one Symbolizer look-up. Only the symbolizer check uses the raw fuzz input, as a source of
 * extra addresses.
 */
#include "operations_check.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <rapidjson/document.h>

#include "kiv_package/binding_size.hpp"
#include "kiv_package/symbolizer.hpp"
#include "kiv_package/tile_image.hpp"
#include "kivpkg/render/dump.hpp"
#include "kivpkg/render/package_diff.hpp"

namespace kiv_fuzz {
namespace {

using namespace kiv_package;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "broken promise: %s\n", what);
  std::abort();
}

// Because broken() never returns, code after a call may rely on the condition: dereferencing an
// optional or expected is fine once its has_value() has been expected.
void expect(bool holds, const char* what) {
  if (!holds) broken(what);
}

// Zero-filling a tile window is the costly part, so only the first few tiles are checked byte
// by byte; every tile is still assembled.
constexpr std::size_t kTilesCheckedWhole = 4;

void check_tile_images(const Application& app) {
  std::size_t checked = 0;
  for (const TileImage& tile : app.tiles) {
    const std::uint64_t size = tile_image_size(tile);
    auto image = assemble_tile_image(tile);
    // A read package keeps every segment in the window, so assembly at the window's base works.
    expect(image.has_value(), "a read package's tile image fails to assemble");
    expect(image->size() == size, "assembled image and tile_image_size disagree");
    // An empty image has no shorter buffer, and size - 1 would wrap to a huge allocation.
    if (size > 0) {
      std::vector<std::byte> short_buffer(size - 1);
      expect(!assemble_tile_image_into(tile, kTileMemoryBase, short_buffer).has_value(),
             "a buffer one byte short is accepted");
    }
    std::vector<bool> covered;
    // The counter rises for every tile, so the tiles at positions 0 to 3 are checked whole. For
    // the rest `covered` stays empty and must not be indexed, which is why the later loops test
    // `whole` as well.
    const bool whole = checked++ < kTilesCheckedWhole;
    if (whole) covered.assign(size, false);
    for (const Segment& segment : tile.segments) {
      if (segment.memory_size == 0) continue;
      // Turns a tile address into an index into the image: 0x4c010 becomes 0x10, and with a
      // memory_size of 0x20 the image must hold at least 0x30 bytes. The bound has to be checked
      // before memcmp reads there.
      const std::uint64_t offset = segment.address - kTileMemoryBase;
      expect(offset + segment.memory_size <= size, "a segment ends past its image");
      // An empty segment may have a null data pointer, which memcmp must not receive even for zero
      // bytes.
      expect(segment.data.empty() || std::memcmp(image->data() + offset, segment.data.data(),
                                                 segment.data.size()) == 0,
             "a segment's bytes are not where it says");
      // Marks memory_size bytes, not just the stored data, so a segment's zero tail counts as
      // covered and is left to the last loop.
      if (whole) std::fill_n(covered.begin() + offset, segment.memory_size, true);
    }
    for (std::uint64_t i = 0; whole && i < size; ++i) {
      const bool in_data = covered[i];
      if (!in_data) expect((*image)[i] == std::byte{0}, "a gap of an image is not zero");
    }
    for (const Segment& segment : tile.segments) {
      if (!whole || segment.memory_size == 0) continue;
      const std::uint64_t offset = segment.address - kTileMemoryBase;
      // With 10 data bytes and a memory_size of 16, bytes 10 to 15 must be zero. This presumes
      // that no other segment's data lands in that tail.
      for (std::uint64_t i = segment.data.size(); i < segment.memory_size; ++i) {
        expect((*image)[offset + i] == std::byte{0}, "the tail of a segment is not zero");
      }
    }
  }
}

void check_binding_sizes(const Application& app) {
  for (const auto* list : {&app.inputs, &app.outputs, &app.weights}) {
    for (const Binding& binding : *list) {
      // 128 bits keep both results exact where a 64-bit sum of file_offset and size would wrap.
      // Slices of 16 bytes at file offset 0 and 8 bytes at 32 give a largest end of 40 but only 24
      // tile bytes; a binding without slices gives 0 for both.
      unsigned __int128 largest = 0;
      unsigned __int128 tile_bytes = 0;
      for (const RegionSlice& slice : binding.slices) {
        largest = std::max(largest, static_cast<unsigned __int128>(slice.file_offset) + slice.size);
        tile_bytes += slice.size;
      }
      auto size = binding_size(binding);
      if (largest > UINT64_MAX) {
        expect(!size.has_value(), "binding_size wraps past 2^64");
      } else {
        expect(size.has_value() && *size == largest, "binding_size is not the largest end");
      }
      // The two functions treat overflow differently: binding_size must return an error, while
      // binding_tile_bytes must stop at UINT64_MAX.
      const std::uint64_t expected_tile =
          tile_bytes > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(tile_bytes);
      expect(binding_tile_bytes(binding) == expected_tile, "binding_tile_bytes is not the sum");
    }
  }
}

// The symbol covering `address` on `tile`, by a scan: the first at the greatest address at or
// below it, reaching up to the next greater symbol address and the end of the first segment of
// the tile holding its address (cut at 0xffffffff). With the bytes it covers.
std::optional<std::pair<std::size_t, std::uint32_t>> reference_symbol(const Application& app, std::uint32_t tile,
                                                                      std::uint32_t address) {
  // Take symbols at 0x4c000 and 0x4c010 and a segment covering 0x4c000 to 0x4c018. Address 0x4c004
  // finds the first symbol, cut by the second to 0x10 bytes; 0x4c014 finds the second, cut by the
  // segment to 8 bytes; 0x4c018 finds none.
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < app.debug_symbols.size(); ++i) {
    const std::uint32_t at = app.debug_symbols[i].address;
    // The strict comparison keeps the earliest entry when several symbols share an address.
    if (at <= address && (!best || at > app.debug_symbols[*best].address)) best = i;
  }
  if (!best) return std::nullopt;
  const std::uint32_t start = app.debug_symbols[*best].address;
  std::optional<std::uint64_t> end;
  for (const TileImage& image : app.tiles) {
    if (image.physical_tile != tile) continue;
    for (const Segment& segment : image.segments) {
      // Added in 64 bits so that a segment reaching the top of the address space does not wrap;
      // the cut keeps the returned size within 32 bits.
      const std::uint64_t segment_end =
          std::min<std::uint64_t>(std::uint64_t{segment.address} + segment.memory_size, 0xFFFFFFFFu);
      // The segment must hold the symbol's start, not the queried address. Testing `!end` lets the
      // first match win.
      if (!end && segment.address <= start && start < segment_end) end = segment_end;
    }
  }
  if (!end) return std::nullopt;
  for (const DebugSymbol& symbol : app.debug_symbols) {
    if (symbol.address > start) end = std::min<std::uint64_t>(*end, symbol.address);
  }
  // Past its end the chosen symbol covers nothing, and there is no falling back to an earlier
  // symbol.
  if (address >= *end) return std::nullopt;
  return std::pair(*best, static_cast<std::uint32_t>(*end - start));
}

std::vector<std::size_t> reference_regions(const Application& app, std::uint32_t tile,
                                           std::uint32_t address) {
  // Collects indices in package order. The range is half-open, so a region of size 0 never
  // matches, and a kAnyTile region is considered for whichever tile is asked.
  std::vector<std::size_t> hits;
  for (std::size_t i = 0; i < app.debug_regions.size(); ++i) {
    const DebugRegion& region = app.debug_regions[i];
    if (region.physical_tile != tile && region.physical_tile != kAnyTile) continue;
    if (region.address <= address &&
        std::uint64_t{address} < std::uint64_t{region.address} + region.size) {
      hits.push_back(i);
    }
  }
  // Smallest region first, with ties in package order: sizes 64, 16, 16 at indices 0, 1, 2 come
  // out as 1, 2, 0. An unstable sort could swap the ties and report a false mismatch.
  std::stable_sort(hits.begin(), hits.end(), [&](std::size_t a, std::size_t b) {
    return app.debug_regions[a].size < app.debug_regions[b].size;
  });
  return hits;
}

void check_location(const Application& app, const Symbolizer& symbolizer, std::uint32_t tile,
                    std::uint32_t address) {
  const Location location = symbolizer.locate(tile, address);
  const auto symbol = reference_symbol(app, tile, address);
  expect(location.symbol.has_value() == symbol.has_value(), "symbol_at finds a wrong symbol");
  if (symbol) {
    const DebugSymbol& want = app.debug_symbols[symbol->first];
    // Compares name and address rather than position, so two entries alike in both cannot be told
    // apart here.
    expect(location.symbol->symbol->name == want.name &&
               location.symbol->symbol->address == want.address &&
               location.symbol->offset == address - want.address && location.symbol->size == symbol->second,
           "symbol_at is not the first symbol at the greatest address at or below, to its end");
  }
  const auto regions = reference_regions(app, tile, address);
  expect(location.regions.size() == regions.size(), "regions_at misses or adds a region");
  for (std::size_t i = 0; i < regions.size(); ++i) {
    expect(*location.regions[i].region == app.debug_regions[regions[i]] &&
               location.regions[i].offset == address - app.debug_regions[regions[i]].address,
           "regions_at is out of order or wrong");
  }
}

void check_symbolizer(const Application& app, std::span<const std::byte> input) {
  const Symbolizer symbolizer(app);
  std::vector<std::uint32_t> addresses = {0, 0xFFFFFFFFu, kTileMemoryBase, kTileMemoryEnd};
  for (const DebugSymbol& symbol : app.debug_symbols) {
    // Probes both sides of each symbol's start. At the extremes the 32-bit arithmetic wraps, which
    // merely yields another address to try.
    addresses.insert(addresses.end(), {symbol.address, symbol.address - 1, symbol.address + 1});
  }
  for (const DebugRegion& region : app.debug_regions) {
    // The first byte, the byte before it, the last byte and the first byte past the region, where
    // an off-by-one in the range test would show.
    addresses.insert(addresses.end(),
                     {region.address, region.address - 1, region.address + region.size - 1,
                      region.address + region.size});
  }
  // Where symbols stop at a segment's end.
  for (const TileImage& image : app.tiles) {
    for (const Segment& segment : image.segments) {
      const std::uint32_t end = segment.address + segment.memory_size;
      addresses.insert(addresses.end(), {segment.address, end - 1, end});
    }
  }
  // A few addresses straight from the input's bytes.
  for (std::size_t at = 0; at + 4 <= input.size() && at < 64; at += 16) {
    std::uint32_t address;
    std::memcpy(&address, input.data() + at, sizeof address);
    addresses.push_back(address);
  }
  std::vector<std::uint32_t> tiles = {0xFFFFFFFFu};
  if (!app.tiles.empty()) tiles.push_back(app.tiles.front().physical_tile);
  for (const DebugRegion& region : app.debug_regions) tiles.push_back(region.physical_tile);
  // Bounded: a package with many regions still checks a bounded number of look-ups per tile.
  tiles.resize(std::min<std::size_t>(tiles.size(), 8));
  // Cutting drops the end of the list, so the order of the insertions above is their priority. The
  // 4 fixed addresses and 3 for each of 84 symbols already make 256, leaving no room for regions,
  // segments or input bytes. Both limits together allow at most 8 * 256 look-ups, each with a
  // linear reference scan.
  addresses.resize(std::min<std::size_t>(addresses.size(), 256));
  for (const std::uint32_t tile : tiles) {
    for (const std::uint32_t address : addresses) check_location(app, symbolizer, tile, address);
  }
}

void check_json_dump(const Application& app, bool with_data) {
  std::ostringstream out;
  // write_json_dump's result converts to true on failure, hence the negation.
  expect(!kivpkg::write_json_dump(app, out, with_data), "the JSON dump failed to write");
  const std::string text = std::move(out).str();
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  expect(!document.HasParseError() && document.IsObject(), "the JSON dump is not a JSON object");
  // HasMember has to come first, since RapidJSON's operator[] asserts on an absent member. Only
  // the number of tiles is compared, not their contents.
  expect(document.HasMember("tiles") && document["tiles"].IsArray() &&
             document["tiles"].Size() == app.tiles.size(),
         "the JSON dump lost tiles");
}

void check_diff(const Application& app) {
  expect(kivpkg::diff_packages(app, app).empty(), "a package differs from itself");
  // Against the empty package every list entry is added; it must not fail either.
  (void)kivpkg::diff_packages(Application{}, app);
}

}  // namespace

void check_operations(const Application& app, std::span<const std::byte> input) {
  check_tile_images(app);
  check_binding_sizes(app);
  check_symbolizer(app, input);
  check_json_dump(app, false);
  check_json_dump(app, true);
  check_diff(app);
}

}  // namespace kiv_fuzz

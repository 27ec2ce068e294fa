// Feeds triage a small package, tile memory dumps of any size at any base and a profile, all made
// from the fuzz input, and checks its answer against the rules read plainly: the diagnostic words
// only when all 8 bytes lie in the dump, every tile in exactly one group, output counts within
// their slices. Each dump is a heap block of exactly its size, so a read past it is caught. Then
// the text and the JSON written from the answer.
//
// Input: byte 0 the number of tiles (0 to 7); per tile its diagnostic address (2 bytes, as an
// offset from 0x4c000, 0 meaning none) and a segment (offset, size, data bytes); 0 to 3 symbols
// and regions at input addresses (overlapping as they come); 0 to 3 outputs of a slice on a tile
// each; a profile mode; the fill byte; then per tile a dump: its base (from the input), its
// length, and its bytes.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <vector>

#include "kiv_package/profile_report.hpp"
#include "kiv_package/triage.hpp"
#include "kivpkg/render/triage_text.hpp"

namespace {

using namespace kiv_package;

struct Input {
  std::span<const std::uint8_t> bytes;
  std::uint8_t next() {
    if (bytes.empty()) return 0;
    const std::uint8_t b = bytes.front();
    bytes = bytes.subspan(1);
    return b;
  }
  std::uint32_t next16() { return next() | std::uint32_t{next()} << 8; }
  std::uint32_t next32() { return next16() | next16() << 16; }
};

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "triage: %s\n", what);
  std::abort();
}

std::uint32_t le32(const std::byte* at) {
  std::uint32_t value = 0;
  for (int b = 3; b >= 0; --b) value = value << 8 | std::to_integer<std::uint32_t>(at[b]);
  return value;
}

// A dump the size the input says, alone in its heap block.
struct Dump {
  std::uint32_t base = kTileMemoryBase;
  std::unique_ptr<std::byte[]> bytes;
  std::size_t size = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in{{data, size}};
  Application app;
  const unsigned tiles = in.next() % 8;
  for (unsigned t = 0; t < tiles; ++t) {
    TileImage& tile = app.tiles.emplace_back();
    tile.physical_tile = t;
    const std::uint32_t diagnostics = in.next16();
    // Now and then anywhere, tile memory or not: the package's words are read by no rule.
    tile.diagnostic_address = diagnostics == 0 ? 0 : diagnostics >= 0xFFF0 ? in.next32() : kTileMemoryBase + diagnostics;
    // A segment inside tile memory, as validation keeps every segment of a package.
    const std::uint32_t offset = in.next16() * 4, memory_size = in.next16();
    std::vector<std::byte> bytes(std::min<std::uint32_t>(in.next() % 32, memory_size));
    for (std::byte& b : bytes) b = static_cast<std::byte>(in.next());
    tile.segments.push_back({kTileMemoryBase + offset, memory_size, SharedBytes(std::move(bytes)), 0});
  }
  for (unsigned s = in.next() % 4; s > 0; --s) {
    app.debug_symbols.push_back({"s" + std::to_string(s), kTileMemoryBase + in.next16()});
  }
  for (unsigned r = in.next() % 4; r > 0; --r) {
    const std::uint8_t tile = in.next();
    app.debug_regions.push_back({tile == 0xFF ? kAnyTile : tile % 8u, kTileMemoryBase + in.next16(), in.next16(),
                                 "r" + std::to_string(r)});
  }
  for (unsigned o = in.next() % 4; o > 0; --o) {
    Binding& output = app.outputs.emplace_back();
    output.name = "o" + std::to_string(o);
    output.dtype = "u8";
    for (unsigned k = in.next() % 3; k > 0; --k) {
      output.slices.push_back({in.next() % 9u, kTileMemoryBase + in.next16(), 0, in.next16()});
    }
  }
  // Profile: none, or plans on some tiles with a run built from the input.
  const std::uint8_t mode = in.next();
  std::optional<ProfileReport> run;
  if (mode % 2 == 1) {
    std::vector<std::byte> buffer;
    for (unsigned t = 0; t < tiles; ++t) {
      if ((mode >> 1 >> t) % 2 == 0) continue;
      TileProfilePlan& plan = app.profile_tiles.emplace_back();
      plan.physical_tile = t;
      const unsigned steps = in.next() % 4;
      std::uint64_t cycle = 100;
      bool stopped = false;
      for (unsigned s = 0; s <= steps; ++s) {
        if (s < steps) plan.steps.push_back({.local_index = s, .operation = "op" + std::to_string(s)});
        const std::uint8_t b = in.next();
        stopped = stopped || b == 0xFF;
        cycle += b;
        const std::uint64_t value = stopped ? kProfileCounterUnset : cycle;
        for (int k = 0; k < 8; ++k) buffer.push_back(static_cast<std::byte>(value >> (8 * k)));
      }
    }
    auto report = profile_report(app, buffer, Clock::hertz(1e9));
    if (!report) fail("a run built to the rules refused");
    run = std::move(*report);
  }
  const std::uint8_t fill_byte = in.next();
  const std::optional<std::uint8_t> fill = fill_byte % 3 == 0 ? std::optional(fill_byte) : std::nullopt;

  std::vector<Dump> dumps(tiles + 1);  // one past the package's tiles: memory it lacks
  std::vector<std::uint32_t> given;
  for (unsigned t = 0; t <= tiles; ++t) {
    const std::uint8_t how = in.next();
    if (how % 4 == 0) continue;  // missing
    Dump& dump = dumps[t];
    dump.base = how % 4 == 1 ? kTileMemoryBase : how % 4 == 2 ? kTileMemoryBase + in.next16() : in.next32();
    dump.size = in.next16();
    dump.bytes = std::make_unique<std::byte[]>(dump.size);
    for (std::size_t i = 0; i < dump.size; ++i) dump.bytes[i] = static_cast<std::byte>(in.next());
    given.push_back(t);
  }
  std::vector<unsigned> asked(tiles + 1, 0);
  const TileMemory memory = [&](std::uint32_t tile) -> std::optional<TileBytes> {
    if (tile > tiles) fail("asked for a tile past the dumps");
    ++asked[tile];
    if (!dumps[tile].bytes) return std::nullopt;
    return TileBytes{dumps[tile].base, {dumps[tile].bytes.get(), dumps[tile].size}};
  };

  const auto result = triage(app, memory, run ? &*run : nullptr, {.fill = fill, .memory_tiles = given});
  if (!result) {
    if (result.error().kind() != PackageError::Kind::Argument) fail("an error other than Argument");
    return 0;
  }
  if (result->tiles.size() != tiles) fail("not one record per tile");
  for (unsigned t = 0; t < tiles; ++t) {
    if (asked[t] != 1) fail("a tile's memory not asked for exactly once");
    const TriageTile& tile = result->tiles[t];
    const Dump& dump = dumps[t];
    const std::uint64_t address = app.tiles[t].diagnostic_address;
    const bool inside = address >= kTileMemoryBase && address + 8 <= kTileMemoryEnd;
    const bool holds =
        dump.bytes && address != 0 && inside && address >= dump.base && address - dump.base + 8 <= dump.size;
    if (tile.state.has_value() != holds) fail("diagnostics read where the dump does not hold them, or the other way");
    if (holds) {
      const std::byte* words = dump.bytes.get() + (address - dump.base);
      if (*tile.state != static_cast<TileState>(le32(words)) || *tile.pc != le32(words + 4)) fail("diagnostic words misread");
    }
    const DumpStatus expected = !dump.bytes                ? DumpStatus::Missing
                                : address == 0 || holds    ? DumpStatus::Present
                                : !inside                  ? DumpStatus::OutsideMemory
                                : address < dump.base      ? DumpStatus::BelowBase
                                                           : DumpStatus::Short;
    if (tile.dump != expected) fail("wrong dump status");
    for (const OutputCheck& check : tile.outputs) {
      if (check.bytes_changed > check.size) fail("more bytes changed than the slice holds");
      if (check.status == OutputStatus::Unread && check.bytes_changed != 0) fail("an unread slice with changes");
    }
  }
  std::set<std::uint32_t> grouped;
  for (const TriageGroup& group : result->groups) {
    for (const std::uint32_t tile : group.tiles) {
      if (!grouped.insert(tile).second) fail("a tile in two groups");
    }
  }
  if (grouped.size() != tiles) fail("a tile in no group");
  // Words that name no state doubt the dumps when they are most of those read; then their tiles,
  // and only they, are one group.
  const auto named = [](TileState state) { return static_cast<std::uint32_t>(state) <= 3; };
  const auto diagnosed = std::ranges::count_if(result->tiles, [](const TriageTile& t) { return t.state.has_value(); });
  std::vector<std::uint32_t> unknown;
  for (const TriageTile& tile : result->tiles) {
    if (tile.state && !named(*tile.state)) unknown.push_back(tile.physical_tile);
  }
  const bool doubted = unknown.size() * 2 > static_cast<std::size_t>(diagnosed);
  if (result->warnings.size() != (doubted ? 1u : 0u)) fail("dumps doubted wrongly");
  const auto unknown_groups = std::ranges::count_if(result->groups, &TriageGroup::unknown_states);
  if (unknown_groups != (doubted ? 1 : 0)) fail("not one group of unknown states exactly when doubted");
  for (const TriageGroup& group : result->groups) {
    if (group.unknown_states && group.tiles != unknown) fail("the group of unknown states is not those tiles");
  }
  for (std::size_t g = 1; g < result->groups.size(); ++g) {
    if (result->groups[g].tiles.size() > result->groups[g - 1].tiles.size()) fail("groups out of order");
  }
  const bool all = std::ranges::all_of(result->tiles, [](const TriageTile& t) { return t.state == TileState::Finished; }) &&
                   (!run || std::ranges::all_of(run->tiles, [](const TileProfile& t) { return t.finished; }));
  if (result->all_finished != all) fail("wrong verdict");
  if (dumps[tiles].bytes && result->foreign_tiles != std::vector<std::uint32_t>{tiles}) fail("foreign dump not noted");

  std::ostringstream text;
  {
    kivpkg::OutputBuffer out(text);
    kivpkg::write_triage_text(app, *result, true, out);
    kivpkg::write_triage_json(*result, out);
  }
  return 0;
}

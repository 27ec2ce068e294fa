#pragma once

// Turning a tile's program counter or data address into debug symbols and regions.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "kiv_package/application.hpp"
#include "kiv_package/export.hpp"
#include "kiv_package/tables.hpp"
#include "kiv_package/tiles.hpp"

namespace kiv_package {

// The symbol an address falls in on one tile (see Symbolizer for what a symbol covers).
struct SymbolHit {
  const DebugSymbol* symbol = nullptr;  // owned by the Symbolizer that answered
  std::uint32_t offset = 0;             // address - symbol->address
  std::uint32_t size = 0;               // bytes the symbol covers on that tile, from its address; offset < size
  friend bool operator==(const SymbolHit&, const SymbolHit&) = default;
};

// A SymbolHit held by value, for a result that outlives the Symbolizer that answered (a
// triage): the symbol's name instead of a pointer to it.
struct NamedSymbolHit {
  std::string name;
  std::uint32_t offset = 0;  // address - the symbol's address
  friend bool operator==(const NamedSymbolHit&, const NamedSymbolHit&) = default;
};

// A debug region that contains an address.
struct RegionHit {
  const DebugRegion* region = nullptr;  // owned by the Symbolizer that answered
  std::uint32_t offset = 0;             // address - region->address
  friend bool operator==(const RegionHit&, const RegionHit&) = default;
};

struct Location {
  std::optional<SymbolHit> symbol;
  std::vector<RegionHit> regions;  // innermost first
  friend bool operator==(const Location&, const Location&) = default;
};

// Built once from a package's debug tables and segments, then asked many times (a profile trace
// carries millions of program counters); each look-up is O(log n).
//
// What a symbol covers on a tile: from its address up to the next symbol's address (the next
// greater one: symbols at one address are one symbol, the first in package order), and never
// past the end of the segment of that tile that holds its address. Where segments overlap (a
// package that does not validate), that is the first segment in package order holding the
// address. A symbol whose address lies in no segment of the tile covers nothing there, so an
// address in no segment, or past its symbol's end, has no symbol. Segment ends are 32-bit: one
// that runs past the top is cut at 0xffffffff, which no symbol covers.
//
// Owning: it copies the debug symbols and regions it needs, so it stays valid however long the
// `Application` it was built from lives. Hits point into the Symbolizer and stay valid while it
// does; moving it keeps them valid.
class KIV_PACKAGE_API Symbolizer {
 public:
  Symbolizer() = default;
  explicit Symbolizer(const Application& app);
  // From hand-made tables; of `tiles` only each image's tile number and its segments' addresses
  // and memory sizes are read (tile images of one number count as one, in order).
  Symbolizer(std::vector<DebugSymbol> symbols, std::vector<DebugRegion> regions,
             std::span<const TileImage> tiles);

  // The symbol covering `address` on `physical_tile`: the one with the greatest address at or
  // below it, if it reaches that far there; nothing otherwise. Symbols carry no tile, segments
  // do: on a tile without segments (kAnyTile among them) no symbol covers anything.
  [[nodiscard]] std::optional<SymbolHit> symbol_at(std::uint32_t physical_tile, std::uint32_t address) const;

  // Every region of `physical_tile`, or of every tile (physical_tile kAnyTile), with
  // region.address <= address < region.address + region.size: innermost (smallest size) first,
  // ties in package order. Allocates nothing when no region contains the address.
  [[nodiscard]] std::vector<RegionHit> regions_at(std::uint32_t physical_tile, std::uint32_t address) const;

  [[nodiscard]] Location locate(std::uint32_t physical_tile, std::uint32_t address) const;

  const std::vector<DebugSymbol>& symbols() const;
  const std::vector<DebugRegion>& regions() const;

 private:
  // Filled by the implementation; see src/symbols/symbolizer.cpp.
  struct Index;
  std::vector<DebugSymbol> symbols_;
  std::vector<DebugRegion> regions_;
  std::shared_ptr<const Index> index_;
};

}  // namespace kiv_package

// Symbolization: the symbol covering an address on a tile (up to the next symbol and the end of
// the segment holding it), the regions containing it innermost first, checked on a read
// package, against plain scans of random symbols, segments and regions, and for lifetime and
// allocation.

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_package/symbolizer.hpp"
#include "support/built_package.hpp"

// Counts every allocation of this test program, to show which look-ups allocate nothing. The
// whole family is replaced so every delete meets the allocator of its new.
namespace {
// Routes the replaced global new and delete through malloc and free with one shared counter, then
// tests Symbolizer look-ups. The fixed cases share one small package, and the describe overloads
// flatten hits into strings, so an expected result is one readable line. The random cases rebuild
// the answer with a plain scan over the symbolizer's own tables, so hits can be compared directly.
// The counter only ever grows, so the allocation test compares readings taken just before and just
// after a look-up.
std::atomic<std::size_t> allocations{0};
// The count goes up before malloc runs, so a failed attempt counts too. Relaxed order is enough
// because no other data is published through the counter. A size of zero asks for one byte, since
// malloc(0) may return null and the throwing forms would take that for exhaustion.
void* counted(std::size_t size) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}
// The ordinary new forms may not return null, so a failed malloc becomes bad_alloc here, while the
// nothrow forms call counted directly and pass the null on.
void* counted_or_throw(std::size_t size) {
  if (void* p = counted(size)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t size) { return counted_or_throw(size); }
void* operator new[](std::size_t size) { return counted_or_throw(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted(size); }
// Frees are not counted: the test asks whether a look-up allocated, not whether memory balances.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace kiv_package::testing {
namespace {

// As a region's tile this marks a region shared by the tiles; as a queried tile it matches just
// those shared regions.
constexpr std::uint32_t kAnyTile = 0xFFFFFFFF;

// Symbols out of address order, two of them at one address; tile 0 holds main and helper in one
// segment, which ends before loop, and loop in another; tile 1 holds all three in one segment.
// Regions nested on tile 0, one on tile 1, two of every tile, with size ties inside one tile and
// across the shared group.
Application debug_package() {
  return read_built([](wire::Application::Builder root) {
    auto tiles = root.initTiles(2);
    tiles[0].setPhysicalTile(0);
    auto segments = tiles[0].initSegments(2);
    segments[0].setAddress(0x4c000);
    segments[0].setMemorySize(0xc0);
    segments[1].setAddress(0x4c100);
    segments[1].setMemorySize(0x200);
    tiles[1].setPhysicalTile(1);
    auto one = tiles[1].initSegments(1);
    one[0].setAddress(0x4c000);
    one[0].setMemorySize(0x1000);
    const std::pair<const char*, std::uint32_t> symbols[] = {
        {"main", 0x4c000}, {"loop", 0x4c100}, {"helper", 0x4c080}, {"main_alias", 0x4c000}};
    auto s = root.initDebugSymbols(std::size(symbols));
    for (unsigned i = 0; i < std::size(symbols); ++i) {
      s[i].setName(symbols[i].first);
      s[i].setAddress(symbols[i].second);
    }
    const DebugRegion regions[] = {
        {kAnyTile, 0x4c000, 0x2000, "mailbox"}, {kAnyTile, 0x4c000, 0x1000, "shared_text"},
        {0, 0x4c000, 0x1000, "text"},           {0, 0x4c100, 0x100, "func"},
        {0, 0x4c180, 0x10, "block"},            {1, 0x4c000, 0x1000, "text1"},
        {0, 0x4c100, 0x100, "func_again"},
    };
    auto r = root.initDebugRegions(std::size(regions));
    for (unsigned i = 0; i < std::size(regions); ++i) {
      r[i].setPhysicalTile(regions[i].physical_tile);
      r[i].setAddress(regions[i].address);
      r[i].setSize(regions[i].size);
      r[i].setName(regions[i].name);
    }
  });
}

// "name+0xoffset/0xsize", or "-" for no symbol.
std::string describe(const std::optional<SymbolHit>& hit) {
  if (!hit) return "-";
  char numbers[32];
  std::snprintf(numbers, sizeof numbers, "+0x%x/0x%x", hit->offset, hit->size);
  return hit->symbol->name + numbers;
}

// "name+0xoffset ..." innermost first.
std::string describe(const std::vector<RegionHit>& hits) {
  std::string out;
  for (const RegionHit& hit : hits) {
    char offset[16];
    std::snprintf(offset, sizeof offset, "%x", hit.offset);
    // The space goes in front of later hits only, so a look-up without hits renders as an empty
    // string.
    out += (out.empty() ? "" : " ") + hit.region->name + "+0x" + offset;
  }
  return out;
}

TEST(Symbolizer, SymbolsEndAtTheNextSymbolAndAtTheirSegmentsEnd) {
  const Symbolizer symbolizer(debug_package());
  const struct {
    std::uint32_t tile;
    std::uint32_t address;
    const char* expected;
  } cases[] = {
      {0, 0, "-"},
      {0, 0x4bfff, "-"},
      {0, 0x4c000, "main+0x0/0x80"},  // main_alias shares the address; main comes first
      {0, 0x4c07f, "main+0x7f/0x80"},
      {0, 0x4c080, "helper+0x0/0x40"},  // up to the end of the segment, not to loop
      {0, 0x4c0bf, "helper+0x3f/0x40"},
      {0, 0x4c0c0, "-"},  // in no segment
      {0, 0x4c0ff, "-"},
      {0, 0x4c100, "loop+0x0/0x200"},
      {0, 0x4c2ff, "loop+0x1ff/0x200"},
      {0, 0x4c300, "-"},
      {0, 0xFFFFFFFF, "-"},
      {1, 0x4c080, "helper+0x0/0x80"},  // tile 1's segment runs on to loop
      {1, 0x4c0ff, "helper+0x7f/0x80"},
      {1, 0x4cfff, "loop+0xeff/0xf00"},
      {1, 0x4d000, "-"},
      {2, 0x4c000, "-"},  // a tile without segments
      {kAnyTile, 0x4c000, "-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(symbolizer.symbol_at(c.tile, c.address)), c.expected)
        << "tile " << c.tile << " address 0x" << std::hex << c.address;
  }
  EXPECT_EQ(describe(Symbolizer().symbol_at(0, 0x4c000)), "-");
  const TileImage seven{.physical_tile = 7, .segments = {{.address = 0, .memory_size = 16}}};
  EXPECT_EQ(describe(Symbolizer({{"only", 7}}, {}, {&seven, 1}).symbol_at(7, 7)), "only+0x0/0x9");
  EXPECT_EQ(describe(Symbolizer({{"only", 7}}, {}, {}).symbol_at(7, 7)), "-");
}

// Overlapping segments (a package that does not validate), two images of one tile, a segment
// running past the top and an empty one: a symbol ends where the first segment in package
// order holding its address ends. A tile number far above the others has the tiles searched
// rather than looked up in a table.
TEST(Symbolizer, OverlappingSegmentsTheFirstInPackageOrderHoldingTheSymbolDecides) {
  const std::vector<TileImage> tiles = {
      {.physical_tile = 5, .segments = {{.address = 0x100, .memory_size = 0x100}, {.address = 0x80, .memory_size = 0x400}}},
      {.physical_tile = 6, .segments = {{.address = 0xFFFFFF00, .memory_size = 0x1000}}},
      {.physical_tile = 5, .segments = {{.address = 0x180, .memory_size = 0x1000}, {.address = 0x2000, .memory_size = 0}}},
      {.physical_tile = 0x80000000, .segments = {{.address = 0x90, .memory_size = 0x10}}},
  };
  const Symbolizer symbolizer({{"t", 0x90}, {"s", 0x180}, {"e", 0x2000}, {"high", 0xFFFFFF10}}, {}, tiles);
  const std::pair<std::uint32_t, const char*> on_five[] = {
      {0x90, "t+0x0/0xf0"},  // only the second segment holds it; it ends at s
      {0x17f, "t+0xef/0xf0"},
      {0x180, "s+0x0/0x80"},  // the first segment holds s and ends at 0x200
      {0x1ff, "s+0x7f/0x80"},
      {0x200, "-"},  // still inside the other two, but past s's end
      {0x1100, "-"},
      {0x2000, "-"},  // an empty segment holds nothing
  };
  for (const auto& [address, expected] : on_five) {
    EXPECT_EQ(describe(symbolizer.symbol_at(5, address)), expected) << std::hex << address;
  }
  EXPECT_EQ(describe(symbolizer.symbol_at(6, 0xFFFFFFFE)), "high+0xee/0xef");
  EXPECT_EQ(describe(symbolizer.symbol_at(6, 0xFFFFFFFF)), "-");  // segments are cut below the top
  EXPECT_EQ(describe(symbolizer.symbol_at(0x80000000, 0x95)), "t+0x5/0x10");
  EXPECT_EQ(describe(symbolizer.symbol_at(0x7FFFFFFF, 0x95)), "-");
  EXPECT_EQ(describe(symbolizer.symbol_at(4, 0x95)), "-");
}

TEST(Symbolizer, RegionsInnermostFirstTiesInPackageOrder) {
  const Symbolizer symbolizer(debug_package());
  const struct {
    std::uint32_t tile;
    std::uint32_t address;
    const char* expected;
  } cases[] = {
      {0, 0x4c184,
       "block+0x4 func+0x84 func_again+0x84 shared_text+0x184 text+0x184 mailbox+0x184"},
      {0, 0x4c180, "block+0x0 func+0x80 func_again+0x80 shared_text+0x180 text+0x180 mailbox+0x180"},
      {0, 0x4c190, "func+0x90 func_again+0x90 shared_text+0x190 text+0x190 mailbox+0x190"},
      {0, 0x4c200, "shared_text+0x200 text+0x200 mailbox+0x200"},  // func ends here
      {0, 0x4cfff, "shared_text+0xfff text+0xfff mailbox+0xfff"},
      {0, 0x4d000, "mailbox+0x1000"},
      {0, 0x4e000, ""},
      {0, 0x4bfff, ""},
      {1, 0x4c184, "shared_text+0x184 text1+0x184 mailbox+0x184"},
      {2, 0x4c184, "shared_text+0x184 mailbox+0x184"},  // shared regions apply to any tile
      {kAnyTile, 0x4c184, "shared_text+0x184 mailbox+0x184"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tile " << c.tile << " address 0x" << std::hex << c.address);
    EXPECT_EQ(describe(symbolizer.regions_at(c.tile, c.address)), c.expected);
    const Location location = symbolizer.locate(c.tile, c.address);
    EXPECT_EQ(location.symbol, symbolizer.symbol_at(c.tile, c.address));
    EXPECT_EQ(location.regions, symbolizer.regions_at(c.tile, c.address));
  }
}

// Overlapping, nested and duplicate regions on a few tiles, and hand-made edges (empty regions,
// regions running past the top of the address space), against a scan of every region: once
// dense (hundreds of hits per look-up) and once sparse (a few).
TEST(Symbolizer, RegionsAgreeWithAScanOfEveryRegion) {
  for (const auto [count, max_size] : {std::pair{3000u, 0x100u}, std::pair{300u, 0x40u}}) {
    SCOPED_TRACE(count);
    std::mt19937 random(20261214 + count);
    const auto uniform = [&](std::uint32_t lo, std::uint32_t hi) {
      return std::uniform_int_distribution<std::uint32_t>(lo, hi)(random);
    };
    std::vector<DebugRegion> regions;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t tile = uniform(0, 4) == 4 ? kAnyTile : uniform(0, 3);
      const std::uint32_t address = uniform(0, 0x4000);
      const std::uint32_t size =
          uniform(0, 9) == 0 ? uniform(max_size, 16 * max_size) : uniform(1, max_size);
      regions.push_back({tile, address, size, "r" + std::to_string(i)});
      if (uniform(0, 19) == 0) regions.push_back(regions.back());  // an exact duplicate
    }
    regions.push_back({0, 0x100, 0, "empty"});
    regions.push_back({0, 0xFFFFFFF0, 0x20, "past the top"});
    regions.push_back({kAnyTile, 0xFFFFFFFF, 1, "last byte"});
    const Symbolizer symbolizer({}, regions, {});

    const auto scan = [&](std::uint32_t tile, std::uint32_t address) {
      std::vector<RegionHit> hits;
      for (const DebugRegion& r : symbolizer.regions()) {
        if ((r.physical_tile == tile || r.physical_tile == kAnyTile) && r.address <= address &&
            address < std::uint64_t{r.address} + r.size) {
          hits.push_back({&r, address - r.address});
        }
      }
      std::stable_sort(hits.begin(), hits.end(), [](const RegionHit& a, const RegionHit& b) {
        return a.region->size < b.region->size;
      });
      return hits;
    };
    std::vector<std::pair<std::uint32_t, std::uint32_t>> queries = {
        {0, 0xFFFFFFFF}, {0, 0xFFFFFFF0}, {0, 0}, {0, 0x100}, {kAnyTile, 0x200}, {7, 0x300}};
    for (int i = 0; i < 5000; ++i) queries.emplace_back(uniform(0, 5), uniform(0, 0x4200));
    for (const auto& [tile, address] : queries) {
      ASSERT_EQ(symbolizer.regions_at(tile, address), scan(tile, address))
          << "tile " << tile << " address 0x" << std::hex << address;
    }
    EXPECT_EQ(describe(symbolizer.regions_at(0, 0xFFFFFFFF)), "last byte+0x0 past the top+0xf");
    EXPECT_EQ(describe(symbolizer.regions_at(0, 0)).find("past the top"), std::string::npos);
  }
}

// Clustered and spread addresses, duplicates, the extremes of the address space: buckets full
// and empty; segments apart, touching and overlapping on a few tiles: against a scan of every
// symbol and segment.
TEST(Symbolizer, SymbolsAgreeWithAScanOfEverySymbolAndSegment) {
  std::mt19937 random(7);
  const auto uniform = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(random);
  };
  for (const std::uint32_t top : {0x100u, 0x100000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(top);
    std::vector<DebugSymbol> symbols;
    for (int i = 0; i < 2000; ++i) {
      // Half in a narrow cluster, so some buckets hold many symbols and others none.
      const std::uint32_t address = uniform(0, 1) ? uniform(0x40, 0x60) : uniform(0x40, top);
      symbols.push_back({"s" + std::to_string(i), address});
    }
    symbols.push_back({"top", top});
    std::vector<TileImage> tiles(4);
    for (std::uint32_t t = 0; t < tiles.size(); ++t) {
      tiles[t].physical_tile = t % 3;  // tile 0 twice
      for (int i = 0; i < 40; ++i) {
        const std::uint32_t address = uniform(0, top);
        tiles[t].segments.push_back({.address = address, .memory_size = uniform(0, std::max(top / 20, 1u))});
      }
    }
    const Symbolizer symbolizer(symbols, {}, tiles);
    const auto scan = [&](std::uint32_t tile, std::uint32_t address) -> std::optional<SymbolHit> {
      const DebugSymbol* best = nullptr;
      for (const DebugSymbol& s : symbolizer.symbols()) {
        if (s.address <= address && (!best || s.address > best->address)) best = &s;
      }
      if (!best) return std::nullopt;
      std::optional<std::uint64_t> end;
      for (const TileImage& image : tiles) {
        for (const Segment& g : image.segments) {
          const std::uint64_t g_end = std::min<std::uint64_t>(std::uint64_t{g.address} + g.memory_size, 0xFFFFFFFF);
          if (!end && image.physical_tile == tile && g.address <= best->address && best->address < g_end) end = g_end;
        }
      }
      if (!end) return std::nullopt;
      for (const DebugSymbol& s : symbolizer.symbols()) {
        if (s.address > best->address) end = std::min<std::uint64_t>(*end, s.address);
      }
      if (address >= *end) return std::nullopt;
      return SymbolHit{best, address - best->address, static_cast<std::uint32_t>(*end - best->address)};
    };
    std::vector<std::uint32_t> queries = {0, 0x3f, 0x40, 0x41, 0x60, top - 1, top, 0xFFFFFFFF};
    for (int i = 0; i < 3000; ++i) queries.push_back(uniform(0, top));
    for (const DebugSymbol& s : symbols) queries.push_back(s.address);
    for (const TileImage& image : tiles) {
      for (const Segment& g : image.segments) queries.insert(queries.end(), {g.address, g.address + g.memory_size - 1, g.address + g.memory_size});
    }
    std::size_t found = 0;
    for (const std::uint32_t tile : {0u, 1u, 2u, 3u}) {
      for (std::uint32_t address : queries) {
        const auto want = scan(tile, address);
        found += want.has_value();
        ASSERT_EQ(symbolizer.symbol_at(tile, address), want) << "tile " << tile << " address 0x" << std::hex << address;
      }
    }
    EXPECT_GT(found, queries.size() / 4);  // the scan is not one of nothing but misses
  }
}

TEST(Symbolizer, OwnsItsTablesAndKeepsHitsAcrossMoves) {
  std::optional<Symbolizer> kept;
  {
    const Application app = debug_package();
    kept.emplace(app);
  }
  const Location before = kept->locate(0, 0x4c184);
  ASSERT_TRUE(before.symbol);
  EXPECT_EQ(describe(before.symbol), "loop+0x84/0x200");
  const Symbolizer moved = std::move(*kept);
  kept.reset();
  const Location after = moved.locate(0, 0x4c184);
  EXPECT_EQ(after, before);  // the same pointers, still valid
  EXPECT_EQ(before.symbol->symbol->name, "loop");
  EXPECT_EQ(before.regions.front().region->name, "block");

  const Symbolizer copy = moved;
  EXPECT_EQ(describe(copy.regions_at(0, 0x4c184)), describe(after.regions));
  EXPECT_NE(copy.regions_at(0, 0x4c184).front().region, after.regions.front().region);
}

TEST(Symbolizer, LookUpsThatFindNoRegionAllocateNothing) {
  const Symbolizer symbolizer(debug_package());
  // These miss regions, not necessarily symbols: at 0x4e000 locate still finds loop, and that must
  // not allocate either.
  const std::pair<std::uint32_t, std::uint32_t> misses[] = {
      {0, 0x4e000}, {0, 0x4bfff}, {1, 0x4d000 + 0x1000}, {5, 0x10}, {kAnyTile, 0x4e000}};
  for (const auto& [tile, address] : misses) {
    const std::size_t before = allocations.load();
    const Location location = symbolizer.locate(tile, address);
    const std::vector<RegionHit> regions = symbolizer.regions_at(tile, address);
    EXPECT_EQ(allocations.load(), before) << "tile " << tile << " address 0x" << std::hex << address;
    EXPECT_TRUE(location.regions.empty());
    EXPECT_TRUE(regions.empty());
  }
  // This reading also spans the construction of an empty Symbolizer, which must allocate nothing
  // itself.
  const std::size_t before = allocations.load();
  EXPECT_EQ(Symbolizer().regions_at(0, 0).size(), 0u);
  EXPECT_EQ(allocations.load(), before);
}

}  // namespace
}  // namespace kiv_package::testing

// Where tile memory goes: the attribution checked byte by byte against a count made here from the
// wire data alone, on hand-made and random packages (valid or not), then the grouping and the
// comparison of two packages.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <capnp/message.h>
#include <gtest/gtest.h>

#include "kiv_package/input.hpp"
#include "kiv_package/size.hpp"
#include "kiv_package/unvalidated_read.hpp"
#include "support/fixtures.hpp"

namespace kiv_package {
namespace {

namespace wire = application_capnp;
using testing::minimal_package;
using testing::set_region;
using testing::set_segment;
using testing::set_slice;
using testing::set_symbol;

constexpr std::uint32_t kBase = 0x4c000;
constexpr std::uint32_t kEnd = 0xe8000;
// Must stay kEnd - kBase: 0xe8000 - 0x4c000 = 0x9c000. count_by_painting indexes arrays of this
// size by x - kBase.
constexpr std::uint64_t kWindow = 0x9c000;

using Key = std::tuple<std::string, std::string, std::string, std::string, std::string, std::string>;
// memory counts the bytes of tile memory a leaf holds, file those of them whose contents are
// stored in the package. Only segment leaves ever get file bytes in the counts made here.
struct Measures {
  std::uint64_t memory = 0;
  std::uint64_t file = 0;
  friend bool operator==(const Measures&, const Measures&) = default;
};
// overlapping counts a byte once however many items cover it: three items over one byte add 1, not
// 2.
struct Count {
  std::map<Key, Measures> leaves;  // by tile, kind, name, region, symbol, segment
  std::uint64_t overlapping = 0;
};

// The range is half open, and its ends are 64 bits wide so that a slice reaching past 2^32 keeps
// its true end.
struct Slice {
  std::uint32_t tile;
  std::uint64_t begin, end;
  std::string kind, name;
};

// Every slice of the message in the rule's order: inputs, outputs, weights.
std::vector<Slice> slices_of(wire::Application::Reader root) {
  std::vector<Slice> slices;
  // The order of this list is the rank of the slices: where several cover a byte, both counts give
  // it to the earliest one in the returned vector.
  const std::pair<capnp::List<wire::Binding>::Reader, const char*> lists[] = {
      {root.getInputs(), "input"}, {root.getOutputs(), "output"}, {root.getWeights(), "weight"}};
  for (const auto& [list, kind] : lists) {
    for (auto binding : list) {
      for (auto s : binding.getSlices()) {
        // Widened before the addition: 0xfffffff0 + 0x100 gives 0x1000000f0, where 32 bits would
        // wrap to 0xf0.
        slices.push_back({s.getTile(), s.getTileAddress(), std::uint64_t{s.getTileAddress()} + s.getSize(), kind,
                          binding.getName()});
      }
    }
  }
  return slices;
}

// The rule applied to every byte of every window, one byte at a time, reading only the message.
Count count_by_hand(wire::Application::Reader root) {
  // Each tile image is walked over the whole window, then the slices on tiles without an image are
  // counted apart. A physical tile listed twice is walked twice and adds to the same leaves. The
  // cost is the window's bytes times the items, so this suits small packages only;
  // count_by_painting serves the large ones.
  Count count;
  const std::vector<Slice> slices = slices_of(root);
  std::set<std::uint32_t> imaged;
  for (auto tile : root.getTiles()) imaged.insert(tile.getPhysicalTile());
  for (auto tile : root.getTiles()) {
    const std::uint32_t t = tile.getPhysicalTile();
    const std::string tile_name = std::to_string(t);
    for (std::uint64_t x = kBase; x < kEnd; ++x) {
      int covering = 0;
      const Slice* slice = nullptr;
      for (const Slice& s : slices) {
        if (s.tile == t && s.begin <= x && x < s.end) {
          ++covering;
          // The first slice in rank order keeps the byte; later ones only raise covering.
          if (slice == nullptr) slice = &s;
        }
      }
      std::optional<std::uint32_t> segment;
      for (std::uint32_t i = 0; i < tile.getSegments().size(); ++i) {
        auto seg = tile.getSegments()[i];
        if (seg.getAddress() <= x && x < std::uint64_t{seg.getAddress()} + seg.getMemorySize()) {
          ++covering;
          if (!segment) segment = i;
        }
      }
      // Slices and segments count alike here, so a slice lying inside a segment makes its bytes
      // overlapping ones.
      if (covering > 1) ++count.overlapping;
      // A slice wins over any segment below it, and its leaf gets no file bytes even where the
      // segment stores data at that address.
      if (slice != nullptr) {
        count.leaves[{tile_name, slice->kind, slice->name, "[tensor]", "[tensor]", "[tensor]"}].memory += 1;
        continue;
      }
      if (!segment) {
        count.leaves[{tile_name, "free", "[free]", "[free]", "[free]", "[free]"}].memory += 1;
        continue;
      }
      auto seg = tile.getSegments()[*segment];
      std::string region = "[no region]";
      // The smallest region that holds the byte wins, whether it names this tile or, with
      // 0xFFFFFFFF, every tile. The strict comparison leaves a tie with the first in package
      // order, and a region of size 0 holds no byte.
      std::optional<std::uint64_t> smallest;
      for (auto r : root.getDebugRegions()) {
        if ((r.getPhysicalTile() == t || r.getPhysicalTile() == 0xFFFFFFFF) && r.getAddress() <= x &&
            x < std::uint64_t{r.getAddress()} + r.getSize() && (!smallest || r.getSize() < *smallest)) {
          smallest = r.getSize();
          region = r.getName();
        }
      }
      std::string symbol = "[no symbol]";
      // The nearest symbol at or below the byte wins, in whatever order the package lists them; of
      // several at one address the strict comparison keeps the first.
      std::optional<std::uint32_t> best;
      std::string best_name;
      for (auto s : root.getDebugSymbols()) {
        if (s.getAddress() <= x && (!best || s.getAddress() > *best)) {
          best = s.getAddress();
          best_name = s.getName();
        }
      }
      // A symbol that starts before the segment does not reach into it. With a symbol at 0x4c000
      // and a segment at 0x4c100, the segment's first bytes have no symbol.
      if (best && *best >= seg.getAddress()) symbol = best_name;
      // For a segment the region fills both the name and the region place of the key.
      Measures& m = count.leaves[{tile_name, "segment", region, region, symbol,
                                  "tile " + tile_name + " segment " + std::to_string(*segment)}];
      m.memory += 1;
      // Data shorter than the segment's memory leaves the rest without file bytes. Data longer
      // than it adds nothing, as x never leaves the segment's memory.
      if (x < std::uint64_t{seg.getAddress()} + seg.getData().size()) m.file += 1;
    }
  }
  // Tiles that slices name but no image describes. Being a set, it has each of them walked once
  // however many slices they hold.
  std::set<std::uint32_t> stray;
  for (const Slice& s : slices) {
    if (!imaged.contains(s.tile)) stray.insert(s.tile);
  }
  for (const std::uint32_t t : stray) {
    for (std::uint64_t x = kBase; x < kEnd; ++x) {
      int covering = 0;
      for (const Slice& s : slices) covering += s.tile == t && s.begin <= x && x < s.end;
      if (covering > 1) ++count.overlapping;
      if (covering > 0) {
        // All such tiles share one leaf, without kind or binding name, and the bytes of their
        // windows that no slice covers are not counted as free.
        count.leaves[{"[no tile image]", "[no tile image]", "[no tile image]", "[no tile image]", "[no tile image]",
                      "[no tile image]"}]
            .memory += 1;
      }
    }
  }
  return count;
}

SizeAttribution attribute(capnp::MallocMessageBuilder& message) {
  // Read without validation, because many of the packages here overlap, repeat tiles or leave the
  // window and must still reach attribute_size.
  auto package = read_unvalidated(std::make_unique<MemoryInput>(testing::frame(message)));
  EXPECT_TRUE(package) << package.error();
  return attribute_size(package->application);
}

std::map<Key, Measures> leaves_of(const SizeAttribution& a) {
  std::map<Key, Measures> out;
  for (const SizeLeaf& leaf : a.leaves) {
    const Key key{leaf.physical_tile ? std::to_string(*leaf.physical_tile) : "[no tile image]", a.names[leaf.kind],
                  a.names[leaf.name], a.names[leaf.region], a.names[leaf.symbol], a.names[leaf.segment]};
    // The leaves refer to their names by number; the key holds the text, so leaves that read the
    // same are added up, as the hand count does.
    Measures& m = out[key];
    m.memory += leaf.memory_bytes;
    m.file += leaf.file_bytes;
  }
  return out;
}

// root must belong to message: the hand count reads root directly, while the attribution reads a
// framed copy of message.
void expect_as_counted(capnp::MallocMessageBuilder& message, const wire::Application::Builder root) {
  const Count expected = count_by_hand(root.asReader());
  const SizeAttribution got = attribute(message);
  EXPECT_EQ(leaves_of(got), expected.leaves);
  EXPECT_EQ(got.overlapping_bytes, expected.overlapping);
  // Every tile's leaves add up to its whole window, its used and free bytes too.
  std::map<std::uint32_t, std::uint64_t> per_tile;
  for (const SizeLeaf& leaf : got.leaves) {
    // Leaves without a physical tile belong to slices on tiles that have no image, so they are
    // part of no window.
    if (leaf.physical_tile) per_tile[*leaf.physical_tile] += leaf.memory_bytes;
  }
  std::map<std::uint32_t, std::uint64_t> images;
  // A tile listed twice is expected to add up to two windows.
  for (auto tile : root.asReader().getTiles()) images[tile.getPhysicalTile()] += kWindow;
  EXPECT_EQ(per_tile, images);
  for (const TileSize& tile : got.tiles) EXPECT_EQ(tile.used_bytes + tile.free_bytes, kWindow);
}

// fill changes a minimal package, which comes with one image, for tile 0; a case that wants other
// tiles replaces the list with initTiles.
struct Case {
  const char* name;
  std::function<void(wire::Application::Builder)> fill;
};

// Each entry is address, memory size and number of stored bytes. The sizes are not checked against
// each other, so a case can leave any part of a segment without data.
void segments(wire::TileImage::Builder tile, std::initializer_list<std::tuple<std::uint32_t, std::uint32_t, std::uint32_t>> list) {
  auto out = tile.initSegments(static_cast<unsigned>(list.size()));
  unsigned i = 0;
  for (const auto& [address, size, data] : list) {
    set_segment(out[i], address, size);
    out[i++].initData(data);
  }
}

// Each entry is tile, address and size. The list must already be long enough for index, since only
// this one element is filled.
void binding(capnp::List<wire::Binding>::Builder list, unsigned index, const char* name,
             std::initializer_list<std::tuple<std::uint32_t, std::uint32_t, std::uint64_t>> slices) {
  list[index].setName(name);
  auto out = list[index].initSlices(static_cast<unsigned>(slices.size()));
  unsigned i = 0;
  for (const auto& [tile, address, size] : slices) set_slice(out[i++], tile, address, 0, size);
}

// Tests below pick cases by position, 1 for the slice inside a segment and 8 for the two tiles, so
// a new case belongs at the end.
const std::vector<Case> kCases = {
    {"an empty tile is all free", [](wire::Application::Builder) {}},
    {"a slice inside a segment takes its bytes",
     [](wire::Application::Builder root) {
       segments(root.getTiles()[0], {{0x4c000, 0x1000, 0x100}});
       binding(root.initInputs(1), 0, "x", {{0, 0x4c800, 0x100}});
     }},
    {"overlapping slices: inputs before weights, each byte once",
     [](wire::Application::Builder root) {
       // The weight is built first to show that the kind decides, not the order of building. x
       // takes 0x50000 to 0x5007f and 0x50100 to 0x502ff, 0x280 bytes; w keeps the 0x80 between
       // them, and 0x180 bytes overlap.
       binding(root.initWeights(1), 0, "w", {{0, 0x50000, 0x200}});
       binding(root.initInputs(1), 0, "x", {{0, 0x50100, 0x200}, {0, 0x50000, 0x80}});
     }},
    {"overlapping and duplicate segments: the first in package order",
     [](wire::Application::Builder root) {
       // The first segment takes 0x4d000 to 0x4efff. The second keeps only 0x1000 bytes below it,
       // 0x10 of them stored, and the third gets no leaf at all.
       segments(root.getTiles()[0], {{0x4d000, 0x2000, 0x2000}, {0x4c000, 0x2000, 0x10}, {0x4d000, 0x2000, 0}});
     }},
    {"segments past both ends of the window and zero-sized ones",
     [](wire::Application::Builder root) {
       // The first segment has 0x4000 bytes in the window but no file bytes, as its data ends at
       // 0x48000, before the window. The second is cut at 0xe8000 to 0x1000 bytes, all stored, and
       // the empty one gives no leaf.
       segments(root.getTiles()[0], {{0x40000, 0x10000, 0x8000}, {0xe7000, 0x4000, 0x4000}, {0x60000, 0, 0}});
     }},
    {"slices on a tile without an image, one past 2^32",
     [](wire::Application::Builder root) {
       binding(root.initOutputs(2), 0, "y", {{7, 0x4c000, 0x100}, {0, 0x4c000, 0x10}});
       // The list is fetched, not initialised again, which would drop "y". On tile 7 the two
       // slices cover 0x180 bytes, 0x80 of them twice; the slice on tile 8 lies wholly past the
       // window and adds nothing.
       binding(root.getOutputs(), 1, "z", {{7, 0x4c080, 0x100}, {8, 0xfffffff0, 0x100}});
     }},
    {"nested, equal and every-tile regions",
     [](wire::Application::Builder root) {
       segments(root.getTiles()[0], {{0x4c000, 0x8000, 0x8000}});
       auto regions = root.initDebugRegions(5);
       // "first" takes 0x100 bytes and "second", equal in size, none. "outer" keeps 0xf00 and
       // "all" the remaining 0x7000; "other tile" names tile 3 and plays no part.
       set_region(regions[0], 0xFFFFFFFF, 0x4c000, 0x8000, "all");
       set_region(regions[1], 0, 0x4d000, 0x1000, "outer");
       set_region(regions[2], 0, 0x4d400, 0x100, "first");
       set_region(regions[3], 0xFFFFFFFF, 0x4d400, 0x100, "second");
       set_region(regions[4], 3, 0x4c000, 0x10, "other tile");
     }},
    {"symbols below, inside, between and outside segments, repeated addresses",
     [](wire::Application::Builder root) {
       segments(root.getTiles()[0], {{0x4c100, 0x400, 0x400}, {0x4d000, 0x400, 0x10}});
       auto symbols = root.initDebugSymbols(7);
       // Listed out of address order on purpose of the search: "late" precedes "start". In the
       // first segment 0x100 bytes have no symbol and "main" has 0x300, its twin none; in the
       // second "start" and "late" have 0x200 each.
       set_symbol(symbols[0], "below", 0x4c000);
       set_symbol(symbols[1], "main", 0x4c200);
       set_symbol(symbols[2], "main twin", 0x4c200);
       set_symbol(symbols[3], "gap", 0x4c800);
       set_symbol(symbols[4], "past", 0x100000);
       set_symbol(symbols[5], "late", 0x4d200);
       set_symbol(symbols[6], "start", 0x4d000);
     }},
    {"duplicate and hostile names on two tiles",
     [](wire::Application::Builder root) {
       auto tiles = root.initTiles(2);
       tiles[0].setPhysicalTile(4);
       tiles[1].setPhysicalTile(9);
       segments(tiles[1], {{0x4c000, 0x100, 0x100}});
       auto inputs = root.initInputs(2);
       binding(inputs, 0, "a,\"b\"\nc<d>", {{4, 0x4c000, 0x10}});
       binding(inputs, 1, "a,\"b\"\nc<d>", {{9, 0x4c000, 0x20}});
       auto regions = root.initDebugRegions(1);
       // The region is named like the label of free memory, and only the kind keeps the two apart:
       // the segment's 0xe0 bytes left by the slice stay under "segment".
       set_region(regions[0], 9, 0x4c000, 0x100, "[free]");
     }},
};

void expect_each_as_counted(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new message for each case, so that nothing one case fills in is left for the next.
    capnp::MallocMessageBuilder message;
    auto root = minimal_package(message);
    c.fill(root);
    expect_as_counted(message, root);
  }
}

std::map<Key, Measures> leaves_of_case(const Case& c) {
  capnp::MallocMessageBuilder message;
  auto root = minimal_package(message);
  c.fill(root);
  return leaves_of(attribute(message));
}

TEST(SizeAttribution, EachCaseMatchesTheCountByHand) { expect_each_as_counted(kCases); }

TEST(SizeAttribution, FiguresOfASliceInASegmentAsWorkedOut) {
  // The slice at 0x4c800 lies beyond the 0x100 stored bytes at the segment's start, so taking it
  // out costs the segment memory but no file bytes: 0x1000 - 0x100 = 0xf00, and still 0x100
  // stored.
  const auto leaves = leaves_of_case(kCases[1]);
  // 0x1000 bytes of segment, 0x100 of them stored, less the slice's 0x100 in the middle.
  EXPECT_EQ(leaves.at({"0", "segment", "[no region]", "[no region]", "[no symbol]", "tile 0 segment 0"}),
            (Measures{0xf00, 0x100}));
  EXPECT_EQ(leaves.at({"0", "input", "x", "[tensor]", "[tensor]", "[tensor]"}), (Measures{0x100, 0}));
  EXPECT_EQ(leaves.at({"0", "free", "[free]", "[free]", "[free]", "[free]"}), (Measures{kWindow - 0x1000, 0}));
}

// Random packages, valid or not: overlaps, stray tiles, duplicates, items past the window.
void random_package(std::mt19937& rng, wire::Application::Builder root) {
  // Every value comes from one generator, so a draw added or moved changes all that follow for
  // that seed. What a seed gives also depends on the standard library's distribution and on the
  // order in which the compiler evaluates call arguments.
  const auto pick = [&](std::uint32_t lo, std::uint32_t hi) { return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng); };
  // The range starts 0x4000 before the window and ends 0x4000 after it, so items can straddle
  // either end.
  const auto address = [&] { return pick(0x48000, 0xec000); };
  const char* names[] = {"a", "b", "a,b", "\"q\"", "line\nbreak"};
  auto tiles = root.initTiles(pick(1, 3));
  for (auto tile : tiles) {
    // Up to three images draw from four numbers, so a tile may be listed twice.
    tile.setPhysicalTile(pick(0, 3));
    auto segs = tile.initSegments(pick(0, 4));
    for (auto s : segs) {
      const std::uint32_t size = pick(0, 0x20000);
      set_segment(s, address(), size);
      // Up to 0x100 bytes more data than memory, to try data that runs past its segment.
      s.initData(pick(0, size + 0x100));
    }
  }
  // Functions rather than lists, so that each list is created with a length drawn just before it
  // is filled.
  const std::function<capnp::List<wire::Binding>::Builder(unsigned)> lists[] = {
      [&](unsigned n) { return root.initInputs(n); }, [&](unsigned n) { return root.initOutputs(n); },
      [&](unsigned n) { return root.initWeights(n); }};
  for (const auto& init : lists) {
    auto bindings = init(pick(0, 2));
    for (auto b : bindings) {
      b.setName(names[pick(0, 4)]);
      auto slices = b.initSlices(pick(0, 3));
      // Tiles 4 and 5 never have an image, so slices drawn for them go to the leaf without one.
      for (auto s : slices) set_slice(s, pick(0, 5), address(), 0, pick(0, 0x8000));
    }
  }
  auto regions = root.initDebugRegions(pick(0, 4));
  // Three sizes only, 0, 0x4000 and 0x8000, which makes empty regions and ties between equal ones
  // common.
  for (auto r : regions) set_region(r, pick(0, 1) ? 0xFFFFFFFF : pick(0, 3), address(), pick(0, 2) * 0x4000, names[pick(0, 4)]);
  auto symbols = root.initDebugSymbols(pick(0, 5));
  for (auto s : symbols) set_symbol(s, names[pick(0, 4)], address());
}

TEST(SizeAttribution, RandomPackagesMatchTheCountByHand) {
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    capnp::MallocMessageBuilder message;
    auto root = minimal_package(message);
    random_package(rng, root);
    expect_as_counted(message, root);
  }
}

// A tile's own regions against those of every tile: nested both ways, equal sizes won by the
// first in package order whichever kind it is, many every-tile regions under one own region and
// segments far apart between them.
constexpr std::uint32_t kEvery = 0xFFFFFFFF;
// EqualRegionsAsWorkedOut takes the first case by position, so it must stay in front.
const std::vector<Case> kRegionCases = {
    {"equal sizes across the two kinds: the first in package order",
     [](wire::Application::Builder root) {
       segments(root.getTiles()[0], {{0x4c000, 0x1000, 0x180}});
       auto regions = root.initDebugRegions(6);
       set_region(regions[0], 0, 0x4c100, 0x100, "own first");
       set_region(regions[1], kEvery, 0x4c100, 0x100, "every second");
       set_region(regions[2], kEvery, 0x4c400, 0x100, "every first");
       set_region(regions[3], 0, 0x4c400, 0x100, "own second");
       set_region(regions[4], kEvery, 0x4c880, 0x100, "every shifted");
       set_region(regions[5], 0, 0x4c800, 0x100, "own shifted");
     }},
    {"nested both ways",
     [](wire::Application::Builder root) {
       segments(root.getTiles()[0], {{0x4c000, 0x4000, 0x4000}});
       auto regions = root.initDebugRegions(5);
       // Worked out from the inside: "own innermost" has 0x20 bytes, "every inner" 0xe0, "own past
       // the middle" 0x1000, "own middle" 0x1700 and "every outer" 0x1800, together the segment's
       // 0x4000.
       set_region(regions[0], kEvery, 0x4c000, 0x4000, "every outer");
       set_region(regions[1], 0, 0x4c000, 0x2000, "own middle");
       set_region(regions[2], kEvery, 0x4c800, 0x100, "every inner");
       set_region(regions[3], 0, 0x4c820, 0x20, "own innermost");
       set_region(regions[4], 0, 0x4d800, 0x1000, "own past the middle");
     }},
    {"one own region over many every-tile ones, larger and smaller than it",
     [](wire::Application::Builder root) {
       segments(root.getTiles()[0], {{0x4c000, 0x3000, 0x1000}});
       auto regions = root.initDebugRegions(65);
       set_region(regions[0], 0, 0x4c000, 0x2000, "own");
       const char* names[] = {"small", "large"};
       for (unsigned i = 1; i < 65; ++i) {
         // The 32 small regions lie inside "own" and take 0x40 bytes each, leaving it 0x1800. The
         // large ones win only past its end at 0x4e000, for the segment's last 0x1000 bytes.
         set_region(regions[i], kEvery, 0x4c000 + i * 0x80, i % 2 ? 0x40 : 0x4000, names[i % 2 ? 0 : 1]);
       }
     }},
    {"two tiles, one with regions of its own, segments far apart",
     [](wire::Application::Builder root) {
       auto tiles = root.initTiles(2);
       tiles[0].setPhysicalTile(0);
       tiles[1].setPhysicalTile(5);
       for (auto tile : tiles) segments(tile, {{0x4c000, 0x800, 0x100}, {0xd0000, 0x1000, 0x800}, {0xe7f00, 0x100, 0}});
       auto regions = root.initDebugRegions(262);
       const char* names[] = {"even", "odd"};
       // The 256 steps of 0x9c0 span exactly the window's 0x9c000 bytes, and each region of 0x600
       // leaves 0x3c0 bytes after it to no every-tile region.
       for (unsigned i = 0; i < 256; ++i) set_region(regions[i], kEvery, 0x4c000 + i * 0x9c0, 0x600, names[i % 2]);
       set_region(regions[256], 5, 0xd0100, 0x200, "own");
       set_region(regions[257], 5, 0xd0100, 0, "own empty");
       set_region(regions[258], 5, 0xe7f80, 0x1000, "own past the window");
       // As large as the first every-tile region but later in the package, it gets only what that
       // one does not cover, 0x4c600 to 0x4c67f.
       set_region(regions[259], 5, 0x4c080, 0x600, "own as large");
       set_region(regions[260], 7, 0xd0000, 0x10, "tile without an image");
       set_region(regions[261], 5, 0x60000, 0x100, "own outside segments");
     }},
};

TEST(SizeAttribution, OwnAndEveryTileRegionsMatchTheCountByHand) { expect_each_as_counted(kRegionCases); }

TEST(SizeAttribution, EqualRegionsAsWorkedOut) {
  const auto leaves = leaves_of_case(kRegionCases[0]);
  const auto region = [&](const char* name, std::uint64_t memory, std::uint64_t file) {
    SCOPED_TRACE(name);
    const auto found = leaves.find({"0", "segment", name, name, "[no symbol]", "tile 0 segment 0"});
    // The assertion leaves only this lambda, so the regions after a failed one are still checked.
    ASSERT_NE(found, leaves.end());
    EXPECT_EQ(found->second, (Measures{memory, file}));
  };
  // The segment's data ends at 0x4c180, halfway through this region, hence 0x80 file bytes; the
  // other regions lie past the data and have none.
  region("own first", 0x100, 0x80);
  region("every first", 0x100, 0);
  // Of the two that overlap by half, the own one comes last: it keeps only what the other lacks.
  region("every shifted", 0x100, 0);
  // "every shifted" holds 0x4c880 to 0x4c97f, so of 0x4c800 to 0x4c8ff only the first 0x80 bytes
  // remain.
  region("own shifted", 0x80, 0);
  // A region that loses every byte must have no leaf, not one of zero bytes.
  for (const char* lost : {"every second", "own second"}) {
    EXPECT_FALSE(leaves.contains({"0", "segment", lost, lost, "[no symbol]", "tile 0 segment 0"})) << lost;
  }
}

// Many regions of both kinds on few sizes and aligned addresses, so that equal regions of the two
// kinds abound; tile 3 may have regions and no image.
TEST(SizeAttribution, RandomRegionsOfBothKindsMatchTheCountByHand) {
  for (std::uint32_t seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
      return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
    };
    // Multiples of 0x100 from the window's start up to its end, 0xe8000, where an item covers
    // nothing of the window.
    const auto aligned = [&] { return 0x4c000 + pick(0, 0x9c0) * 0x100; };
    const std::uint32_t sizes[] = {0x100, 0x200, 0x800, 0x4000};
    const char* names[] = {"a", "b", "c", "d", "e"};
    capnp::MallocMessageBuilder message;
    auto root = minimal_package(message);
    auto tiles = root.initTiles(3);
    for (std::uint32_t t = 0; t < 3; ++t) {
      tiles[t].setPhysicalTile(t);
      auto segs = tiles[t].initSegments(pick(1, 3));
      for (auto s : segs) {
        set_segment(s, aligned(), pick(1, 0x20) * 0x100);
        s.initData(pick(0, 0x800));
      }
    }
    auto regions = root.initDebugRegions(300);
    for (auto r : regions) {
      // Three regions in four are for every tile; the others name a tile from 0 to 3.
      set_region(r, pick(0, 3) ? kEvery : pick(0, 3), aligned(), sizes[pick(0, 3)], names[pick(0, 4)]);
    }
    expect_as_counted(message, root);
  }
}

// The rule by painting, for packages of slices and segments alone: items in rank order each
// take the bytes of their window no earlier item took. Cheap enough for tens of thousands.
Count count_by_painting(wire::Application::Reader root) {
  // Stands for a byte that no item took, so ranks must stay below it.
  constexpr std::uint32_t kNobody = 0xFFFFFFFF;
  const std::vector<Slice> slices = slices_of(root);
  Count count;
  // Paints `items` on one window; returns each byte's first item and whether more covered it.
  const auto paint = [&](const std::vector<std::pair<std::uint64_t, std::uint64_t>>& items,
                         std::vector<std::uint32_t>& owner) {
    owner.assign(kWindow, kNobody);
    std::vector<std::uint8_t> covering(kWindow, 0);
    for (std::uint32_t rank = 0; rank < items.size(); ++rank) {
      // Items are clamped to the window before painting, since owner and covering hold just its
      // bytes; one wholly outside paints nothing.
      for (std::uint64_t x = std::max<std::uint64_t>(items[rank].first, kBase);
           x < std::min<std::uint64_t>(items[rank].second, kEnd); ++x) {
        if (owner[x - kBase] == kNobody) owner[x - kBase] = rank;
        // Held at 2, as more than one is all that matters; a plain count in 8 bits would wrap to 0
        // at 256 items over one byte.
        covering[x - kBase] = std::min(covering[x - kBase] + 1, 2);
      }
    }
    for (const std::uint8_t c : covering) count.overlapping += c > 1;
  };
  std::set<std::uint32_t> imaged;
  std::vector<std::uint32_t> owner;
  for (auto tile : root.getTiles()) {
    const std::uint32_t t = tile.getPhysicalTile();
    imaged.insert(t);
    const std::string tile_name = std::to_string(t);
    std::vector<const Slice*> mine;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> items;
    for (const Slice& s : slices) {
      // mine and items grow together and the segments are appended afterwards, so a rank below
      // mine.size() is a slice, and a higher one less mine.size() is the segment's index.
      if (s.tile == t) mine.push_back(&s), items.push_back({s.begin, s.end});
    }
    for (auto seg : tile.getSegments()) {
      items.push_back({seg.getAddress(), std::uint64_t{seg.getAddress()} + seg.getMemorySize()});
    }
    paint(items, owner);
    for (std::uint64_t x = kBase; x < kEnd; ++x) {
      const std::uint32_t rank = owner[x - kBase];
      if (rank == kNobody) {
        count.leaves[{tile_name, "free", "[free]", "[free]", "[free]", "[free]"}].memory += 1;
      } else if (rank < mine.size()) {
        count.leaves[{tile_name, mine[rank]->kind, mine[rank]->name, "[tensor]", "[tensor]", "[tensor]"}].memory += 1;
      } else {
        const std::uint32_t index = rank - static_cast<std::uint32_t>(mine.size());
        // Region and symbol are fixed labels, which holds only as long as the package has neither.
        Measures& m = count.leaves[{tile_name, "segment", "[no region]", "[no region]", "[no symbol]",
                                    "tile " + tile_name + " segment " + std::to_string(index)}];
        m.memory += 1;
        const auto seg = tile.getSegments()[index];
        m.file += x < std::uint64_t{seg.getAddress()} + seg.getData().size();
      }
    }
  }
  std::map<std::uint32_t, std::vector<std::pair<std::uint64_t, std::uint64_t>>> stray;
  for (const Slice& s : slices) {
    if (!imaged.contains(s.tile)) stray[s.tile].push_back({s.begin, s.end});
  }
  for (const auto& [t, items] : stray) {
    // owner is filled anew for each tile, so nothing painted for the previous one shows through.
    paint(items, owner);
    for (const std::uint32_t rank : owner) {
      if (rank != kNobody) {
        count.leaves[{"[no tile image]", "[no tile image]", "[no tile image]", "[no tile image]", "[no tile image]",
                      "[no tile image]"}]
            .memory += 1;
      }
    }
  }
  return count;
}

// Tens of thousands of slices over a few tiles, names shared by many bindings, slices past the
// window and on a tile without an image: enough for the attribution's own structures to grow
// past their smallest forms and for it to share tiles among threads.
TEST(SizeAttribution, ManySlicesMatchTheCountByPainting) {
  std::mt19937 rng(2027);
  const auto pick = [&](std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng);
  };
  capnp::MallocMessageBuilder message;
  auto root = minimal_package(message);
  const std::uint32_t imaged[] = {0, 1, 2, 3, 3, 5, 6, 7, 8, 9, 10, 11};  // tile 3 twice
  auto tiles = root.initTiles(12);
  for (unsigned i = 0; i < 12; ++i) {
    tiles[i].setPhysicalTile(imaged[i]);
    segments(tiles[i], {{0x4c000, 0x3000, 0x800}, {pick(0x4c000, 0xe0000), pick(0, 0x8000), 0x40}});
  }
  const char* names[] = {"a", "b", "c", "d"};
  // Eleven tiles with an image and 99 without one.
  const std::uint32_t slice_tiles[] = {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 99};
  capnp::List<wire::Binding>::Builder lists[] = {root.initInputs(20), root.initOutputs(10), root.initWeights(50)};
  for (auto& list : lists) {
    for (auto b : list) {
      b.setName(names[pick(0, 3)]);
      // 80 bindings of 1000 slices make 80000, some thousands per tile, far too many for
      // count_by_hand.
      auto slices = b.initSlices(1000);
      for (auto s : slices) set_slice(s, slice_tiles[pick(0, 11)], pick(0x4a000, 0xe9000), 0, pick(1, 0x200));
    }
  }
  const Count expected = count_by_painting(root.asReader());
  const SizeAttribution got = attribute(message);
  EXPECT_EQ(leaves_of(got), expected.leaves);
  EXPECT_EQ(got.overlapping_bytes, expected.overlapping);
  // The names' numbers do not depend on how the tiles were shared out.
  const SizeAttribution again = attribute(message);
  EXPECT_EQ(again.names, got.names);
}

TEST(SizeAttribution, OnlyTileRestrictsToThatTile) {
  capnp::MallocMessageBuilder message;
  auto root = minimal_package(message);
  // This case has images for tiles 4 and 9, so the restriction to 9 has something to leave out.
  kCases[8].fill(root);
  auto package = read_unvalidated(std::make_unique<MemoryInput>(testing::frame(message)));
  ASSERT_TRUE(package);
  const SizeAttribution one = attribute_size(package->application, 9);
  ASSERT_EQ(one.tiles.size(), 1u);
  EXPECT_EQ(one.tiles[0].physical_tile, 9u);
  for (const SizeLeaf& leaf : one.leaves) EXPECT_EQ(leaf.physical_tile, std::optional<std::uint32_t>(9));
}

// The rows of a grouping against sums of the hand count's leaves.
TEST(SizeTable, RowsAreTheSumsOfTheirLeaves) {
  std::mt19937 rng(77);
  capnp::MallocMessageBuilder message;
  auto root = minimal_package(message);
  random_package(rng, root);
  const Count count = count_by_hand(root.asReader());
  const SizeDimension by[] = {SizeDimension::Kind, SizeDimension::Tile};
  const SizeTable table = size_table(attribute(message), by);

  struct Expected {
    std::uint64_t memory = 0, file = 0;
    std::map<std::string, std::uint64_t> tiles;
  };
  std::map<std::vector<std::string>, Expected> expected;
  std::uint64_t total = 0;
  for (const auto& [key, m] : count.leaves) {
    const std::string& tile = std::get<0>(key);
    // Each leaf counts twice, in the row of its kind and in the row of its tile below that kind.
    for (const auto& path : {std::vector<std::string>{std::get<1>(key)}, std::vector<std::string>{std::get<1>(key), tile}}) {
      Expected& e = expected[path];
      e.memory += m.memory;
      e.file += m.file;
      e.tiles[tile] += m.memory;
    }
    total += m.memory;
  }
  ASSERT_EQ(table.rows.size(), expected.size());
  std::uint64_t top = 0;
  for (const SizeRow& row : table.rows) {
    SCOPED_TRACE(row.path.back());
    const Expected& e = expected.at(row.path);
    EXPECT_EQ(row.memory_bytes, e.memory);
    EXPECT_EQ(row.file_bytes, e.file);
    EXPECT_EQ(row.tiles, e.tiles.size());
    std::uint64_t max = 0;
    // The row's largest share is that of one tile over all its leaves, so the leaves are summed
    // per tile before the maximum is taken.
    for (const auto& [tile, bytes] : e.tiles) max = std::max(max, bytes);
    EXPECT_EQ(row.max_tile_bytes, max);
    // Only rows of the first level are added, as the rows below repeat their parent's bytes.
    if (row.path.size() == 1) top += row.memory_bytes;
  }
  EXPECT_EQ(table.total.memory_bytes, total);
  EXPECT_EQ(top, total);
  // Siblings largest first, children right after their parent.
  for (std::size_t i = 1; i < table.rows.size(); ++i) {
    const SizeRow& a = table.rows[i - 1];
    const SizeRow& b = table.rows[i];
    // Neighbouring rows are siblings only at the same depth and under the same parent; sizes
    // across parents are free to rise.
    if (a.path.size() == b.path.size() && (a.path.size() == 1 || a.path[0] == b.path[0])) {
      EXPECT_GE(a.memory_bytes, b.memory_bytes);
    }
  }
}

TEST(SizeTable, HeadroomOfAnEvenCountIsTheMeanOfTheMiddleTwo) {
  capnp::MallocMessageBuilder message;
  auto root = minimal_package(message);
  auto tiles = root.initTiles(4);
  const std::uint32_t used[] = {0x100, 0x400, 0x1000, 0x10};
  for (unsigned i = 0; i < 4; ++i) {
    tiles[i].setPhysicalTile(10 + i);
    segments(tiles[i], {{0x4c000, used[i], 0}});
  }
  // With no dimensions given, the table groups by kind and then name.
  const SizeTable table = size_table(attribute(message), {});
  EXPECT_EQ(table.dimensions, (std::vector<std::string>{"kind", "name"}));
  ASSERT_EQ(table.tiles.size(), 4u);
  // The tiles come with the least free first: tile 12 uses 0x1000 bytes and tile 13 only 0x10.
  EXPECT_EQ(table.tiles[0].physical_tile, 12u);
  EXPECT_EQ(table.tiles[3].physical_tile, 13u);
  EXPECT_EQ(table.least_free_bytes, kWindow - 0x1000);
  // The middle two use 0x400 and 0x100 bytes, so the median is 0x280 below the window.
  EXPECT_EQ(table.median_free_bytes, ((kWindow - 0x400) + (kWindow - 0x100)) / 2.0);
  EXPECT_EQ(table.used_bytes, 0x100u + 0x400 + 0x1000 + 0x10);
}

TEST(SizeDiff, APackageAgainstItselfHasNoChange) {
  std::mt19937 rng(5);
  capnp::MallocMessageBuilder message;
  auto root = minimal_package(message);
  random_package(rng, root);
  const SizeAttribution a = attribute(message);
  const SizeDimension by[] = {SizeDimension::Tile, SizeDimension::Kind, SizeDimension::Symbol};
  const SizeDiff diff = size_diff(a, a, by);
  EXPECT_FALSE(diff.rows.empty());
  for (const SizeChange& row : diff.rows) {
    // Rows without a change are still listed, marked "same", rather than left out.
    EXPECT_EQ(row.change, "same");
    EXPECT_EQ(row.delta_bytes, 0);
    EXPECT_EQ(row.before_bytes, row.after_bytes);
  }
  for (const TileGrowth& tile : diff.tiles) EXPECT_EQ(tile.delta_bytes, 0);
  EXPECT_EQ(diff.before_used_bytes, diff.after_used_bytes);
}

// Before: weight w of 0x100 and code of 0x1000 on tile 0, input gone on tile 1. After: w of
// 0x300, code of 0x1800, a new output on tile 1 and the input removed.
void grown(wire::Application::Builder root, bool after) {
  // Both versions have the same two images, so whatever the used bytes gain the free ones lose.
  auto tiles = root.initTiles(2);
  tiles[0].setPhysicalTile(0);
  tiles[1].setPhysicalTile(1);
  segments(tiles[0], {{0x4c000, after ? 0x1800u : 0x1000u, 0x100}});
  binding(root.initWeights(1), 0, "w", {{0, 0x60000, after ? 0x300u : 0x100u}});
  if (after) {
    binding(root.initOutputs(1), 0, "y", {{1, 0x50000, 0x40}});
  } else {
    binding(root.initInputs(1), 0, "x", {{1, 0x50000, 0x80}});
  }
}

TEST(SizeDiff, GrownAndShrunkRowsAddedAndRemovedOnes) {
  capnp::MallocMessageBuilder old_message, new_message;
  grown(minimal_package(old_message), false);
  grown(minimal_package(new_message), true);
  const SizeAttribution before = attribute(old_message);
  const SizeAttribution after = attribute(new_message);
  const SizeDiff diff = size_diff(before, after, {});
  std::map<std::vector<std::string>, SizeChange> rows;
  // Keyed by path, so the checks below do not depend on the order of the rows.
  for (const SizeChange& row : diff.rows) rows[row.path] = row;
  EXPECT_EQ(rows.at({"weight", "w"}).delta_bytes, 0x200);
  EXPECT_EQ(rows.at({"weight", "w"}).change, "grown");
  // 0x200 more on 0x100 is 200 percent: the growth is measured against the size before.
  EXPECT_EQ(rows.at({"weight", "w"}).delta_percent, 200.0);
  EXPECT_EQ(rows.at({"segment", "[no region]"}).delta_bytes, 0x800);
  EXPECT_EQ(rows.at({"input", "x"}).change, "removed");
  EXPECT_EQ(rows.at({"input", "x"}).delta_bytes, -0x80);
  EXPECT_EQ(rows.at({"output", "y"}).change, "added");
  // An added row had no bytes before, so there is no percentage to give.
  EXPECT_EQ(rows.at({"output", "y"}).delta_percent, std::nullopt);
  EXPECT_EQ(rows.at({"free"}).change, "shrunk");
  // -0x9c0 is larger in magnitude than the segment's +0x800, so an order that ignores the sign
  // puts this row first.
  EXPECT_EQ(rows.at({"free"}).delta_bytes, -(0x200 + 0x800 + 0x40 - 0x80));
  // Two tiles each side: the total does not move, and is the sum of the rows'.
  std::int64_t sum = 0;
  // Deeper rows repeat their parent's change, so only the first level is summed.
  for (const SizeChange& row : diff.rows) sum += row.path.size() == 1 ? row.delta_bytes : 0;
  EXPECT_EQ(diff.total.delta_bytes, sum);
  EXPECT_EQ(diff.total.delta_bytes, 0);
  // Largest delta first among the top rows.
  EXPECT_EQ(diff.rows.front().path, std::vector<std::string>{"free"});
  ASSERT_EQ(diff.tiles.size(), 2u);
  EXPECT_EQ(diff.tiles[0].physical_tile, 0u);
  // The weight's 0x200 and the code's 0x800 make 0xa00; on tile 1 an output of 0x40 in place of an
  // input of 0x80 makes -0x40.
  EXPECT_EQ(diff.tiles[0].delta_bytes, 0xa00);
  EXPECT_EQ(diff.tiles[1].delta_bytes, -0x40);
  EXPECT_EQ(diff.after_used_bytes - diff.before_used_bytes, 0xa00u - 0x40);
}

TEST(SizeDimensions, WordsRoundTrip) {
  for (const char* word : {"tile", "kind", "name", "region", "symbol", "segment"}) {
    ASSERT_TRUE(size_dimension(word)) << word;
    EXPECT_EQ(size_dimension_name(*size_dimension(word)), word);
  }
  // The words are matched with their case, so a capital letter gives no dimension.
  EXPECT_FALSE(size_dimension("Tile"));
}

}  // namespace
}  // namespace kiv_package

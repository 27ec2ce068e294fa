// Tensors in and out of tile memory. Host and tile bytes are letters, so every expected buffer
// reads as the picture of where each slice went ('.' is a byte nothing wrote).

#include <algorithm>
#include <cstring>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kiv_package/binding_size.hpp"
#include "kiv_package/tensor_io.hpp"

namespace kiv_package {
namespace {

// Tests copying between one host buffer and the memories of several tiles, driven by slices that
// pair a range of the buffer with a tile address. place_tensor writes into one image or through a
// tile lookup, gather_tensor reads back, and load_images and load_image build whole images from
// segments plus tensors. Refusal cases compare the full error and check that no destination was
// changed or no image made. The remaining tests cover array layouts, the match between a host
// array and a binding, and finding a binding by name.
constexpr std::uint32_t kBase = kTileMemoryBase;
const std::string kHost = "abcdefghijklmnopqrstuvwxyz";

std::vector<std::byte> bytes(std::string_view text) {
  std::vector<std::byte> out(text.size());
  if (!text.empty()) std::memcpy(out.data(), text.data(), text.size());  // no null pointer to memcpy
  return out;
}

std::string text(std::span<const std::byte> b) {
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// The fixed name "t" is what the expected error texts spell out. The shape stays empty even where
// the slices hold many bytes, because placing and gathering go by the slices: u8 without
// dimensions would be a single byte.
Binding tensor(std::vector<RegionSlice> slices) {
  return Binding{.name = "t", .dtype = "u8", .shape = {}, .slices = std::move(slices)};
}

RegionSlice slice(std::uint32_t tile, std::uint32_t address, std::uint64_t file_offset,
                  std::uint64_t size) {
  return {.tile = tile, .tile_address = address, .file_offset = file_offset, .size = size};
}

TEST(PlaceTensor, CopiesTheSlicesOfOneTile) {
  // An empty slice may start right at the end: kBase + 8 plus 0 bytes equals the end of an 8-byte
  // image, so it is accepted and copies nothing.
  const struct {
    const char* name;
    std::vector<RegionSlice> slices;
    // The address that byte 0 of the image stands for: with 0x50000, a slice at 0x50001 lands at
    // index 1.
    std::uint32_t load_base;
    std::string image;  // after placing on tile 1 into 8 dots
    // Bytes copied to tile 1, an overlap counted twice: slices of 4 and 3 bytes give 7 although
    // they cover five places.
    std::uint64_t placed;
  } cases[] = {
      {"unsorted, on several tiles",
       {slice(2, kBase, 0, 2), slice(1, kBase + 4, 4, 3), slice(1, kBase, 0, 2),
        slice(3, kBase + 1, 7, 1)},
       kBase, "ab..efg.", 5},
      {"adjacent", {slice(1, kBase + 2, 5, 2), slice(1, kBase + 4, 0, 3)}, kBase, "..fgabc.", 5},
      {"touching the image's end", {slice(1, kBase + 5, 1, 3)}, kBase, ".....bcd", 3},
      {"the whole image", {slice(1, kBase, 10, 8)}, kBase, "klmnopqr", 8},
      {"empty at the image's end", {slice(1, kBase + 8, 0, 0)}, kBase, "........", 0},
      {"at another load base", {slice(1, 0x50001, 2, 2)}, 0x50000, ".cd.....", 2},
      {"overlapping: the later wins", {slice(1, kBase, 0, 4), slice(1, kBase + 2, 20, 3)}, kBase,
       "abuvw...", 7},
      {"none on the tile", {slice(2, kBase, 0, 8)}, kBase, "........", 0},
  };
  for (const auto& c : cases) {
    const Binding t = tensor(c.slices);
    // place_tensor wants a buffer of exactly the size the binding needs, slices on other tiles
    // included. In the first case the slice on tile 3 ends at 7 + 1, so the host has 8 bytes
    // though tile 1 takes 5 of them.
    const auto host = bytes(kHost.substr(0, binding_size(t).value()));
    auto image = bytes("........");
    const auto placed = place_tensor(t, host, {.physical_tile = 1, .load_base = c.load_base}, image);
    ASSERT_TRUE(placed) << c.name << ": " << placed.error();
    EXPECT_EQ(*placed, c.placed) << c.name;
    EXPECT_EQ(text(image), c.image) << c.name;
  }
}

// Where a case has two slices, the first is a legal one. Copying while still checking would leave
// "ab" in the image before the second slice is refused, and the comparison with the dots would
// show it.
TEST(PlaceTensor, RefusesBeforeCopyingAnything) {
  const struct {
    const char* name;
    std::vector<RegionSlice> slices;
    // The size needed is the largest file offset plus size, not the sum of the sizes: 24 + 3 = 27
    // for slices that hold five bytes.
    std::size_t host_size;
    std::string error;
  } cases[] = {
      {"host buffer too small", {slice(1, kBase, 0, 2), slice(1, kBase + 2, 24, 3)}, 26,
       "tensor t needs 27 bytes, the buffer holds 26"},
      // A larger buffer is as likely another dtype or shape than spare bytes.
      {"host buffer too large", {slice(1, kBase, 0, 2), slice(1, kBase + 2, 20, 3)}, 24,
       "tensor t needs 23 bytes, the buffer holds 24"},
      {"one byte past the image's end", {slice(1, kBase, 0, 2), slice(1, kBase + 6, 4, 3)}, 7,
       "slice 1 of tensor t at 0x4c006 (+3 bytes) lies outside the memory of tile 1"},
      {"below the load base", {slice(1, kBase, 0, 2), slice(1, kBase - 1, 0, 1)}, 2,
       "slice 1 of tensor t at 0x4bfff (+1 bytes) lies outside the memory of tile 1"},
      {"far past the image", {slice(1, 0xffffffff, 0, 1)}, 1,
       "slice 0 of tensor t at 0xffffffff (+1 bytes) lies outside the memory of tile 1"},
  };
  // The bounds check has to hold at the top of the address range as well: 0xffffffff + 1 is 0 in
  // 32 bits, so an end address kept in that width would look lower than the image.
  for (const auto& c : cases) {
    const auto host = bytes(kHost.substr(0, c.host_size));
    auto image = bytes("........");
    const auto placed = place_tensor(tensor(c.slices), host, {.physical_tile = 1, .load_base = kBase}, image);
    ASSERT_FALSE(placed) << c.name;
    EXPECT_EQ(placed.error(), PackageError::argument(c.error)) << c.name;
    EXPECT_EQ(text(image), "........") << c.name;
  }
  // Sizes past 64 bits are the package's fault, not the caller's.
  auto image = bytes("........");
  // The slice ends at 2^64 - 1 + 2, which wraps to 1. Without a check for that, the binding would
  // seem to need one byte and the complaint would be about the 26-byte buffer.
  EXPECT_EQ(place_tensor(tensor({slice(1, kBase, ~std::uint64_t{0}, 2)}), bytes(kHost), {.physical_tile = 1}, image)
                .error(),
            PackageError::invalid("binding t extends past the 64-bit offset range"));
}

// Tile memory as a test keeps it: tile number to its bytes, all from one base.
struct Tiles {
  std::map<std::uint32_t, std::vector<std::byte>> memory;
  std::uint32_t base = kBase;
  // Tile numbers in the order they were looked up, repeats and unknown tiles included, so a test
  // can see how often memory was asked for.
  std::vector<std::uint32_t> asked;

  // The returned function keeps a pointer to this object, so it must not outlive the Tiles it came
  // from.
  TileMemory reader() {
    return [this](std::uint32_t tile) -> std::optional<TileBytes> {
      asked.push_back(tile);
      // find, not operator[], which would add an empty entry and turn an unknown tile into one
      // with no bytes.
      const auto found = memory.find(tile);
      if (found == memory.end()) return std::nullopt;
      return TileBytes{base, found->second};
    };
  }
  WritableTileMemory writer() {
    return [this](std::uint32_t tile) -> std::optional<WritableTileBytes> {
      asked.push_back(tile);
      const auto found = memory.find(tile);
      if (found == memory.end()) return std::nullopt;
      return WritableTileBytes{base, found->second};
    };
  }
};

TEST(GatherTensor, CopiesEverySliceFromItsTile) {
  Tiles tiles{.memory = {{1, bytes("ABCDEFGH")}, {2, bytes("IJKLMNOP")}, {3, bytes("QRST")}}};
  // Unsorted, adjacent in the host buffer, touching the ends of tiles 2 and 3, one empty.
  const Binding t = tensor({slice(2, kBase + 6, 0, 2), slice(1, kBase, 2, 3), slice(3, kBase, 8, 4),
                            slice(2, kBase, 5, 1), slice(1, kBase + 8, 9, 0), slice(3, kBase, 12, 0)});
  // Two bytes longer than the slices reach, which gather_tensor accepts where place_tensor refuses
  // a longer buffer. Offsets 6 and 7 belong to no slice and 12 and 13 lie past the last one, so
  // those four dots have to remain.
  auto host = bytes("..............");
  const auto gathered = gather_tensor(t, tiles.reader(), host);
  ASSERT_TRUE(gathered) << gathered.error();
  EXPECT_EQ(*gathered, 10u);
  EXPECT_EQ(text(host), "OPABCI..QRST..");
  // Once per run of slices on one tile.
  EXPECT_EQ(tiles.asked, (std::vector<std::uint32_t>{2, 1, 3, 2, 1, 3}));
}

TEST(GatherTensor, RefusesBeforeCopyingAnything) {
  const struct {
    const char* name;
    std::vector<RegionSlice> slices;
    // The last three cases need 2 to 6 bytes, so with 10 the size passes and the fault found is
    // the one on the tile.
    std::size_t host_size;
    std::string error;
  } cases[] = {
      {"host buffer too small", {slice(1, kBase, 0, 2), slice(2, kBase, 7, 4)}, 10,
       "tensor t needs 11 bytes, the buffer holds 10"},
      {"no memory for a tile", {slice(1, kBase, 0, 2), slice(9, kBase, 2, 2)}, 10,
       "tensor t has a slice on tile 9, which has no memory given"},
      {"past the end of its tile", {slice(1, kBase, 0, 2), slice(2, kBase + 5, 2, 4)}, 10,
       "slice 1 of tensor t at 0x4c005 (+4 bytes) lies outside the memory of tile 2"},
      {"below the memory's base", {slice(1, kBase - 2, 0, 2)}, 10,
       "slice 0 of tensor t at 0x4bffe (+2 bytes) lies outside the memory of tile 1"},
  };
  for (const auto& c : cases) {
    Tiles tiles{.memory = {{1, bytes("ABCDEFGH")}, {2, bytes("IJKLMNOP")}}};
    auto host = bytes(std::string(c.host_size, '.'));
    const auto gathered = gather_tensor(tensor(c.slices), tiles.reader(), host);
    ASSERT_FALSE(gathered) << c.name;
    EXPECT_EQ(gathered.error(), PackageError::argument(c.error)) << c.name;
    EXPECT_EQ(text(host), std::string(c.host_size, '.')) << c.name;
  }
  std::vector<std::byte> host(4);
  // A TileMemory with nothing in it is reported like a tile without memory.
  EXPECT_EQ(gather_tensor(tensor({slice(1, kBase, 0, 4)}), TileMemory{}, host).error(),
            PackageError::argument("tensor t has a slice on tile 1, which has no memory given"));
}

TEST(PlaceTensor, IntoTheMemoryOfEveryTile) {
  // Addresses are taken relative to the base the lookup returns, so 0x60006 on tile 1 becomes
  // index 6.
  Tiles tiles{.memory = {{1, bytes("........")}, {2, bytes("....")}}, .base = 0x60000};
  const auto host = bytes(kHost.substr(0, 7));
  const auto placed = place_tensor(
      tensor({slice(2, 0x60002, 0, 2), slice(1, 0x60000, 2, 3), slice(1, 0x60006, 5, 2)}), host,
      tiles.writer());
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(*placed, 7u);
  EXPECT_EQ(text(tiles.memory[1]), "cde...fg");
  EXPECT_EQ(text(tiles.memory[2]), "..ab");

  // The slice on tile 1 comes first and is legal, so "ab" would replace "cd" there if copying
  // began before tile 7 was looked up.
  const auto refused = place_tensor(tensor({slice(1, 0x60000, 0, 2), slice(7, 0x60000, 2, 2)}),
                                    std::span(host).first(4), tiles.writer());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            PackageError::argument("tensor t has a slice on tile 7, which has no memory given"));
  EXPECT_EQ(text(tiles.memory[1]), "cde...fg");
}

// Bindings made up at random: the host buffer cut into pieces of random sizes (some empty),
// dealt in random order to random places of four tiles without overlapping there.
Binding random_binding(std::mt19937& random, std::uint64_t host_size) {
  // With both ends among the cuts, the pieces cover each host byte exactly once, which is why a
  // gather can be expected to return the whole host size. Equal cuts give the empty pieces.
  std::vector<std::uint64_t> cuts{0, host_size};
  for (int i = std::uniform_int_distribution<int>(0, 40)(random); i > 0; --i) {
    cuts.push_back(std::uniform_int_distribution<std::uint64_t>(0, host_size)(random));
  }
  // Sorted so that the unsigned differences below cannot wrap.
  std::sort(cuts.begin(), cuts.end());
  std::vector<RegionSlice> slices;
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    slices.push_back(slice(std::uniform_int_distribution<std::uint32_t>(0, 3)(random), 0, cuts[i],
                           cuts[i + 1] - cuts[i]));
  }
  std::shuffle(slices.begin(), slices.end(), random);
  std::map<std::uint32_t, std::uint32_t> next;
  for (RegionSlice& s : slices) {
    // The next free address on this tile, kBase when the tile first comes up. A reference into a
    // std::map stays valid while other keys are inserted, and the additions below advance the
    // stored value, so slices on one tile cannot overlap.
    std::uint32_t& at = next.try_emplace(s.tile, kBase).first->second;
    at += std::uniform_int_distribution<std::uint32_t>(0, 16)(random);
    s.tile_address = at;
    at += static_cast<std::uint32_t>(s.size);
  }
  return tensor(std::move(slices));
}

TEST(TensorRoundTrip, GatherGivesBackWhatWasPlaced) {
  std::mt19937 random(20);
  for (int round = 0; round < 200; ++round) {
    const std::uint64_t size = std::uniform_int_distribution<std::uint64_t>(0, 3000)(random);
    const Binding binding = random_binding(random, size);
    std::vector<std::byte> host(size);
    for (std::byte& b : host) b = static_cast<std::byte>(random());

    // Placed tile by tile, as a loader fills one image after another...
    Tiles tiles;
    for (std::uint32_t tile = 0; tile < 4; ++tile) {
      auto& image = tiles.memory[tile];
      // Room for the worst case: at most 41 pieces with gaps of up to 16 bytes plus 3000 bytes of
      // data reach 3656 bytes, well under 0x10000.
      image.assign(0x10000, std::byte{0});
      ASSERT_TRUE(place_tensor(binding, host, {.physical_tile = tile, .load_base = kBase}, image)) << round;
    }
    // Filled with something other than zero, so that bytes gather_tensor skipped do not pass for
    // zeros read from a tile.
    std::vector<std::byte> back(size, std::byte{0xee});
    const auto gathered = gather_tensor(binding, tiles.reader(), back);
    ASSERT_TRUE(gathered) << round;
    EXPECT_EQ(*gathered, size) << round;
    EXPECT_EQ(back, host) << round;

    // ...and all at once, into memory that is then read back the same.
    Tiles again;
    for (std::uint32_t tile = 0; tile < 4; ++tile) again.memory[tile].assign(0x10000, std::byte{0});
    ASSERT_TRUE(place_tensor(binding, host, again.writer())) << round;
    // Compares the gaps between slices too, so a byte written outside its slice shows up; both
    // sides therefore start from the same zero fill.
    EXPECT_EQ(again.memory, tiles.memory) << round;
  }
}

TEST(ArrayLayout, TheBindingsShapeWhenItHoldsTheBytes) {
  const struct {
    const char* dtype;
    std::vector<std::uint32_t> shape;
    // Passed to array_layout apart from the binding, whose slices stay empty here. The shape is
    // kept when element size times dimensions equals this count: f32 with {2, 3} is 4 * 6 = 24.
    std::uint64_t bytes;
    FlatArray flat;
  } cases[] = {
      {"f32", {2, 3}, 24, FlatArray::No},
      {"bf16", {4}, 8, FlatArray::No},
      {"u8", {}, 1, FlatArray::No},                // a scalar
      {"i16", {0, 5}, 0, FlatArray::No},           // nothing in it
      {"f32", {2, 3}, 20, FlatArray::ShapeMismatch},  // the slices hold fewer bytes than the shape
      {"f32", {2, 3}, 28, FlatArray::ShapeMismatch},  // or more
      {"q4", {8}, 4, FlatArray::UnknownDtype},        // a type the library does not know
      {"q4", {4}, 4, FlatArray::UnknownDtype},        // however well its shape would fit bytes
      {"f64", {0xffffffff, 0xffffffff, 0xffffffff}, 64, FlatArray::ShapeMismatch},  // a product past 64 bits
  };
  for (const auto& c : cases) {
    const Binding binding{.name = "t", .dtype = c.dtype, .shape = c.shape, .slices = {}};
    const ArrayLayout layout = array_layout(binding, c.bytes);
    const bool shaped = c.flat == FlatArray::No;
    EXPECT_EQ(layout.shaped, shaped) << c.dtype << " " << c.bytes;
    EXPECT_EQ(layout.flat, c.flat) << c.dtype << " " << c.bytes;
    if (shaped) {
      EXPECT_EQ(layout.element, element_type(c.dtype));
      EXPECT_EQ(layout.shape, std::vector<std::uint64_t>(c.shape.begin(), c.shape.end()));
    } else {
      EXPECT_EQ(layout.element, std::nullopt);
      // The flat form counts bytes, not elements: f32 {2, 3} with 20 bytes gives shape {20}, not
      // {5}.
      EXPECT_EQ(layout.shape, std::vector<std::uint64_t>{c.bytes});
    }
  }
}

TEST(CheckHostArray, TheBindingsTypeAndShapeOrOneDimension) {
  const struct {
    const char* dtype;
    std::vector<std::uint32_t> shape;
    // In NumPy's array-interface form: byte order, kind, bytes per element. "<f2" is a
    // little-endian two-byte float, and "|" stands where byte order does not apply.
    const char* typestr;
    // Accepted are the binding's own dimensions or a single one with the same element count: {6}
    // passes for {1, 3, 2}, but {1, 6} fails for {6}. With the unknown dtype q4 neither type nor
    // shape is held against the array, so {3, 3} passes for {8}.
    std::vector<std::uint64_t> array_shape;
    const char* error;  // empty when accepted
  } cases[] = {
      {"f16", {1, 3, 2}, "<f2", {1, 3, 2}, ""},
      {"f16", {1, 3, 2}, "<f2", {6}, ""},                 // flat, same element count
      {"f16", {1, 3, 2}, "=f2", {1, 3, 2}, ""},           // the machine's own order
      {"bf16", {4}, "<u2", {4}, ""},                      // bfloat16 travels as uint16
      {"bool", {}, "|b1", {}, ""},
      {"q4", {8}, "<c8", {3, 3}, ""},                     // a dtype the library does not know
      {"f16", {1, 3, 2}, "<f8", {1, 3, 2}, "tensor t is f16 (float16), the array is float64"},
      {"i32", {2}, "<f4", {2}, "tensor t is i32 (int32), the array is float32"},
      {"i32", {2}, "<c8", {2}, "tensor t is i32 (int32), the array is <c8"},
      {"u8", {2, 3}, "|u1", {3, 2}, "tensor t has shape (2, 3), the array (3, 2)"},
      {"u8", {2, 3}, "|u1", {5}, "tensor t has shape (2, 3), the array (5,)"},
      {"u8", {6}, "|u1", {1, 6}, "tensor t has shape (6,), the array (1, 6)"},
  };
  for (const auto& c : cases) {
    const Binding binding{.name = "t", .dtype = c.dtype, .shape = c.shape, .slices = {}};
    const auto checked = check_host_array(binding, c.typestr, c.array_shape);
    // Looks at the first character, since comparing the pointer with "" would compare addresses.
    if (*c.error == '\0') {
      EXPECT_TRUE(checked) << c.dtype << " " << c.typestr << ": " << checked.error();
    } else {
      ASSERT_FALSE(checked) << c.dtype << " " << c.typestr;
      EXPECT_EQ(checked.error(), PackageError::argument(c.error));
    }
  }
}

TEST(FindTensor, ByNameAcrossInputsOutputsAndWeights) {
  Application app;
  app.inputs = {tensor({}), Binding{.name = "x"}};
  app.inputs[0].name = "in";
  app.outputs = {Binding{.name = "out"}};
  // Ten weights, so that the message below stops after eight and counts the other 2.
  for (int i = 0; i < 10; ++i) app.weights.push_back(Binding{.name = "w" + std::to_string(i)});
  // Compared by address: the result points into the Application and is no copy, so the lists must
  // not be changed while it is in use.
  EXPECT_EQ(*find_tensor(app, "x"), &app.inputs[1]);
  EXPECT_EQ(*find_tensor(app, "out"), &app.outputs[0]);
  EXPECT_EQ(*find_tensor(app, "w9"), &app.weights[9]);
  EXPECT_EQ(find_tensor(app, "X").error(),
            PackageError::argument("no tensor X in the package; inputs in, x; outputs out; weights "
                                  "w0, w1, w2, w3, w4, w5, w6, w7 and 2 more"));
  EXPECT_EQ(find_tensor(Application{}, "").error(),
            PackageError::argument("no tensor  in the package; inputs none; outputs none; weights none"));
}

// Tile 5 with a segment "xy" of 4 bytes at the base, tile 9 with nothing reserved.
Application two_tiles() {
  Application app;
  app.tiles = {TileImage{.physical_tile = 5,
                         .segments = {Segment{.address = kBase, .memory_size = 4,
                                              .data = SharedBytes(bytes("xy"))}}},
               TileImage{.physical_tile = 9}};
  // Five host bytes over both tiles: "ab" goes to tile 5 and "cde" to tile 9, four bytes above a
  // base where no segment reserves memory.
  app.inputs = {tensor({slice(9, kBase + 4, 2, 3), slice(5, kBase + 2, 0, 2)})};
  // The first byte falls on the segment's "y", the second on kBase + 6, past the 4 reserved bytes,
  // so the image has to grow to 7.
  app.weights = {tensor({slice(5, kBase + 1, 0, 1), slice(5, kBase + 6, 1, 1)})};
  app.weights[0].name = "w";
  return app;
}

// Keeps what the sink of load_images received, by physical tile number. A tile with an empty image
// still gets an entry, so an empty map means the sink was not called.
std::map<std::uint32_t, std::string> loaded(const Application& app,
                                            const std::vector<HostTensor>& tensors,
                                            std::expected<void, PackageError>* result = nullptr) {
  std::map<std::uint32_t, std::string> images;
  auto done = load_images(app, tensors, kBase,
                          [&](const TileImage& tile, auto image) -> std::expected<void, PackageError> {
                            std::string seen = text(image);
                            // Zero bytes become the digit 0 so that expected images can be plain
                            // literals, which a real zero would cut short.
                            std::replace(seen.begin(), seen.end(), '\0', '0');
                            images[tile.physical_tile] = seen;
                            return {};
                          });
  if (result) *result = std::move(done);
  return images;
}

TEST(LoadImages, EveryTileWithTheTensorsPlaced) {
  const Application app = two_tiles();
  const auto input = bytes("abcde");
  const auto weight = bytes("PQ");
  std::expected<void, PackageError> result;
  // Tile 5 starts as x, y, 0, 0; "P" replaces y, "ab" takes indexes 2 and 3, and "Q" at index 6
  // leaves 4 and 5 zero. Tile 9 is four zeros and then "cde".
  EXPECT_EQ(loaded(app, {{&app.inputs[0], input}, {&app.weights[0], weight}}, &result),
            (std::map<std::uint32_t, std::string>{{5, "xPab00Q"}, {9, "0000cde"}}));
  EXPECT_TRUE(result);
  // In the order given: the input's "a" now lands over the weight's "P".
  Application overlapping = two_tiles();
  overlapping.inputs[0].slices[1].tile_address = kBase + 1;
  EXPECT_EQ(loaded(overlapping, {{&overlapping.weights[0], weight}, {&overlapping.inputs[0], input}})[5],
            "xab000Q");
  // Without tensors an image is as long as its segments reserve, and tile 9 still reaches the sink
  // with an empty one.
  EXPECT_EQ(loaded(app, {}), (std::map<std::uint32_t, std::string>{{5, "xy00"}, {9, ""}}));

  // A sink's failure (a device write) ends the load and is its result.
  int made = 0;
  const auto stopped = load_images(app, {}, kBase, [&](const TileImage&, auto) -> std::expected<void, PackageError> {
    ++made;
    return std::unexpected(PackageError(std::make_error_code(std::errc::io_error)));
  });
  EXPECT_EQ(made, 1);
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), PackageError(std::make_error_code(std::errc::io_error)));
}

TEST(LoadImages, RefusesBeforeMakingAnyImage) {
  const auto input = bytes("abcdef");
  const struct {
    const char* name;
    void (*change)(Application&);
    std::size_t host_size;
    std::string error;
  } cases[] = {
      {"host buffer too small", [](Application&) {}, 4, "tensor t needs 5 bytes, the buffer holds 4"},
      {"host buffer too large", [](Application&) {}, 6, "tensor t needs 5 bytes, the buffer holds 6"},
      {"a slice on a tile without an image",
       [](Application& a) { a.inputs[0].slices[1].tile = 6; }, 5,
       "tensor t has a slice on tile 6, which has no memory given"},
      {"a slice past the end of tile memory",
       [](Application& a) { a.inputs[0].slices[0].tile_address = kTileMemoryEnd - 2; }, 5,
       "slice 0 of tensor t at 0xe7ffe (+3 bytes) lies outside the memory of tile 9"},
      {"a slice below the load base",
       [](Application& a) { a.inputs[0].slices[1].tile_address = kBase - 1; }, 5,
       "slice 1 of tensor t at 0x4bfff (+2 bytes) lies outside the memory of tile 5"},
      {"a segment below the load base",
       [](Application& a) { a.tiles[1].segments = {Segment{.address = kBase - 4, .memory_size = 1}}; },
       5, "segment at 0x4bffc on tile 9 lies below load base 0x4c000"},
  };
  // The slice near the end is held against the end of tile memory, not against an image's length,
  // as images grow to fit their slices: 3 bytes from 0xe7ffe go one past 0xe8000.
  for (const auto& c : cases) {
    Application app = two_tiles();
    c.change(app);
    std::expected<void, PackageError> result;
    EXPECT_TRUE(loaded(app, {{&app.inputs[0], std::span(input).first(c.host_size)}}, &result).empty())
        << c.name;
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error(), PackageError::argument(c.error)) << c.name;
  }
  const Application app = two_tiles();
  std::expected<void, PackageError> result;
  // A null binding has no name to report, so the message gives the tensor's position in the list.
  EXPECT_TRUE(loaded(app, {{nullptr, input}}, &result).empty());
  EXPECT_EQ(result.error(), PackageError::argument("host tensor 0 has no binding"));
}

TEST(LoadImage, OneTileLookingOnlyAtItsSlices) {
  Application app = two_tiles();
  app.inputs[0].slices[0].tile = 6;  // on a tile without an image, but not on tile 5
  const auto input = bytes("abcde");
  const auto weight = bytes("PQ");
  // These point at app's own bindings and are used below with a copy of the package too, so a
  // binding need not be part of the Application passed in.
  const std::vector<HostTensor> tensors{{&app.inputs[0], input}, {&app.weights[0], weight}};
  const auto image = load_image(app, 5, tensors, kBase);
  ASSERT_TRUE(image) << image.error();
  // The length is given because the literal contains zero bytes; without it the string would end
  // after "xPab".
  EXPECT_EQ(*image, bytes(std::string("xPab\0\0Q", 7)));
  // By physical number: a copy of the package, or of its tiles, finds the same tile.
  const Application copy = app;
  EXPECT_EQ(load_image(copy, app.tiles[0].physical_tile, tensors, kBase).value(), *image);
  // Tile 9 reserves nothing and lost its one slice to tile 6 above, so its image is empty, which
  // is no error.
  EXPECT_EQ(load_image(app, 9, tensors, kBase).value(), std::vector<std::byte>{});
  EXPECT_EQ(load_image(app, 7, tensors, kBase).error(),
            PackageError::argument("the package has no tile 7"));
  // Tile 5 takes just host bytes 0 and 1, which three bytes would cover, but the size is checked
  // for the whole tensor.
  const std::vector<HostTensor> short_input{{&app.inputs[0], std::span(input).first(3)}};
  EXPECT_EQ(load_image(app, 5, short_input, kBase).error(),
            PackageError::argument("tensor t needs 5 bytes, the buffer holds 3"));
}

}  // namespace
}  // namespace kiv_package

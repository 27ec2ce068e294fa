/*
 * Checks how read_bindings turns a Cap'n Proto list into Binding values and which error comes out
 * when the list is malformed. Messages come from typed builders, from untyped structs of a chosen
 * size, or from raw words where two pointers must share a target; each is opened and then decoded
 * under a budget. A binding has no data words and four pointers: name 0, dtype 1, shape 2 and
 * slices 3. Faults surface in that slot order, and an earlier binding's fault comes before a later
 * one's. The last test takes the same path through a whole package read.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/decoders.hpp"
#include "support/fixtures.hpp"
#include "support/wire_builders.hpp"

namespace kiv_package::testing {
namespace {

// The budget is new for each call, so what one decode charges cannot affect the next.
std::expected<std::vector<Binding>, PackageError> decode(OpenedMessage& opened) {
  auto budget = ample_budget();
  return read_bindings(opened.root<capnp::List<wire::Binding>>(), budget);
}

TEST(DecodeBindings, CopiesEveryFieldInWireOrderKeepingDuplicates) {
  capnp::MallocMessageBuilder message;
  // The list hangs directly from the message root through an AnyPointer, so no package is needed
  // around it.
  auto list = message.getRoot<capnp::AnyPointer>().initAs<capnp::List<wire::Binding>>(3);
  list[0].setName("x");
  list[0].setDtype("f16");
  auto shape = list[0].initShape(3);
  shape.set(0, 4);
  shape.set(1, 1);
  shape.set(2, 4);
  auto slices = list[0].initSlices(2);
  slices[0].setTile(9);
  slices[0].setTileAddress(0x4c000);
  // One above the 32-bit range: a decoder that cut the offset to 32 bits would return 0.
  slices[0].setFileOffset(0x1'0000'0000);
  slices[0].setSize(0x1'0000'0001);  // above 32 bits: kept for validation to judge
  slices[1].setTile(9);
  slices[1].setTileAddress(0x4c000);
  list[1].setName("x");  // a duplicate name, empty dtype and lists
  list[2].setDtype("\xc3\xa9t\xc3\xa9");  // null name reads empty
  OpenedMessage opened(message);
  auto decoded = decode(opened);
  ASSERT_TRUE(decoded) << decoded.error();

  // Members left out must come back as their defaults, so the second slice has offset and size 0
  // and the third binding an empty name.
  const std::vector<Binding> expected = {
      {.name = "x",
       .dtype = "f16",
       .shape = {4, 1, 4},
       .slices = {{.tile = 9, .tile_address = 0x4c000, .file_offset = 0x1'0000'0000,
                   .size = 0x1'0000'0001},
                  {.tile = 9, .tile_address = 0x4c000}}},
      {.name = "x"},
      {.dtype = "\xc3\xa9t\xc3\xa9"},
  };
  EXPECT_EQ(*decoded, expected);
}

// A Cap'n Proto struct may be shorter or longer than the reader's schema. Missing fields must read
// as defaults and surplus ones must be ignored, not refused.
TEST(DecodeBindings, ShortAndLongElements) {
  {
    SCOPED_TRACE("binding with two pointers: shape and slices empty");
    AnyStructList list(0, 2, 1);
    put_text(list[0], 0, "in");
    put_text(list[0], 1, "u8");
    OpenedMessage opened(list.message());
    auto decoded = decode(opened);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, (std::vector<Binding>{{.name = "in", .dtype = "u8"}}));
  }
  {
    SCOPED_TRACE("binding with data and an extra pointer, both ignored");
    AnyStructList list(2, 5, 1);
    // All bits set, so a decoder that took this word for part of a field would show it in the
    // comparison.
    put64(list[0], 0, ~0ull);
    put_text(list[0], 0, "in");
    put_text(list[0], 4, "extra");
    OpenedMessage opened(list.message());
    auto decoded = decode(opened);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, (std::vector<Binding>{{.name = "in"}}));
  }
  struct SliceCase {
    const char* name;
    std::uint16_t data_words, pointers;
    RegionSlice expected;
  };
  const SliceCase slice_cases[] = {
      {"no data", 0, 0, {}},
      {"one data word", 1, 0, {.tile = 1, .tile_address = 2}},
      {"two data words", 2, 0, {.tile = 1, .tile_address = 2, .file_offset = 0x0000000400000003}},
      {"longer, with a pointer", 4, 1,
       {.tile = 1, .tile_address = 2, .file_offset = 0x0000000400000003,
        .size = 0x0000000600000005}},
  };
  for (const SliceCase& c : slice_cases) {
    SCOPED_TRACE(c.name);
    capnp::MallocMessageBuilder message;
    auto list = message.getRoot<capnp::AnyPointer>().initAs<capnp::List<wire::Binding>>(1);
    // Fills the slices slot with two elements of the case's own size in place of the schema's.
    auto slices = capnp::AnyStruct::Builder(list[0]).getPointerSection()[3].initAsListOfAnyStruct(
        c.data_words, c.pointers, 2);
    // Numbers the 32-bit halves from 1, stopping at the end of the struct or after three words.
    // Halves 3 and 4 form the file offset, low half first, hence 0x0000000400000003; halves 5 and
    // 6 form the size in the same way.
    for (std::uint32_t i = 0; i < 2u * c.data_words && i < 6; ++i) put32(slices[0], 4 * i, i + 1);
    OpenedMessage opened(message);
    auto decoded = decode(opened);
    ASSERT_TRUE(decoded) << decoded.error();
    // The second slice was left zero, so it must decode to the default. That also shows that the
    // decoder steps by the element size in the message: a wrong step would read the first slice's
    // numbers or miss the second.
    EXPECT_EQ((*decoded)[0].slices, (std::vector<RegionSlice>{c.expected, {}}));
  }
}

TEST(DecodeBindings, FaultsAndTheirOrder) {
  struct Case {
    const char* name;
    std::vector<Damage> bindings;  // one damage per binding, in list order
    const char* expected;          // part of the error's debug rendering
  };
  const Damage sound = [](capnp::AnyStruct::Builder b) { put_text(b, 0, "ok"); };
  // Two valid bytes precede the bad one. The text stops after the 2, so the rest of the rendering
  // is not pinned.
  const char* kNotUtf8Error = "Utf8(Utf8Error { valid_up_to: 2";
  // A case with two faults proves an order only if they give different errors, so pair faults
  // whose expected texts differ when adding one.
  const Case cases[] = {
      {"name not a text", {struct_at(0)}, "non-list pointer"},
      {"name without its NUL", {unterminated_text_at(0)}, "expected cptr[unboundedSize]"},
      {"name not UTF-8", {not_utf8_at(0)}, kNotUtf8Error},
      {"dtype not a text", {struct_at(1)}, "non-list pointer"},
      {"dtype not UTF-8", {not_utf8_at(1)}, kNotUtf8Error},
      {"shape a struct", {struct_at(2)}, "non-list pointer"},
      {"shape a list of bytes", {bytes_at(2)}, "incompatible element type"},
      {"slices a struct", {struct_at(3)}, "non-list pointer"},
      {"slices a list of bits", {bits_at(3)}, "bit list"},
      {"name before dtype", {all({not_utf8_at(0), struct_at(1)})}, kNotUtf8Error},
      {"dtype before shape", {all({not_utf8_at(1), struct_at(2)})}, kNotUtf8Error},
      {"shape before slices", {all({struct_at(2), bits_at(3)})}, "non-list pointer"},
      {"first bad binding wins", {sound, not_utf8_at(1), struct_at(0)}, kNotUtf8Error},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No data words and four pointers is a binding's full size, so every slot that a damage writes
    // to exists.
    AnyStructList list(0, 4, static_cast<std::uint32_t>(c.bindings.size()));
    for (std::uint32_t i = 0; i < c.bindings.size(); ++i) c.bindings[i](list[i]);
    OpenedMessage opened(list.message());
    EXPECT_TRUE(contains(error_of(decode(opened)), c.expected));
  }
}

// Many names that all point at one long text: each copy is charged, so a small message cannot
// demand gigabytes of strings.
TEST(DecodeBindings, NamesSharingOneTextAreRefusedOnceBeyondTheMessage) {
  // The 4096 copies of 1024 words would take 4,194,304 words, while the message has 2 + 4 * 4096 +
  // 1024 = 17,410.
  const std::uint32_t count = 4096, text_words = 1024;
  // The root points to a list of inline structs, whose length is given in words without the tag
  // that follows. The tag holds the element count and the struct size of no data words and four
  // pointers.
  std::vector<std::uint64_t> words = {list_pointer(0, 7, 4 * count),
                                      struct_pointer(static_cast<std::int32_t>(count), 0, 4)};
  const std::size_t text_at = 2 + 4 * std::size_t{count};
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t pointer_at = words.size();
    // Pointer offsets count from the word after the pointer, hence the - 1. The first name is at
    // word 2 and the text at word 16386, so its offset is 16383; later names get smaller offsets
    // to the same place.
    words.push_back(list_pointer(static_cast<std::int32_t>(text_at - pointer_at - 1), 2,
                                 text_words * 8));
    words.insert(words.end(), {0, 0, 0});
  }
  words.insert(words.end(), text_words - 1, 0x6161616161616161ull);
  // The top byte is last in memory, so the text is 8191 letters and a NUL, matching the 8192 bytes
  // that the pointers declare.
  words.push_back(0x0061616161616161ull);  // ends in its NUL

  OpenedMessage opened(words);
  ElementBudget budget(opened.message_words());
  auto decoded = read_bindings(opened.root<capnp::List<wire::Binding>>(), budget);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().debug(),
            R"(Capnp(Exception { kind: Failed, description: "message refers to more data than it holds" }))");

  // Given room for every copy, the same list decodes: the refusal is the budget's alone.
  ElementBudget ample(opened.message_words() * 4096);
  EXPECT_TRUE(read_bindings(opened.root<capnp::List<wire::Binding>>(), ample));
}

TEST(DecodeBindings, ThroughApplicationRead) {
  capnp::MallocMessageBuilder message;
  auto root = minimal_package(message);
  // The slice below lies on tile 5, so the package needs a tile with that number.
  root.getTiles()[0].setPhysicalTile(5);
  auto outputs = root.initOutputs(2);
  outputs[0].setName("logits");
  outputs[0].setDtype("f32");
  outputs[0].initShape(1).set(0, 2);
  auto slice = outputs[0].initSlices(1)[0];
  slice.setTile(5);
  slice.setTileAddress(0x4c000);
  slice.setSize(8);
  outputs[1].setName("aux");
  root.initWeights(1)[0].setName("w");
  auto app = read_bytes(frame(message));
  ASSERT_TRUE(app) << app.error();
  EXPECT_TRUE(app->inputs.empty());
  ASSERT_EQ(app->outputs.size(), 2u);
  EXPECT_EQ(app->outputs[0],
            (Binding{.name = "logits", .dtype = "f32", .shape = {2},
                     .slices = {{.tile = 5, .tile_address = 0x4c000, .size = 8}}}));
  EXPECT_EQ(app->outputs[1].name, "aux");
  ASSERT_EQ(app->weights.size(), 1u);
  EXPECT_EQ(app->weights[0].name, "w");

  // A dtype no rule looks at still fails the read when it is not UTF-8.
  outputs[1].setDtype(kj::StringPtr("ab\xff"));
  // frame serialises the same builder again, so this is the package that has just been read, with
  // one dtype changed.
  EXPECT_TRUE(contains(read_error(frame(message)), "Utf8("));
}

}  // namespace
}  // namespace kiv_package::testing

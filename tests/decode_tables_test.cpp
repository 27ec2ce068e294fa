/*
 * Checks the decoding of four flat tables: entry points, device configuration writes, debug
 * symbols and debug regions. They are tested together because their elements are alike: a few
 * 32-bit values and, except for the writes, a name in pointer 0. That lets one untyped list be
 * read as each of the four types in turn, with the results or errors compared per type. The last
 * test frames a whole package and goes through read_bytes, which also fixes the order of symbols
 * before regions.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/decoders.hpp"
#include "support/fixtures.hpp"
#include "support/wire_builders.hpp"

namespace kiv_package::testing {
namespace {

// Wire cannot be deduced from the arguments, so callers name it, while the decoder's type is
// deduced and its own result type is returned. Each call makes a new budget, so decoding one
// opened message several times does not add up against a single allowance.
template <typename Wire, typename Decoder>
auto decode(OpenedMessage& opened, Decoder decoder) {
  auto budget = ample_budget();
  return decoder(opened.root<capnp::List<Wire>>(), budget);
}

TEST(DecodeTables, CopyEveryFieldInWireOrderKeepingDuplicates) {
  capnp::MallocMessageBuilder message;
  // All four tables hang off one application root here, so they are read from one message and
  // share the budget below.
  auto root = message.initRoot<wire::Application>();
  auto entries = root.initEntryPoints(2);
  entries[0].setName("main");
  entries[0].setCommand(3);
  entries[0].setExternalSyncs(0xffffffff);
  entries[1].setName("main");
  auto writes = root.initDeviceConfigWrites(3);
  writes[0].setOffset(8);
  writes[0].setValue(1);
  writes[1].setOffset(8);  // repeated: kept for validation to reject
  writes[1].setValue(2);
  writes[2].setOffset(3);
  auto symbols = root.initDebugSymbols(2);
  symbols[0].setName("_start");
  symbols[0].setAddress(0x4c000);
  symbols[1].setAddress(7);  // null name
  auto regions = root.initDebugRegions(2);
  regions[0].setPhysicalTile(0xffffffff);
  regions[0].setAddress(0xfffffff0);
  regions[0].setSize(0x100);  // wraps past the end of the address space: kept
  regions[0].setName("stack");
  regions[1].setName("stack");

  OpenedMessage opened(message);
  auto budget = ample_budget();
  auto app = opened.root<wire::Application>();
  auto e = read_entry_points(app.getEntryPoints(), budget);
  auto w = read_device_config_writes(app.getDeviceConfigWrites(), budget);
  auto s = read_debug_symbols(app.getDebugSymbols(), budget);
  auto r = read_debug_regions(app.getDebugRegions(), budget);
  // Checked before the results are dereferenced, since a failed read holds an error and no vector.
  ASSERT_TRUE(e && w && s && r);
  EXPECT_EQ(*e, (std::vector<EntryPoint>{{"main", 3, 0xffffffff}, {"main", 0, 0}}));
  EXPECT_EQ(*w, (std::vector<DeviceConfigWrite>{{8, 1}, {8, 2}, {3, 0}}));
  EXPECT_EQ(*s, (std::vector<DebugSymbol>{{"_start", 0x4c000}, {"", 7}}));
  EXPECT_EQ(*r, (std::vector<DebugRegion>{{0xffffffff, 0xfffffff0, 0x100, "stack"},
                                          {0, 0, 0, "stack"}}));

  // Nothing is set on this root, so its four list pointers are null; each must decode to an empty
  // table and not to an error.
  capnp::MallocMessageBuilder empty_message;
  empty_message.initRoot<wire::Application>();
  OpenedMessage empty(empty_message);
  auto none = empty.root<wire::Application>();
  EXPECT_EQ(read_entry_points(none.getEntryPoints(), budget)->size(), 0u);
  EXPECT_EQ(read_device_config_writes(none.getDeviceConfigWrites(), budget)->size(), 0u);
  EXPECT_EQ(read_debug_symbols(none.getDebugSymbols(), budget)->size(), 0u);
  EXPECT_EQ(read_debug_regions(none.getDebugRegions(), budget)->size(), 0u);
}

// Every data word filled with 1, 2, 3, ... by 32-bit slot, and pointer 0 set to "n".
void number(AnyStructList& list, std::uint16_t data_words, std::uint16_t pointers) {
  // A data word holds two of these slots, so three words give 1 to 6 at bytes 0 to 20. Only
  // element 0 is written.
  for (std::uint32_t i = 0; i < 2u * data_words; ++i) put32(list[0], 4 * i, i + 1);
  if (pointers > 0) put_text(list[0], 0, "n");
  // Further pointers get a text that must not turn up in any decoded record.
  for (std::uint16_t p = 1; p < pointers; ++p) put_text(list[0], p, "ignored");
}

TEST(DecodeTables, ShortAndLongElements) {
  struct Case {
    const char* name;
    std::uint16_t data_words, pointers;
    EntryPoint entry;
    DeviceConfigWrite write;
    DebugSymbol symbol;
    DebugRegion region;
  };
  // Each row gives one element size and what the four types make of the same bytes. With one data
  // word the slots are 1 and 2: an entry point takes both, a symbol takes 1 as its address, and a
  // region gets tile 1 and address 2 but size 0, as its third slot is missing. With three words
  // the region's size becomes 3, and slots 4 to 6 are ignored.
  const Case cases[] = {
      {"no sections", 0, 0, {}, {}, {}, {}},
      {"one data word, no pointers", 1, 0, {"", 1, 2}, {1, 2}, {"", 1}, {1, 2, 0, ""}},
      {"no data, one pointer", 0, 1, {"n", 0, 0}, {0, 0}, {"n", 0}, {0, 0, 0, "n"}},
      {"longer than written", 3, 2, {"n", 1, 2}, {1, 2}, {"n", 1}, {1, 2, 3, "n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnyStructList list(c.data_words, c.pointers, 1);
    number(list, c.data_words, c.pointers);
    OpenedMessage opened(list.message());
    EXPECT_EQ(*decode<wire::EntryPoint>(opened, read_entry_points),
              std::vector<EntryPoint>{c.entry});
    // A write has no pointer in its layout, so the name present in some rows has no effect on it.
    EXPECT_EQ(*decode<wire::DeviceConfigWrite>(opened, read_device_config_writes),
              std::vector<DeviceConfigWrite>{c.write});
    EXPECT_EQ(*decode<wire::DebugSymbol>(opened, read_debug_symbols),
              std::vector<DebugSymbol>{c.symbol});
    EXPECT_EQ(*decode<wire::DebugRegion>(opened, read_debug_regions),
              std::vector<DebugRegion>{c.region});
  }
}

// The three tables with a name share its faults; the name is their only pointer.
TEST(DecodeTables, NameFaults) {
  struct Case {
    const char* name;
    // One damage per list element, applied by index; the list is made exactly this long.
    std::vector<Damage> elements;
    const char* expected;
  };
  const Damage sound = [](capnp::AnyStruct::Builder b) { put_text(b, 0, "ok"); };
  const Case cases[] = {
      {"name a struct", {struct_at(0)}, "non-list pointer"},
      {"name a list of 32-bit values",
       {[](capnp::AnyStruct::Builder b) {
         // The pointer does lead to a list, but of four-byte elements, and a text has to be a list
         // of bytes. This takes a different error path from the struct case above.
         b.getPointerSection()[0].initAs<capnp::List<std::uint32_t>>(2);
       }},
       "non-bytes"},
      {"name without its NUL", {unterminated_text_at(0)}, "expected cptr[unboundedSize]"},
      {"name not UTF-8", {not_utf8_at(0)}, "Utf8(Utf8Error { valid_up_to: 2"},
      {"first bad element wins", {sound, not_utf8_at(0), struct_at(0)}, "Utf8("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Two data words are enough for the three values of a region, the widest of the four types,
    // and the single pointer is the name.
    AnyStructList list(2, 1, static_cast<std::uint32_t>(c.elements.size()));
    for (std::uint32_t i = 0; i < c.elements.size(); ++i) c.elements[i](list[i]);
    OpenedMessage opened(list.message());
    EXPECT_TRUE(contains(error_of(decode<wire::EntryPoint>(opened, read_entry_points)),
                         c.expected));
    EXPECT_TRUE(contains(error_of(decode<wire::DebugSymbol>(opened, read_debug_symbols)),
                         c.expected));
    EXPECT_TRUE(contains(error_of(decode<wire::DebugRegion>(opened, read_debug_regions)),
                         c.expected));
    // The same elements read as configuration writes have no pointer to fail on.
    EXPECT_TRUE(decode<wire::DeviceConfigWrite>(opened, read_device_config_writes));
  }
}

TEST(DecodeTables, ThroughApplicationRead) {
  capnp::MallocMessageBuilder message;
  auto root = minimal_package(message);
  auto entries = root.initEntryPoints(1);
  entries[0].setName("main");
  entries[0].setCommand(2);
  auto writes = root.initDeviceConfigWrites(2);
  writes[0].setOffset(4);
  writes[0].setValue(9);
  writes[1].setOffset(8);
  auto symbols = root.initDebugSymbols(1);
  symbols[0].setName("f");
  symbols[0].setAddress(0x4c010);
  auto regions = root.initDebugRegions(1);
  regions[0].setPhysicalTile(0xffffffff);
  regions[0].setAddress(0x4c000);
  regions[0].setSize(16);
  regions[0].setName("r");
  auto app = read_bytes(frame(message));
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->entry_points, (std::vector<EntryPoint>{{"main", 2, 0}}));
  EXPECT_EQ(app->device_config_writes, (std::vector<DeviceConfigWrite>{{4, 9}, {8, 0}}));
  EXPECT_EQ(app->debug_symbols, (std::vector<DebugSymbol>{{"f", 0x4c010}}));
  EXPECT_EQ(app->debug_regions, (std::vector<DebugRegion>{{0xffffffff, 0x4c000, 16, "r"}}));

  // The symbols are decoded before the regions: a bad symbol name hides a bad region name.
  symbols[0].setName(kj::StringPtr("ab\xff"));
  // Puts a struct where the region's name belongs, which by itself would be reported as a non-list
  // pointer. Both faults are now present, so the UTF-8 error can only come from the symbol being
  // read first.
  any(regions[0]).getPointerSection()[0].initAsAnyStruct(1, 0);
  EXPECT_TRUE(contains(read_error(frame(message)), "Utf8("));
}

}  // namespace
}  // namespace kiv_package::testing

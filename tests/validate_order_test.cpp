// The order of the rule groups, and validation as the last step of a read: a package that
// breaks rules of two groups reports the earlier group, and only a package that passes every
// rule is handed out and announced as read.

#include <capnp/message.h>
#include <gtest/gtest.h>

#include <cstring>

#include "support/fixtures.hpp"
#include "support/validation_fixtures.hpp"

namespace kiv_package::testing {
namespace {

// Pins the order in which validation's rule groups run and checks that a read ends with
// validation. Each of the small functions here breaks one group's rules, and the order test
// applies them singly, in pairs and all together, expecting the earliest group's message. The read
// tests build a serialized package instead, frame it and read it back. They compare the returned
// application or error and the recorded events, so a failed package must show the starting event
// and nothing more.
void break_config_writes(Application& a) { a.device_config_writes.push_back({.offset = 0}); }
void break_tile_images(Application& a) { a.tiles.push_back(TileImage{.physical_tile = 1}); }
void break_profile_plans(Application& a) { a.profile_tiles.front().steps = {step(1)}; }
void break_debug_map(Application& a) { a.debug_regions.front().size = 0; }
// The new name is not empty, so the expected message comes from a clash with a binding already
// called x.
void break_bindings(Application& a) { a.outputs.front().name = "x"; }
void break_page_table(Application& a) { a.host_exchange.attach_order.push_back(5); }
// A 4-byte word at 0xffd ends at 0x1001, one byte past a page of 0x1000 bytes.
void break_startup(Application& a) { a.host_exchange.command_offset = 0xffd; }
void break_host_calls(Application& a) { a.host_exchange.calls.front().inputs.front().page = 5; }

TEST(ValidateOrder, EarlierGroupDecides) {
  struct Group {
    const char* name;
    void (*apply)(Application&);
    const char* message;
  };
  // The array order is the expected checking order, since the loops below treat a higher index as
  // a later group. A new group must be inserted at its place in that order.
  const Group groups[] = {
      {"configuration writes", break_config_writes,
       "unaligned or duplicate device configuration write"},
      {"tile images", break_tile_images, "duplicate physical tile 1"},
      {"profile plans", break_profile_plans, "invalid tile profile plan"},
      {"debug map", break_debug_map, "invalid package debug map"},
      {"bindings", break_bindings, "empty or duplicate binding x"},
      {"host page table", break_page_table, "invalid host page table"},
      {"host startup protocol", break_startup, "invalid host startup protocol"},
      {"host calls", break_host_calls, "host call fwd references missing page"},
  };
  // Each group alone, then each group together with every later one.
  for (std::size_t i = 0; i < std::size(groups); ++i) {
    SCOPED_TRACE(groups[i].name);
    // verdict returns text, so the expected error is turned into its debug form for the
    // comparison.
    const std::string expected = PackageError::invalid(groups[i].message).debug();
    Application alone = valid_application();
    groups[i].apply(alone);
    EXPECT_EQ(verdict(alone), expected);
    for (std::size_t j = i + 1; j < std::size(groups); ++j) {
      SCOPED_TRACE(groups[j].name);
      Application both = valid_application();
      groups[j].apply(both);
      // The later fault goes in first, so the earlier group's win cannot come from the order of
      // the edits.
      groups[i].apply(both);
      EXPECT_EQ(verdict(both), expected);
    }
  }
  Application everything = valid_application();
  for (const Group& g : groups) g.apply(everything);
  // Clearing the tiles also removes the repeated image, but other faults such as the bad
  // configuration write remain. The missing tiles must still be reported ahead of them.
  everything.tiles.clear();
  EXPECT_EQ(verdict(everything), R"(Invalid("application has no tiles"))");
}

// A package with two tiles, a binding on each and one host call, built with Cap'n Proto's own
// builders.
void build_package(capnp::MallocMessageBuilder& message) {
  auto root = minimal_package(message);
  auto tiles = root.initTiles(2);
  for (std::uint32_t t = 0; t < 2; ++t) {
    tiles[t].setPhysicalTile(t);
    auto segment = tiles[t].initSegments(1)[0];
    // The segment starts at the lowest allowed address and holds 0x10 data bytes in 0x100 bytes of
    // memory.
    segment.setAddress(0x4c000);
    segment.setMemorySize(0x100);
    auto data = segment.initData(0x10);
    std::memset(data.begin(), 0xa5, data.size());
  }
  auto inputs = root.initInputs(1);
  inputs[0].setName("x");
  auto in_slice = inputs[0].initSlices(1)[0];
  in_slice.setTile(0);
  in_slice.setTileAddress(0x60000);
  in_slice.setSize(0x10);
  auto outputs = root.initOutputs(1);
  outputs[0].setName("y");
  auto out_slice = outputs[0].initSlices(1)[0];
  out_slice.setTile(1);
  // 0xe7ff0 + 0x10 is 0xe8000, the end of the tile memory window, so a size of 0x11 goes one byte
  // past it.
  out_slice.setTileAddress(0xe7ff0);
  out_slice.setSize(0x10);

  auto exchange = root.initHostExchange();
  auto pages = exchange.initPages(1);
  pages[0].setIndex(3);
  pages[0].setSize(0x1000);
  // The entry is the page's index value 3, not its position 0 in the list.
  exchange.initAttachOrder(1).set(0, 3);
  exchange.setCommandPage(3);
  // 0xffc + 4 is 0x1000, so the command word ends exactly at the page's end.
  exchange.setCommandOffset(0xffc);
  auto call = exchange.initCalls(1)[0];
  call.setName("fwd");
  auto slice = call.initInputs(1)[0];
  slice.setPage(3);
  slice.setSize(0x100);
  call.initInputBatchEnds(1).set(0, 1);
}

std::vector<std::string> messages(const RecordingSubscriber& recorder) {
  std::vector<std::string> out;
  for (const auto& event : recorder.events) out.push_back(event.message);
  return out;
}

TEST(ValidateOnRead, PackagePassingEveryRuleIsReadAndAnnounced) {
  capnp::MallocMessageBuilder message;
  build_package(message);
  // The recorder is created before the read so that it is in place when the first event is sent.
  RecordingSubscriber recorder;
  auto app = read_bytes(frame(message));
  ASSERT_TRUE(app) << app.error();
  EXPECT_EQ(app->tiles.size(), 2u);
  EXPECT_EQ(app->host_exchange.calls.at(0).invocations, 1u);
  // Stopping here on a mismatch also guarantees that the event list is not empty when back() is
  // called below.
  ASSERT_EQ(messages(recorder),
            (std::vector<std::string>{"reading application package", "application package read"}));
  const auto& finish = recorder.events.back();
  EXPECT_EQ(finish.target, "kiv_package");
  EXPECT_EQ(finish.level, diagnostics::Level::Info);
  EXPECT_EQ(finish.fields, (std::vector<std::pair<std::string, std::string>>{
                               {"tiles", "2"}, {"compiler", "kivc 1.0"}}));
}

TEST(ValidateOnRead, FailingPackageIsNotHandedOutNorAnnounced) {
  struct Row {
    const char* name;
    void (*mutate)(wire::Application::Builder);
    const char* message;
  };
  const Row rows[] = {
      {"no tiles", [](wire::Application::Builder root) { root.initTiles(0); },
       "application has no tiles"},
      {"repeated tile",
       [](wire::Application::Builder root) { root.getTiles()[1].setPhysicalTile(0); },
       "duplicate physical tile 0"},
      {"segment data longer than its memory size",
       [](wire::Application::Builder root) {
         // The data stays 16 bytes long while the memory size drops to 15; the end in the message
         // follows as 0x4c000 + 0xf.
         root.getTiles()[1].getSegments()[0].setMemorySize(0xf);
       },
       "invalid segment on tile 1: address=0x4c000 end=0x4c00f memory_size=15 data_size=16"},
      {"binding slice one byte past the window",
       [](wire::Application::Builder root) { root.getOutputs()[0].getSlices()[0].setSize(0x11); },
       "binding y references invalid tile memory"},
      {"command word one byte past its page",
       [](wire::Application::Builder root) { root.getHostExchange().setCommandOffset(0xffd); },
       "invalid host startup protocol"},
      {"host call invoked zero times",
       [](wire::Application::Builder root) {
         root.getHostExchange().getCalls()[0].setInvocations(0);
       },
       "host call fwd has no invocations"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    capnp::MallocMessageBuilder message;
    build_package(message);
    // getRoot gives access to the message already built, so the edit changes it in place and must
    // come before framing.
    row.mutate(message.getRoot<wire::Application>());
    RecordingSubscriber recorder;
    auto app = read_bytes(frame(message));
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error(), PackageError::invalid(row.message));
    // The second event is sent only for a package that passed, so its absence is part of the
    // expectation.
    EXPECT_EQ(messages(recorder), std::vector<std::string>{"reading application package"});
  }
}

}  // namespace
}  // namespace kiv_package::testing

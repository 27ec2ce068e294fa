/*
 * Checks how a Cap'n Proto list of tile profile plans becomes plain records, and which error comes
 * back when the wire data is bad. Three tests build a message whose root is the list itself and
 * pass it to the local decode helper; the last goes through read_bytes with a whole package.
 * Well-formed input is written with the typed setters, while odd sizes and faults are written
 * through untyped struct views at raw byte offsets and pointer indexes. Those offsets mirror the
 * wire layout, so a schema change that moves a field must be followed here.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "decode/decoders.hpp"
#include "support/fixtures.hpp"
#include "support/wire_builders.hpp"

namespace kiv_package::testing {
namespace {

// Reads the root pointer directly as a list of plans. The budget is made anew on each call, so
// elements read by one decode do not count against the next.
std::expected<std::vector<TileProfilePlan>, PackageError> decode(OpenedMessage& opened) {
  auto budget = ample_budget();
  return read_profile_tiles(opened.root<capnp::List<wire::TileProfilePlan>>(), budget);
}

TEST(DecodeProfile, CopiesEveryFieldInWireOrderKeepingDuplicates) {
  capnp::MallocMessageBuilder message;
  // The root is claimed as an untyped pointer first because it must hold a list, where initRoot
  // would make a struct.
  auto plans = message.getRoot<capnp::AnyPointer>().initAs<capnp::List<wire::TileProfilePlan>>(3);
  plans[0].setPhysicalTile(4);
  auto steps = plans[0].initSteps(2);
  steps[0].setLocalIndex(0);
  steps[0].setPhase(1);
  steps[0].setEpoch(2);
  steps[0].setOperation("matmul");
  steps[0].setKind(wire::ProfileStepKind::IDLE);
  steps[0].setKernel("k0");
  auto metadata = steps[0].initMetadata(2);
  metadata[0].setName("n");
  metadata[0].setValue("1");
  metadata[1].setName("n");  // repeated names are kept
  metadata[1].setValue("2");
  auto activities = steps[0].initExchangeActivities(3);
  activities[0].setKind(wire::ProfileExchangeActivityKind::PARTNER_BUSY);
  activities[0].setStartCycle(10);
  activities[0].setEndCycle(5);  // ends before it starts: kept
  activities[1].setKind(wire::ProfileExchangeActivityKind::RECEIVE);
  activities[2].setKind(wire::ProfileExchangeActivityKind::SEND);
  steps[0].setExchangeEventCycles(77);
  steps[1].setLocalIndex(7);
  steps[1].setKind(wire::ProfileStepKind::SYNCHRONIZATION);
  plans[1].setPhysicalTile(4);  // a second plan for the same tile, no steps
  // No tile is set on this plan and no other field on its step, so the expected record leaves them
  // at their defaults.
  plans[2].initSteps(1)[0].setKind(wire::ProfileStepKind::COMPUTE);

  OpenedMessage opened(message);
  auto decoded = decode(opened);
  ASSERT_TRUE(decoded) << decoded.error();
  // Members left out here take their default initializers, so the comparison also shows that unset
  // wire fields decode to those same defaults.
  const std::vector<TileProfilePlan> expected = {
      {.physical_tile = 4,
       .steps = {{.local_index = 0,
                  .phase = 1,
                  .epoch = 2,
                  .operation = "matmul",
                  .kind = ProfileStepKind::Idle,
                  .kernel = "k0",
                  .metadata = {{"n", "1"}, {"n", "2"}},
                  .exchange_activities = {{ProfileExchangeActivityKind::PartnerBusy, 10, 5},
                                          {ProfileExchangeActivityKind::Receive, 0, 0},
                                          {ProfileExchangeActivityKind::Send, 0, 0}},
                  .exchange_event_cycles = 77},
                 {.local_index = 7, .kind = ProfileStepKind::Synchronization}}},
      {.physical_tile = 4},
      {.steps = {{.kind = ProfileStepKind::Compute}}},
  };
  EXPECT_EQ(*decoded, expected);
}

// Writes a steps list of one step with the given sizes into a one-plan message.
capnp::List<capnp::AnyStruct>::Builder steps_of_size(capnp::MallocMessageBuilder& message,
                                                     std::uint16_t data_words,
                                                     std::uint16_t pointers,
                                                     std::uint32_t count = 1) {
  // The plan has its normal size; its pointer 0 is then filled through an untyped view, because
  // the typed initSteps cannot choose an element size. The returned builder points into the
  // message, which must outlive it.
  auto plans = message.getRoot<capnp::AnyPointer>().initAs<capnp::List<wire::TileProfilePlan>>(1);
  return any(plans[0]).getPointerSection()[0].initAsListOfAnyStruct(data_words, pointers, count);
}

TEST(DecodeProfile, ShortAndLongElements) {
  struct Case {
    const char* name;
    std::uint16_t data_words, pointers;
    ProfileStep expected;
  };
  // Every 32-bit slot holds its number (1, 2, 3, ...) except the kind half word, which holds 2.
  const Case cases[] = {
      {"no sections", 0, 0, {}},
      {"one data word", 1, 0, {.local_index = 1, .phase = 2}},
      {"two data words: kind read, cycles 0", 2, 2,
       {.local_index = 1, .phase = 2, .epoch = 3, .operation = "op",
        .kind = ProfileStepKind::Synchronization, .kernel = "kern"}},
      {"longer than written", 4, 5,
       {.local_index = 1, .phase = 2, .epoch = 3, .operation = "op",
        .kind = ProfileStepKind::Synchronization, .kernel = "kern", .exchange_event_cycles = 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capnp::MallocMessageBuilder message;
    auto step = steps_of_size(message, c.data_words, c.pointers)[0];
    for (std::uint32_t i = 0; i < 2u * c.data_words; ++i) put32(step, 4 * i, i + 1);
    // The loop has just put 4 in this slot, a kind outside the schema that would make the decode
    // fail, so it is replaced by 2.
    if (c.data_words > 1) put32(step, 12, 2);
    if (c.pointers > 1) {
      put_text(step, 0, "op");
      put_text(step, 1, "kern");
    }
    // A step has four pointers, 0 to 3, so index 4 lies past the known layout and its text must be
    // passed over. Pointers 2 and 3 stay null, which is why no metadata or activities are
    // expected.
    if (c.pointers > 4) put_text(step, 4, "ignored");
    OpenedMessage opened(message);
    auto decoded = decode(opened);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ((*decoded)[0].steps, std::vector<ProfileStep>{c.expected});
  }
  {
    SCOPED_TRACE("short plan, metadata and activities");
    capnp::MallocMessageBuilder message;
    // The plan has no data section, so its tile number falls back to the default, but it keeps the
    // one pointer that leads to its steps.
    auto plans = message.getRoot<capnp::AnyPointer>().initAsListOfAnyStruct(0, 1, 1);
    auto step = plans[0].getPointerSection()[0].initAsListOfAnyStruct(3, 4, 1)[0];
    auto metadata = step.getPointerSection()[2].initAsListOfAnyStruct(0, 1, 1);
    put_text(metadata[0], 0, "only name");
    // An element of size zero still counts: the list has length one, so one default activity is
    // expected rather than an empty list.
    step.getPointerSection()[3].initAsListOfAnyStruct(0, 0, 1);
    OpenedMessage opened(message);
    auto decoded = decode(opened);
    ASSERT_TRUE(decoded) << decoded.error();
    const ProfileStep expected{.metadata = {{"only name", ""}}, .exchange_activities = {{}}};
    EXPECT_EQ(*decoded, (std::vector<TileProfilePlan>{{.steps = {expected}}}));
  }
}

// Captures by value because the returned closure runs after this call has ended and its parameters
// are gone.
Damage kind_at(std::size_t byte, std::uint16_t value) {
  return [=](capnp::AnyStruct::Builder b) { put16(b, byte, value); };
}

TEST(DecodeProfile, FaultsAndTheirOrder) {
  // The text stops after the count of valid leading bytes; matching is by substring, so the rest
  // of the message is left open.
  const char* kNotUtf8Error = "Utf8(Utf8Error { valid_up_to: 2";
  struct Case {
    const char* name;
    // Entry i damages step i, so the length of this vector also sets how many steps the message
    // gets.
    std::vector<Damage> steps;  // operation 0, kernel 1, metadata 2, activities 3; kind at 12
    const char* expected;
  };
  // Leaves kind at 0, which is in the schema, so this step decodes and the fault has to come from
  // a later one.
  const Damage sound = [](capnp::AnyStruct::Builder b) { put_text(b, 0, "ok"); };
  // The first entry stays null and is valid; the fault sits in the second, so the decoder must
  // look past the first to find it.
  const Damage bad_metadata_value = [](capnp::AnyStruct::Builder b) {
    auto entries = b.getPointerSection()[2].initAsListOfAnyStruct(0, 2, 2);
    put_text(entries[1], 1, kNotUtf8);
  };
  // Kind 2 in the first activity is accepted, so the error has to name 65535 from the second.
  const Damage bad_activity_kind = [](capnp::AnyStruct::Builder b) {
    auto activities = b.getPointerSection()[3].initAsListOfAnyStruct(2, 0, 2);
    put16(activities[0], 0, 2);
    put16(activities[1], 0, 0xffff);
  };
  // The paired cases pin the order in which a step is read: operation, kind, kernel, metadata,
  // activities. For example, a bad operation together with kind 7 must report the UTF-8 error,
  // while kind 7 with a bad kernel must report NotInSchema(7). Reordering the reads in the decoder
  // changes which error callers see.
  const Case cases[] = {
      {"step kind 4", {kind_at(12, 4)}, "SchemaEnum(NotInSchema(4))"},
      {"step kind 0xffff", {kind_at(12, 0xffff)}, "SchemaEnum(NotInSchema(65535))"},
      {"activity kind 0xffff", {bad_activity_kind}, "SchemaEnum(NotInSchema(65535))"},
      {"operation a struct", {struct_at(0)}, "non-list pointer"},
      {"operation not UTF-8", {not_utf8_at(0)}, kNotUtf8Error},
      {"kernel without its NUL", {unterminated_text_at(1)}, "expected cptr[unboundedSize]"},
      {"metadata a list of bits", {bits_at(2)}, "bit list"},
      {"metadata value not UTF-8", {bad_metadata_value}, kNotUtf8Error},
      {"activities a struct", {struct_at(3)}, "non-list pointer"},
      {"operation before kind", {all({not_utf8_at(0), kind_at(12, 7)})}, kNotUtf8Error},
      {"kind before kernel", {all({not_utf8_at(1), kind_at(12, 7)})}, "NotInSchema(7)"},
      {"kernel before metadata", {all({not_utf8_at(1), bits_at(2)})}, kNotUtf8Error},
      {"metadata before activities", {all({bad_metadata_value, bad_activity_kind})},
       kNotUtf8Error},
      {"first bad step wins", {sound, kind_at(12, 9), not_utf8_at(0)}, "NotInSchema(9)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capnp::MallocMessageBuilder message;
    // Three data words and four pointers are the full step layout, so byte 12 and pointers 0 to 3
    // used by the damages all exist.
    auto steps = steps_of_size(message, 3, 4, static_cast<std::uint32_t>(c.steps.size()));
    for (std::uint32_t i = 0; i < c.steps.size(); ++i) c.steps[i](steps[i]);
    OpenedMessage opened(message);
    EXPECT_TRUE(contains(error_of(decode(opened)), c.expected));
  }
  {
    SCOPED_TRACE("steps a struct");
    capnp::MallocMessageBuilder message;
    // Here the fault is one level up: the plan's own pointer 0, where the steps list belongs,
    // holds a struct.
    auto plans = message.getRoot<capnp::AnyPointer>().initAsListOfAnyStruct(1, 1, 1);
    struct_at(0)(plans[0]);
    OpenedMessage opened(message);
    EXPECT_TRUE(contains(error_of(decode(opened)), "non-list pointer"));
  }
}

TEST(DecodeProfile, ThroughApplicationRead) {
  capnp::MallocMessageBuilder message;
  auto root = minimal_package(message);
  auto plan = root.initProfileTiles(1)[0];
  plan.setPhysicalTile(0);
  auto steps = plan.initSteps(2);
  steps[0].setOperation("a");
  steps[0].setKind(wire::ProfileStepKind::COMPUTE);
  steps[1].setLocalIndex(1);
  auto app = read_bytes(frame(message));
  ASSERT_TRUE(app) << app.error();
  ASSERT_EQ(app->profile_tiles.size(), 1u);
  ASSERT_EQ(app->profile_tiles[0].steps.size(), 2u);
  EXPECT_EQ(app->profile_tiles[0].steps[0].kind, ProfileStepKind::Compute);
  EXPECT_EQ(app->profile_tiles[0].steps[1].local_index, 1u);

  // The builder is still live after the first read, so the same message is altered in place and
  // framed again. The second step's kind was left at its default before, which is why the first
  // read succeeded. The error is compared whole, not by substring, so nothing may be added to it
  // on the way out.
  put16(any(steps[1]), 12, 7);
  EXPECT_EQ(read_error(frame(message)), "SchemaEnum(NotInSchema(7))");
}

}  // namespace
}  // namespace kiv_package::testing

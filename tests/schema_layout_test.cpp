// The schema must put every field in the slot that package files on disk use. Checked through
// the schema's own reflection, independently of any reader code.

#include <capnp/message.h>
#include <capnp/schema.h>
#include <gtest/gtest.h>

#include "kiv_package/application.capnp.h"

namespace {

namespace wire = kiv_package::application_capnp;

// Two hand-written tables, one of struct sizes and one of field offsets, are compared with what
// the generated Cap'n Proto code reports about its own schema. Two further tests cover what those
// tables cannot show: a default value that changes the stored bits, and the numbers behind
// enumerants. The expected numbers describe bytes already written to files, so a mismatch means
// that existing packages would be read differently.
struct StructSize {
  const char* name;
  capnp::StructSchema schema;
  // Counted in 64-bit words. RegionSlice needs 3: tile and tileAddress share the first, fileOffset
  // and size take one each.
  unsigned data_words;
  unsigned pointers;
};

// Data fields and pointer fields are numbered separately, so two fields of one struct can both
// have offset 0, as name and command do in HostCall. Data fields of different widths can share a
// number too: in RegionSlice, tileAddress at 1 starts at byte 4 and fileOffset at 1 starts at byte
// 8.
struct FieldSlot {
  capnp::StructSchema schema;
  const char* field;
  unsigned offset;  // in units of the field's width, or the pointer index
};

// Turns a generated type into its runtime schema, so structs with unrelated C++ types fit in one
// table.
template <typename T>
capnp::StructSchema of() {
  return capnp::Schema::from<T>();
}

TEST(SchemaLayout, StructSizes) {
  const StructSize sizes[] = {
      {"Application", of<wire::Application>(), 2, 12},
      {"TileImage", of<wire::TileImage>(), 2, 1},
      {"Segment", of<wire::Segment>(), 2, 1},
      {"Binding", of<wire::Binding>(), 0, 4},
      {"RegionSlice", of<wire::RegionSlice>(), 3, 0},
      {"HostExchange", of<wire::HostExchange>(), 2, 3},
      {"HostPage", of<wire::HostPage>(), 2, 0},
      {"HostCall", of<wire::HostCall>(), 2, 5},
      {"HostSlice", of<wire::HostSlice>(), 4, 0},
      {"TileProfilePlan", of<wire::TileProfilePlan>(), 1, 1},
      {"ProfileStepPlan", of<wire::ProfileStepPlan>(), 3, 4},
      {"ProfileMetadata", of<wire::ProfileMetadata>(), 0, 2},
      {"ProfileExchangeActivity", of<wire::ProfileExchangeActivity>(), 2, 0},
      {"EntryPoint", of<wire::EntryPoint>(), 1, 1},
      {"DeviceConfigWrite", of<wire::DeviceConfigWrite>(), 1, 0},
      {"DebugSymbol", of<wire::DebugSymbol>(), 1, 1},
      {"DebugRegion", of<wire::DebugRegion>(), 2, 1},
  };
  // A field that fits into padding changes neither count, so equal sizes do not prove equal
  // layouts; the slot table pins the positions.
  for (const auto& s : sizes) {
    auto proto = s.schema.getProto().getStruct();
    EXPECT_EQ(proto.getDataWordCount(), s.data_words) << s.name;
    EXPECT_EQ(proto.getPointerCount(), s.pointers) << s.name;
  }
}

TEST(SchemaLayout, FieldSlots) {
  const auto app = of<wire::Application>(), tile = of<wire::TileImage>(), seg = of<wire::Segment>(),
             binding = of<wire::Binding>(), region = of<wire::RegionSlice>(),
             exchange = of<wire::HostExchange>(), page = of<wire::HostPage>(),
             call = of<wire::HostCall>(), slice = of<wire::HostSlice>(),
             plan = of<wire::TileProfilePlan>(), step = of<wire::ProfileStepPlan>(),
             meta = of<wire::ProfileMetadata>(), activity = of<wire::ProfileExchangeActivity>(),
             entry = of<wire::EntryPoint>(), config = of<wire::DeviceConfigWrite>(),
             symbol = of<wire::DebugSymbol>(), debug_region = of<wire::DebugRegion>();
  // Only the fields listed here are looked up, so a new schema field needs a row of its own.
  // Offsets scale with width: kind in ProfileStepPlan is a 16-bit enum, so its offset 6 means
  // bytes 12 and 13.
  const FieldSlot slots[] = {
      {app, "schemaVersion", 0}, {app, "compilerVersion", 0}, {app, "target", 1},
      {app, "tileMemoryBase", 1}, {app, "tileMemorySize", 2}, {app, "tiles", 2},
      {app, "inputs", 3}, {app, "outputs", 4}, {app, "weights", 5}, {app, "hostExchange", 6},
      {app, "entryPoints", 7}, {app, "deviceConfigWrites", 8}, {app, "profileTiles", 9},
      {app, "debugSymbols", 10}, {app, "debugRegions", 11},
      {tile, "physicalTile", 0}, {tile, "entryPoint", 1}, {tile, "segments", 0},
      {tile, "commandAddress", 2}, {tile, "diagnosticAddress", 3},
      {seg, "address", 0}, {seg, "memorySize", 1}, {seg, "data", 0}, {seg, "flags", 2},
      {binding, "name", 0}, {binding, "dtype", 1}, {binding, "shape", 2}, {binding, "slices", 3},
      {region, "tile", 0}, {region, "tileAddress", 1}, {region, "fileOffset", 1},
      {region, "size", 2},
      {exchange, "startupMark", 0}, {exchange, "commandPage", 1}, {exchange, "commandOffset", 1},
      {exchange, "pages", 0}, {exchange, "attachOrder", 1}, {exchange, "calls", 2},
      {page, "index", 0}, {page, "size", 1},
      {call, "name", 0}, {call, "command", 0}, {call, "phases", 1}, {call, "inputs", 1},
      {call, "outputs", 2}, {call, "invocations", 2}, {call, "inputBatchEnds", 3},
      {call, "outputBatchEnds", 4},
      {slice, "page", 0}, {slice, "pageOffset", 1}, {slice, "fileOffset", 2}, {slice, "size", 3},
      {plan, "physicalTile", 0}, {plan, "steps", 0},
      {step, "localIndex", 0}, {step, "phase", 1}, {step, "epoch", 2}, {step, "operation", 0},
      {step, "kind", 6}, {step, "kernel", 1}, {step, "metadata", 2},
      {step, "exchangeActivities", 3}, {step, "exchangeEventCycles", 4},
      {meta, "name", 0}, {meta, "value", 1},
      {activity, "kind", 0}, {activity, "startCycle", 1}, {activity, "endCycle", 2},
      {entry, "name", 0}, {entry, "command", 0}, {entry, "externalSyncs", 1},
      {config, "offset", 0}, {config, "value", 1},
      {symbol, "name", 0}, {symbol, "address", 0},
      {debug_region, "physicalTile", 0}, {debug_region, "address", 1},
      {debug_region, "size", 2}, {debug_region, "name", 0},
  };
  for (const auto& s : slots) {
    // The lookup throws when the struct has no field of that name, so a renamed field fails here
    // even if its slot is unchanged.
    auto field = s.schema.getFieldByName(s.field);
    EXPECT_EQ(field.getProto().getSlot().getOffset(), s.offset)
        << s.schema.getShortDisplayName().cStr() << "." << s.field;
  }
}

TEST(SchemaLayout, OnlyInvocationsHasADefault) {
  // The default is part of the format: a message that leaves this field zero on the wire reads
  // back as 1.
  auto invocations = of<wire::HostCall>().getFieldByName("invocations").getProto().getSlot();
  EXPECT_TRUE(invocations.getHadExplicitDefault());
  EXPECT_EQ(invocations.getDefaultValue().getUint32(), 1u);

  // The generated setter stores the value XOR its default.
  capnp::MallocMessageBuilder message;
  auto built = message.initRoot<wire::HostCall>();
  built.setInvocations(4);
  // The raw data section is read because the generated getter would undo the XOR and return 4
  // again.
  auto data = capnp::AnyStruct::Reader(built.asReader()).getDataSection();
  // The field is 32 bits wide at offset 2, so it starts at byte 8, lowest byte first: 4 XOR 1 = 5.
  EXPECT_EQ(static_cast<unsigned>(data[8]), 5u);
}

// Enums are stored as their number, so an enumerant that took over another's number would change
// the meaning of steps and activities in existing files.
TEST(SchemaLayout, EnumerantNumbers) {
  EXPECT_EQ(static_cast<int>(wire::ProfileStepKind::IDLE), 3);
  EXPECT_EQ(static_cast<int>(wire::ProfileStepKind::SYNCHRONIZATION), 2);
  EXPECT_EQ(static_cast<int>(wire::ProfileExchangeActivityKind::PARTNER_BUSY), 2);
}

}  // namespace

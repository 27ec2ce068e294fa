# The application package: one message whose root is `Application`.
#
# Field numbers decide the wire slots, so they are listed in numbering order and must never be
# renumbered: the slots they produce are what package files on disk contain. A few fields are
# numbered out of their natural reading order on purpose (`target` after `compilerVersion`,
# `segments` between `entryPoint` and `commandAddress`), because that is the layout packages
# were written with.
@0xe63dba2d8ce4fbe6;

using Cxx = import "/capnp/c++.capnp";
$Cxx.namespace("kiv_package::application_capnp");

struct Application {
  schemaVersion @0 :UInt32;
  compilerVersion @1 :Text;
  target @2 :Text;
  tileMemoryBase @3 :UInt32;
  tileMemorySize @4 :UInt32;
  tiles @5 :List(TileImage);
  inputs @6 :List(Binding);
  outputs @7 :List(Binding);
  weights @8 :List(Binding);
  hostExchange @9 :HostExchange;
  entryPoints @10 :List(EntryPoint);
  deviceConfigWrites @11 :List(DeviceConfigWrite);
  profileTiles @12 :List(TileProfilePlan);
  debugSymbols @13 :List(DebugSymbol);
  debugRegions @14 :List(DebugRegion);
}

struct TileImage {
  physicalTile @0 :UInt32;
  entryPoint @1 :UInt32;
  segments @2 :List(Segment);
  commandAddress @3 :UInt32;
  diagnosticAddress @4 :UInt32;
}

struct Segment {
  address @0 :UInt32;
  memorySize @1 :UInt32;
  data @2 :Data;
  flags @3 :UInt32;
}

struct Binding {
  name @0 :Text;
  dtype @1 :Text;
  shape @2 :List(UInt32);
  slices @3 :List(RegionSlice);
}

struct RegionSlice {
  tile @0 :UInt32;
  tileAddress @1 :UInt32;
  fileOffset @2 :UInt64;
  size @3 :UInt64;
}

struct HostExchange {
  startupMark @0 :UInt32;
  commandPage @1 :UInt32;
  commandOffset @2 :UInt64;
  pages @3 :List(HostPage);
  attachOrder @4 :List(UInt32);
  calls @5 :List(HostCall);
}

struct HostPage {
  index @0 :UInt32;
  size @1 :UInt64;
}

struct HostCall {
  name @0 :Text;
  command @1 :UInt32;
  phases @2 :UInt32;
  inputs @3 :List(HostSlice);
  outputs @4 :List(HostSlice);
  # The only non-zero default of the schema: the wire word holds the value XOR 1.
  invocations @5 :UInt32 = 1;
  inputBatchEnds @6 :List(UInt32);
  outputBatchEnds @7 :List(UInt32);
}

struct HostSlice {
  page @0 :UInt32;
  pageOffset @1 :UInt64;
  fileOffset @2 :UInt64;
  size @3 :UInt64;
}

enum ProfileStepKind {
  exchange @0;
  compute @1;
  synchronization @2;
  idle @3;
}

enum ProfileExchangeActivityKind {
  send @0;
  receive @1;
  partnerBusy @2;
}

struct TileProfilePlan {
  physicalTile @0 :UInt32;
  steps @1 :List(ProfileStepPlan);
}

struct ProfileStepPlan {
  localIndex @0 :UInt32;
  phase @1 :UInt32;
  epoch @2 :UInt32;
  operation @3 :Text;
  # 16 bits: fills bytes 12..13, the half word that `epoch` leaves free.
  kind @4 :ProfileStepKind;
  kernel @5 :Text;
  metadata @6 :List(ProfileMetadata);
  exchangeActivities @7 :List(ProfileExchangeActivity);
  exchangeEventCycles @8 :UInt32;
}

struct ProfileMetadata {
  name @0 :Text;
  value @1 :Text;
}

struct ProfileExchangeActivity {
  kind @0 :ProfileExchangeActivityKind;
  startCycle @1 :UInt32;
  endCycle @2 :UInt32;
}

struct EntryPoint {
  name @0 :Text;
  command @1 :UInt32;
  externalSyncs @2 :UInt32;
}

struct DeviceConfigWrite {
  offset @0 :UInt32;
  value @1 :UInt32;
}

struct DebugSymbol {
  name @0 :Text;
  address @1 :UInt32;
}

struct DebugRegion {
  physicalTile @0 :UInt32;
  address @1 :UInt32;
  size @2 :UInt32;
  name @3 :Text;
}

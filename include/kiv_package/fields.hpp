/*
 * Keeps compile-time tables, one per record type, that pair a shown name with a pointer to a
 * member, and the templates that walk them. A caller hands for_each_field a visitor, which runs
 * once per table entry, either with the entry alone or also with the values that its `get` reads
 * from one or two records. for_each_record does the same over the types in DescribedRecords.
 * During compilation each listed table is counted against the members its record really has, so a
 * mismatch stops the build of any source that includes this header. Enumerations have tables of
 * words and values, which enum_name searches.
 */
#pragma once

// One description of every record's fields, in declaration order, for everything that walks
// records generically: the text and JSON dumps, the result JSON, diff, the Python module. A field
// added to a record is added here once and appears everywhere (the Python stub's test then names
// the line its stub lacks); a record added is described here and listed in DescribedRecords.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "kiv_package/application.hpp"
#include "kiv_package/compare_profiles.hpp"
#include "kiv_package/planned_cycles.hpp"
#include "kiv_package/profile_report.hpp"
#include "kiv_package/size.hpp"
#include "kiv_package/summary.hpp"
#include "kiv_package/triage.hpp"

namespace kiv_package {

// How a number is best shown to a person; machine formats (JSON) always use decimal.
enum class FieldFormat { Decimal, Hex };

// One entry of a record's table. It holds a pointer to member rather than a value, so a single
// constexpr entry serves every instance of the record. The member's type is part of the entry's
// type, which is why the tables are tuples and not arrays, and why a visitor must be generic or
// overloaded.
template <typename Record, typename Type>
struct FieldInfo {
  using record_type = Record;
  using value_type = Type;
  std::string_view name;
  Type Record::*member;
  FieldFormat format = FieldFormat::Decimal;

  // The constness of the record argument picks the overload: a const record yields a read-only
  // reference, a mutable one a reference to write through. Neither copies, so the result lives
  // only as long as the record.
  constexpr const Type& get(const Record& record) const { return record.*member; }
  constexpr Type& get(Record& record) const { return record.*member; }
};

// Deduces both template arguments from the member pointer, so a table line names the record and
// member once and the entry's type follows the member when that changes. `name` is kept as a view:
// pass a string literal or other static text.
template <typename Record, typename Type>
constexpr FieldInfo<Record, Type> field(std::string_view name, Type Record::*member,
                                        FieldFormat format = FieldFormat::Decimal) {
  return {name, member, format};
}
inline constexpr FieldFormat hex = FieldFormat::Hex;

// A field shown from one part of an optional nested value, under a name of its own, and absent
// when the value is: a result keeps the flat fields it always showed when their values become
// one record (TriageTile's symbol hit, shown as `symbol` and `symbol_offset`). Read-only.
template <typename Record, typename Nested, typename Type>
struct PartField {
  using record_type = Record;
  using value_type = std::optional<Type>;
  std::string_view name;
  // Both pointers are needed to reach the value: `member` leads from the record to the optional,
  // `part` from the nested value to one of its members. `member` has the same name as in FieldInfo
  // because parts_of_one_member looks at it in both kinds of entry.
  std::optional<Nested> Record::*member;
  Type Nested::*part;
  FieldFormat format = FieldFormat::Decimal;

  // Returns a fresh optional holding a copy, not a reference into the record, since there is
  // nothing to refer to when the nested value is absent. A visitor must therefore take the value
  // as `const auto&` or `auto&&`; a plain `auto&` does not bind to this temporary.
  constexpr value_type get(const Record& record) const {
    const std::optional<Nested>& nested = record.*member;
    // The explicit value_type gives the two branches a common type, as a bare part and
    // std::nullopt generally have none. The test comes before the dereference, so an empty
    // optional is never read.
    return nested ? value_type((*nested).*part) : std::nullopt;
  }
};

// Nested is deduced from both pointers and the two must agree, so pairing an optional member with
// a part of some other type does not compile.
template <typename Record, typename Nested, typename Type>
constexpr PartField<Record, Nested, Type> field_part(std::string_view name, std::optional<Nested> Record::*member,
                                                     Type Nested::*part, FieldFormat format = FieldFormat::Decimal) {
  return {name, member, part, format};
}

// Tells the two kinds of entry apart by type. Only the exact, unqualified PartField matches;
// callers that deduce the entry type from a `const A&` parameter get it without the const.
template <typename Field>
inline constexpr bool kIsPartField = false;
template <typename Record, typename Nested, typename Type>
inline constexpr bool kIsPartField<PartField<Record, Nested, Type>> = true;

// Specialised below for every record: its name and its fields in declaration order.
template <typename Record>
struct RecordFields;

// RecordFields has no general definition, so for an undescribed type the expression is invalid and
// the concept is simply false. Qualifiers are stripped first, so `const Segment&` counts as
// described. A specialisation must be declared before the first question about its type, because
// the compiler may keep the earlier answer.
template <typename T>
concept DescribedRecord = requires { RecordFields<std::remove_cvref_t<T>>::fields; };

// A described record that is an operation's result rather than part of a package.
template <typename T>
concept ResultRecord = DescribedRecord<T> && requires { requires RecordFields<std::remove_cvref_t<T>>::result; };

// A list field: a std::vector of records, numbers or texts, its element type `value_type`. The
// one test for a list that every walk of the records asks.
template <typename T>
inline constexpr bool is_vector_v = false;
// Accepts any allocator, but only an unqualified std::vector; the Vector concept strips const and
// references before asking. A std::string is not a match, so text is not taken for a list of
// characters.
template <typename T, typename Allocator>
inline constexpr bool is_vector_v<std::vector<T, Allocator>> = true;

template <typename T>
concept Vector = is_vector_v<std::remove_cvref_t<T>>;

// A list in an operation's result: a Vector, or a fixed array such as a tally per step kind
// (`PerStepKind`). Package records hold only vectors.
template <typename T>
inline constexpr bool is_fixed_array_v = false;
template <typename T, std::size_t N>
inline constexpr bool is_fixed_array_v<std::array<T, N>> = true;

// Built from the Vector concept itself, so Vector is the stricter of the two: where one overload
// asks for List and another for Vector, a std::vector picks the latter and a std::array the
// former.
template <typename T>
concept List = Vector<T> || is_fixed_array_v<std::remove_cvref_t<T>>;

template <>
struct RecordFields<Segment> {
  static constexpr std::string_view name = "Segment";
  // Entries follow the order of the struct's members, which is also the order a walk visits them.
  // The compile-time check compares only how many members are described, so the order, the names
  // and the choice of `hex` are kept right by hand.
  static constexpr auto fields =
      std::tuple{field("address", &Segment::address, hex), field("memory_size", &Segment::memory_size),
                 field("data", &Segment::data), field("flags", &Segment::flags, hex)};
};

template <>
struct RecordFields<TileImage> {
  static constexpr std::string_view name = "TileImage";
  static constexpr auto fields = std::tuple{
      field("physical_tile", &TileImage::physical_tile),
      field("entry_point", &TileImage::entry_point, hex),
      field("command_address", &TileImage::command_address, hex),
      field("diagnostic_address", &TileImage::diagnostic_address, hex),
      field("segments", &TileImage::segments)};
};

template <>
struct RecordFields<RegionSlice> {
  static constexpr std::string_view name = "RegionSlice";
  // The format belongs to the entry and not to the member's type: an equal value of 4096 in
  // tile_address and file_offset is marked for hexadecimal in the first and for decimal in the
  // second.
  static constexpr auto fields = std::tuple{
      field("tile", &RegionSlice::tile), field("tile_address", &RegionSlice::tile_address, hex),
      field("file_offset", &RegionSlice::file_offset), field("size", &RegionSlice::size)};
};

template <>
struct RecordFields<Binding> {
  static constexpr std::string_view name = "Binding";
  static constexpr auto fields =
      std::tuple{field("name", &Binding::name), field("dtype", &Binding::dtype),
                 field("shape", &Binding::shape), field("slices", &Binding::slices)};
};

template <>
struct RecordFields<HostPage> {
  static constexpr std::string_view name = "HostPage";
  static constexpr auto fields =
      std::tuple{field("index", &HostPage::index), field("size", &HostPage::size)};
};

template <>
struct RecordFields<HostSlice> {
  static constexpr std::string_view name = "HostSlice";
  static constexpr auto fields =
      std::tuple{field("page", &HostSlice::page), field("page_offset", &HostSlice::page_offset),
                 field("file_offset", &HostSlice::file_offset), field("size", &HostSlice::size)};
};

template <>
struct RecordFields<HostCall> {
  static constexpr std::string_view name = "HostCall";
  static constexpr auto fields = std::tuple{
      field("name", &HostCall::name),
      field("command", &HostCall::command),
      field("phases", &HostCall::phases),
      field("inputs", &HostCall::inputs),
      field("outputs", &HostCall::outputs),
      field("invocations", &HostCall::invocations),
      field("input_batch_ends", &HostCall::input_batch_ends),
      field("output_batch_ends", &HostCall::output_batch_ends)};
};

template <>
struct RecordFields<HostExchange> {
  static constexpr std::string_view name = "HostExchange";
  // Only startup_mark asks for hexadecimal; the command page and offset stay decimal, like the
  // page offsets of HostSlice. A walk stops at this record's own members, so a visitor that wants
  // the contents of `pages` or `calls` has to walk their elements itself.
  static constexpr auto fields = std::tuple{
      field("startup_mark", &HostExchange::startup_mark, hex),
      field("command_page", &HostExchange::command_page),
      field("command_offset", &HostExchange::command_offset),
      field("pages", &HostExchange::pages),
      field("attach_order", &HostExchange::attach_order),
      field("calls", &HostExchange::calls)};
};

template <>
struct RecordFields<ProfileMetadata> {
  static constexpr std::string_view name = "ProfileMetadata";
  static constexpr auto fields =
      std::tuple{field("name", &ProfileMetadata::name), field("value", &ProfileMetadata::value)};
};

template <>
struct RecordFields<ProfileExchangeActivity> {
  static constexpr std::string_view name = "ProfileExchangeActivity";
  static constexpr auto fields = std::tuple{
      field("kind", &ProfileExchangeActivity::kind),
      field("start_cycle", &ProfileExchangeActivity::start_cycle),
      field("end_cycle", &ProfileExchangeActivity::end_cycle)};
};

template <>
struct RecordFields<ProfileStep> {
  static constexpr std::string_view name = "ProfileStep";
  static constexpr auto fields = std::tuple{
      field("local_index", &ProfileStep::local_index),
      field("phase", &ProfileStep::phase),
      field("epoch", &ProfileStep::epoch),
      field("operation", &ProfileStep::operation),
      field("kind", &ProfileStep::kind),
      field("kernel", &ProfileStep::kernel),
      field("metadata", &ProfileStep::metadata),
      field("exchange_activities", &ProfileStep::exchange_activities),
      field("exchange_event_cycles", &ProfileStep::exchange_event_cycles)};
};

template <>
struct RecordFields<TileProfilePlan> {
  static constexpr std::string_view name = "TileProfilePlan";
  static constexpr auto fields = std::tuple{field("physical_tile", &TileProfilePlan::physical_tile),
                                            field("steps", &TileProfilePlan::steps)};
};

template <>
struct RecordFields<EntryPoint> {
  static constexpr std::string_view name = "EntryPoint";
  static constexpr auto fields =
      std::tuple{field("name", &EntryPoint::name), field("command", &EntryPoint::command),
                 field("external_syncs", &EntryPoint::external_syncs)};
};

template <>
struct RecordFields<DeviceConfigWrite> {
  static constexpr std::string_view name = "DeviceConfigWrite";
  // Unlike the file and page offsets above, this offset is shown in hexadecimal, as is the value
  // beside it.
  static constexpr auto fields = std::tuple{field("offset", &DeviceConfigWrite::offset, hex),
                                            field("value", &DeviceConfigWrite::value, hex)};
};

template <>
struct RecordFields<DebugSymbol> {
  static constexpr std::string_view name = "DebugSymbol";
  static constexpr auto fields = std::tuple{field("name", &DebugSymbol::name),
                                            field("address", &DebugSymbol::address, hex)};
};

template <>
struct RecordFields<DebugRegion> {
  static constexpr std::string_view name = "DebugRegion";
  static constexpr auto fields = std::tuple{
      field("physical_tile", &DebugRegion::physical_tile),
      field("address", &DebugRegion::address, hex), field("size", &DebugRegion::size),
      field("name", &DebugRegion::name)};
};

template <>
struct RecordFields<Application> {
  static constexpr std::string_view name = "Application";
  // Eleven plain entries stand for eleven members. A twelfth member in Application makes the
  // member count 12 against 11 described and stops the build until a line is added here.
  static constexpr auto fields = std::tuple{
      field("compiler_version", &Application::compiler_version),
      field("tiles", &Application::tiles),
      field("inputs", &Application::inputs),
      field("outputs", &Application::outputs),
      field("weights", &Application::weights),
      field("host_exchange", &Application::host_exchange),
      field("entry_points", &Application::entry_points),
      field("device_config_writes", &Application::device_config_writes),
      field("profile_tiles", &Application::profile_tiles),
      field("debug_symbols", &Application::debug_symbols),
      field("debug_regions", &Application::debug_regions)};
};

// What a run did (profile_report.hpp): results an operation computes, not part of a package,
// so marked `result`: shown read-only, never edited or written back.

template <>
struct RecordFields<StepSample> {
  static constexpr std::string_view name = "StepSample";
  // ResultRecord tests the value of this flag and not merely its presence. The package records
  // above leave it out altogether, which makes the concept false for them, so a new result record
  // needs this line or it is treated as part of a package.
  static constexpr bool result = true;
  static constexpr auto fields =
      std::tuple{field("local_index", &StepSample::local_index),
                 field("start_cycle", &StepSample::start_cycle), field("end_cycle", &StepSample::end_cycle)};
};

template <>
struct RecordFields<TileProfile> {
  static constexpr std::string_view name = "TileProfile";
  static constexpr bool result = true;
  static constexpr auto fields = std::tuple{
      field("physical_tile", &TileProfile::physical_tile), field("planned_steps", &TileProfile::planned_steps),
      field("finished", &TileProfile::finished), field("steps", &TileProfile::steps)};
};

template <>
struct RecordFields<ProfileReport> {
  static constexpr std::string_view name = "ProfileReport";
  static constexpr bool result = true;
  // The shown name is independent of the member's: `clock` appears as `clock_hz`. The string is
  // what consumers of the output see, so renaming the C++ member leaves them alone while editing
  // the string does not.
  static constexpr auto fields =
      std::tuple{field("clock_hz", &ProfileReport::clock), field("first_cycle", &ProfileReport::first_cycle),
                 field("last_cycle", &ProfileReport::last_cycle), field("tiles", &ProfileReport::tiles)};
};

template <>
struct RecordFields<OperationCycles> {
  static constexpr std::string_view name = "OperationCycles";
  static constexpr bool result = true;
  static constexpr auto fields =
      std::tuple{field("operation", &OperationCycles::operation), field("cycles", &OperationCycles::cycles),
                 field("steps", &OperationCycles::steps), field("capped", &OperationCycles::capped)};
};

template <>
struct RecordFields<CycleTotal> {
  static constexpr std::string_view name = "CycleTotal";
  static constexpr bool result = true;
  static constexpr auto fields =
      std::tuple{field("cycles", &CycleTotal::cycles), field("capped", &CycleTotal::capped)};
};

template <>
struct RecordFields<RunTotals> {
  static constexpr std::string_view name = "RunTotals";
  static constexpr bool result = true;
  static constexpr auto fields = std::tuple{
      field("span", &RunTotals::span), field("step_kinds", &RunTotals::step_kinds),
      field("measured", &RunTotals::measured), field("operations", &RunTotals::operations),
      field("busy", &RunTotals::busy)};
};

// Two sets of runs compared (compare_profiles.hpp).

template <>
struct RecordFields<CycleRange> {
  static constexpr std::string_view name = "CycleRange";
  static constexpr bool result = true;
  static constexpr auto fields =
      std::tuple{field("median", &CycleRange::median), field("min", &CycleRange::min),
                 field("max", &CycleRange::max), field("capped", &CycleRange::capped)};
};

template <>
struct RecordFields<CycleChange> {
  static constexpr std::string_view name = "CycleChange";
  static constexpr bool result = true;
  static constexpr auto fields =
      std::tuple{field("negative", &CycleChange::negative), field("cycles", &CycleChange::cycles)};
};

template <>
struct RecordFields<CycleComparison> {
  static constexpr std::string_view name = "CycleComparison";
  static constexpr bool result = true;
  static constexpr auto fields = std::tuple{
      field("name", &CycleComparison::name), field("baseline", &CycleComparison::baseline),
      field("candidate", &CycleComparison::candidate), field("change", &CycleComparison::change),
      field("ratio", &CycleComparison::ratio), field("beyond_noise", &CycleComparison::beyond_noise)};
};

template <>
struct RecordFields<TileComparison> {
  static constexpr std::string_view name = "TileComparison";
  static constexpr bool result = true;
  // After its key, this row has the same five names in the same order as CycleComparison:
  // baseline, candidate, change, ratio and beyond_noise. Only the key differs, a tile here and a
  // name there. Change the two together if consumers are to read both kinds of row alike.
  static constexpr auto fields = std::tuple{
      field("physical_tile", &TileComparison::physical_tile), field("baseline", &TileComparison::baseline),
      field("candidate", &TileComparison::candidate), field("change", &TileComparison::change),
      field("ratio", &TileComparison::ratio), field("beyond_noise", &TileComparison::beyond_noise)};
};

template <>
struct RecordFields<ProfileComparison> {
  static constexpr std::string_view name = "ProfileComparison";
  static constexpr bool result = true;
  static constexpr auto fields = std::tuple{
      field("baseline_runs", &ProfileComparison::baseline_runs),
      field("candidate_runs", &ProfileComparison::candidate_runs), field("span", &ProfileComparison::span),
      field("step_kinds", &ProfileComparison::step_kinds), field("operations", &ProfileComparison::operations),
      field("tiles", &ProfileComparison::tiles)};
};

template <>
struct RecordFields<Slowdowns> {
  static constexpr std::string_view name = "Slowdowns";
  static constexpr bool result = true;
  static constexpr auto fields =
      std::tuple{field("judged_change", &Slowdowns::judged_change), field("span", &Slowdowns::span),
                 field("operations", &Slowdowns::operations)};
};

// A run against its plan's own cycle figures (planned_cycles.hpp).

template <>
struct RecordFields<PlannedOperation> {
  static constexpr std::string_view name = "PlannedOperation";
  static constexpr bool result = true;
  static constexpr auto fields = std::tuple{
      field("operation", &PlannedOperation::operation), field("planned", &PlannedOperation::planned),
      field("measured", &PlannedOperation::measured), field("steps", &PlannedOperation::steps),
      field("capped", &PlannedOperation::capped)};
};

template <>
struct RecordFields<StepOverrun> {
  static constexpr std::string_view name = "StepOverrun";
  static constexpr bool result = true;
  static constexpr auto fields = std::tuple{
      field("physical_tile", &StepOverrun::physical_tile), field("local_index", &StepOverrun::local_index),
      field("operation", &StepOverrun::operation), field("planned", &StepOverrun::planned),
      field("measured", &StepOverrun::measured)};
};

template <>
struct RecordFields<PlannedAgainstMeasured> {
  static constexpr std::string_view name = "PlannedAgainstMeasured";
  static constexpr bool result = true;
  static constexpr auto fields = std::tuple{field("operations", &PlannedAgainstMeasured::operations),
                                            field("overruns", &PlannedAgainstMeasured::overruns),
                                            field("worst", &PlannedAgainstMeasured::worst)};
};

// What a run left in tile memory (triage.hpp): results too.

template <>
struct RecordFields<TriageStep> {
  static constexpr std::string_view name = "TriageStep";
  static constexpr bool result = true;
  static constexpr auto fields = std::tuple{
      field("local_index", &TriageStep::local_index), field("operation", &TriageStep::operation),
      field("kind", &TriageStep::kind), field("kernel", &TriageStep::kernel),
      field("start_cycle", &TriageStep::start_cycle), field("cycles_before_end", &TriageStep::cycles_before_end)};
};

template <>
struct RecordFields<OutputCheck> {
  static constexpr std::string_view name = "OutputCheck";
  static constexpr bool result = true;
  static constexpr auto fields = std::tuple{
      field("name", &OutputCheck::name), field("slice", &OutputCheck::slice), field("size", &OutputCheck::size),
      field("bytes_changed", &OutputCheck::bytes_changed), field("status", &OutputCheck::status)};
};

template <>
struct RecordFields<TriageTile> {
  static constexpr std::string_view name = "TriageTile";
  static constexpr bool result = true;
  // Thirteen entries describe twelve members: `symbol` and `symbol_offset` both read the one
  // optional `symbol`, so they are present or absent together. The completeness check looks at the
  // members of TriageTile only; a member added to NamedSymbolHit appears in the output only if it
  // gets a field_part line here.
  static constexpr auto fields = std::tuple{
      field("physical_tile", &TriageTile::physical_tile), field("dump", &TriageTile::dump),
      field("dump_base", &TriageTile::dump_base, hex),
      field("diagnostic_address", &TriageTile::diagnostic_address, hex), field("state", &TriageTile::state),
      field("pc", &TriageTile::pc, hex),
      field_part("symbol", &TriageTile::symbol, &NamedSymbolHit::name),
      field_part("symbol_offset", &TriageTile::symbol, &NamedSymbolHit::offset, hex),
      field("regions", &TriageTile::regions), field("profile", &TriageTile::profile),
      field("step", &TriageTile::step), field("outputs", &TriageTile::outputs),
      field("disagrees", &TriageTile::disagrees)};
};

template <>
struct RecordFields<TriageGroup> {
  static constexpr std::string_view name = "TriageGroup";
  static constexpr bool result = true;
  // Here `symbol` is an ordinary entry that hands out the member itself, by reference, whereas
  // TriageTile's entry of the same name computes an optional copy. A visitor that looks for a
  // field by name has to cope with both forms.
  static constexpr auto fields = std::tuple{
      field("state", &TriageGroup::state), field("symbol", &TriageGroup::symbol),
      field("pc", &TriageGroup::pc, hex), field("operation", &TriageGroup::operation),
      field("local_index", &TriageGroup::local_index), field("tiles", &TriageGroup::tiles),
      field("disagree", &TriageGroup::disagree), field("unknown_states", &TriageGroup::unknown_states)};
};

template <>
struct RecordFields<Triage> {
  static constexpr std::string_view name = "Triage";
  static constexpr bool result = true;
  static constexpr auto fields = std::tuple{
      field("all_finished", &Triage::all_finished), field("tiles", &Triage::tiles),
      field("groups", &Triage::groups), field("foreign_tiles", &Triage::foreign_tiles),
      field("warnings", &Triage::warnings)};
};

// Where tile memory goes (size.hpp).

template <>
struct RecordFields<SizeRow> {
  static constexpr std::string_view name = "SizeRow";
  static constexpr bool result = true;
  static constexpr auto fields = std::tuple{
      field("path", &SizeRow::path), field("memory_bytes", &SizeRow::memory_bytes),
      field("file_bytes", &SizeRow::file_bytes), field("tiles", &SizeRow::tiles),
      field("max_tile_bytes", &SizeRow::max_tile_bytes)};
};

template <>
struct RecordFields<TileSize> {
  static constexpr std::string_view name = "TileSize";
  static constexpr bool result = true;
  static constexpr auto fields =
      std::tuple{field("physical_tile", &TileSize::physical_tile), field("used_bytes", &TileSize::used_bytes),
                 field("free_bytes", &TileSize::free_bytes)};
};

template <>
struct RecordFields<SizeTable> {
  static constexpr std::string_view name = "SizeTable";
  static constexpr bool result = true;
  static constexpr auto fields = std::tuple{
      field("dimensions", &SizeTable::dimensions), field("rows", &SizeTable::rows),
      field("total", &SizeTable::total), field("used_bytes", &SizeTable::used_bytes),
      field("tiles", &SizeTable::tiles), field("median_free_bytes", &SizeTable::median_free_bytes),
      field("least_free_bytes", &SizeTable::least_free_bytes),
      field("overlapping_bytes", &SizeTable::overlapping_bytes)};
};

template <>
struct RecordFields<SizeChange> {
  static constexpr std::string_view name = "SizeChange";
  static constexpr bool result = true;
  // Byte counts and their differences stay in the default decimal format, as in the other size
  // tables, so that rows can be compared and added up by eye.
  static constexpr auto fields = std::tuple{
      field("path", &SizeChange::path), field("change", &SizeChange::change),
      field("before_bytes", &SizeChange::before_bytes), field("after_bytes", &SizeChange::after_bytes),
      field("delta_bytes", &SizeChange::delta_bytes), field("delta_percent", &SizeChange::delta_percent),
      field("before_file_bytes", &SizeChange::before_file_bytes),
      field("after_file_bytes", &SizeChange::after_file_bytes)};
};

template <>
struct RecordFields<TileGrowth> {
  static constexpr std::string_view name = "TileGrowth";
  static constexpr bool result = true;
  static constexpr auto fields = std::tuple{
      field("physical_tile", &TileGrowth::physical_tile),
      field("before_used_bytes", &TileGrowth::before_used_bytes),
      field("after_used_bytes", &TileGrowth::after_used_bytes), field("delta_bytes", &TileGrowth::delta_bytes)};
};

template <>
struct RecordFields<SizeDiff> {
  static constexpr std::string_view name = "SizeDiff";
  static constexpr bool result = true;
  // Shares the names `dimensions`, `rows`, `total` and `tiles` with SizeTable, though its totals
  // come as a before and after pair. Names are unique only within one record, so a lookup by name
  // must also know which record it is in.
  static constexpr auto fields = std::tuple{
      field("dimensions", &SizeDiff::dimensions), field("rows", &SizeDiff::rows), field("total", &SizeDiff::total),
      field("before_used_bytes", &SizeDiff::before_used_bytes),
      field("after_used_bytes", &SizeDiff::after_used_bytes), field("tiles", &SizeDiff::tiles)};
};

// The figures of a package (summary.hpp).

template <>
struct RecordFields<ByteTotal> {
  static constexpr std::string_view name = "ByteTotal";
  static constexpr bool result = true;
  static constexpr auto fields = std::tuple{field("bytes", &ByteTotal::bytes), field("capped", &ByteTotal::capped)};
};

template <>
struct RecordFields<PackageSummary> {
  static constexpr std::string_view name = "PackageSummary";
  static constexpr bool result = true;
  // A figure added to PackageSummary needs its line at the matching place in this list. The
  // position matters because generic output follows the tuple, while the compile-time check would
  // accept the line anywhere.
  static constexpr auto fields = std::tuple{
      field("compiler_version", &PackageSummary::compiler_version), field("tiles", &PackageSummary::tiles),
      field("segments", &PackageSummary::segments), field("initialised_bytes", &PackageSummary::initialised_bytes),
      field("reserved_bytes", &PackageSummary::reserved_bytes), field("inputs", &PackageSummary::inputs),
      field("input_bytes", &PackageSummary::input_bytes), field("outputs", &PackageSummary::outputs),
      field("output_bytes", &PackageSummary::output_bytes), field("weights", &PackageSummary::weights),
      field("weight_bytes", &PackageSummary::weight_bytes), field("host_pages", &PackageSummary::host_pages),
      field("host_calls", &PackageSummary::host_calls), field("entry_points", &PackageSummary::entry_points),
      field("device_config_writes", &PackageSummary::device_config_writes),
      field("profile_plans", &PackageSummary::profile_plans), field("profile_steps", &PackageSummary::profile_steps),
      field("debug_symbols", &PackageSummary::debug_symbols), field("debug_regions", &PackageSummary::debug_regions)};
};

namespace detail {

// Converts to any member type, so that `Record{AnyMember{}, ...}` compiles for exactly as many
// initialisers as the aggregate has members.
struct AnyMember {
  // Declared without a body because it is used only in unevaluated requires-expressions, where
  // nothing is called. Since it converts straight to the whole member type, a nested record or
  // std::array takes one initialiser and counts as one member. A raw C array cannot be the target
  // of a conversion, so it would be counted by its elements instead.
  template <typename T>
  operator T() const;
};

// Counts members by trying longer and longer initialiser lists. For HostPage, one and two
// AnyMember values compile and three do not, so the answer is 2. This relies on the record being
// an aggregate, so giving it a constructor upsets the count. Each member must also be able to do
// without an initialiser, because the short lists tried first leave the later ones out.
template <typename Record, typename... Given>
consteval std::size_t member_count() {
  // The expression depends on template parameters, so a list that is too long makes the condition
  // false instead of raising an error. Any other reason for the initialisation to fail ends the
  // count here as well.
  if constexpr (requires { Record{Given{}..., AnyMember{}}; }) {
    return member_count<Record, Given..., AnyMember>();
  } else {
    return sizeof...(Given);
  }
}

// True only for two PartField entries that read the same optional member. Two plain entries are
// never merged, even if they name the same member, so each plain line adds one to the described
// count.
template <typename A, typename B>
consteval bool parts_of_one_member(const A& a, const B& b) {
  // The type comparison has to come first and at compile time: pointers to members of different
  // types cannot be compared with ==, so that line must not be instantiated for them. Plain
  // entries have a `member` too, which keeps the whole condition well formed for them.
  if constexpr (kIsPartField<A> && kIsPartField<B> && std::is_same_v<decltype(a.member), decltype(b.member)>) {
    return a.member == b.member;
  } else {
    return false;
  }
}

// Whether field I of the record's description is the first to show its member: the parts of
// one nested member describe that one member together.
template <typename Record, std::size_t I, std::size_t... Before>
consteval bool first_of_its_member(std::index_sequence<Before...>) {
  return (!parts_of_one_member(std::get<Before>(RecordFields<Record>::fields), std::get<I>(RecordFields<Record>::fields)) &&
          ... && true);
}

template <typename Record, std::size_t... I>
consteval std::size_t described_members(std::index_sequence<I...>) {
  // Adds one for each entry that introduces its member. In TriageTile, `symbol` at index 6 counts
  // 1 and `symbol_offset` at index 7 counts 0, because it points to the same optional, so 13
  // entries give 12. The cast makes the sum a std::size_t, the type member_count returns, instead
  // of an int.
  return (std::size_t{first_of_its_member<Record, I>(std::make_index_sequence<I>{})} + ... + 0);
}

// Compares two totals, so it holds when the table accounts for as many distinct members as the
// aggregate has. Entry order plays no part, and parts of one optional weigh as one.
template <typename Record>
constexpr bool describes_every_member =
    described_members<Record>(std::make_index_sequence<std::tuple_size_v<decltype(RecordFields<Record>::fields)>>{}) ==
    member_count<Record>();

}  // namespace detail

// Every described record, in the order above: the one list that the checks below, every walk
// through for_each_field and the Python stub's check hold the descriptions to. A record
// described above is added here too, once.
template <typename... Records>
struct RecordList {};

using DescribedRecords =
    RecordList<Segment, TileImage, RegionSlice, Binding, HostPage, HostSlice, HostCall, HostExchange,
               ProfileMetadata, ProfileExchangeActivity, ProfileStep, TileProfilePlan, EntryPoint,
               DeviceConfigWrite, DebugSymbol, DebugRegion, Application, StepSample, TileProfile,
               ProfileReport, OperationCycles, CycleTotal, RunTotals, CycleRange, CycleChange,
               CycleComparison, TileComparison, ProfileComparison, Slowdowns, PlannedOperation,
               StepOverrun, PlannedAgainstMeasured, TriageStep, OutputCheck, TriageTile, TriageGroup,
               Triage, SizeRow, TileSize, SizeTable, SizeChange, TileGrowth, SizeDiff, ByteTotal,
               PackageSummary>;

namespace detail {

// The argument is there only so that the compiler can deduce the pack; its value is never used.
// The match is exact, so callers strip const and references from Record first. An empty list gives
// false.
template <typename Record, typename... Records>
consteval bool listed(RecordList<Records...>) {
  return (std::is_same_v<Record, Records> || ...);
}

// Instantiated once per listed record, so that a failure names the record in the compiler's
// "in instantiation of" line.
template <typename Record>
consteval bool check_description() {
  // A member added to a record but not to its description would silently vanish from dumps,
  // diff, JSON and Python.
  static_assert(describes_every_member<Record>, "a record's RecordFields misses a member");
  // The result carries no information: a failure shows up as the static_assert above. Returning a
  // value merely lets check_descriptions fold the calls into one constant expression.
  return true;
}

template <typename... Records>
consteval bool check_descriptions(RecordList<Records...>) {
  // Naming check_description for each record instantiates it, and that is what triggers its
  // assertion. The fold expands to every record in the pack, so several faulty descriptions can be
  // reported in one build.
  return (check_description<Records>() && ...);
}

// Takes the visitor by reference so that one object sees all the records and can gather state
// across them. The comma fold runs in list order, and whatever the visitor returns is dropped.
// `template` is required before operator() because the type of `visit` is a template parameter.
template <typename Visit, typename... Records>
constexpr void visit_records(Visit& visit, RecordList<Records...>) {
  (visit.template operator()<Records>(), ...);
}

}  // namespace detail

// Has to stand after the specialisations and the list, since it instantiates the check for each
// listed record. It costs nothing at run time.
static_assert(detail::check_descriptions(DescribedRecords{}));

// Calls `visit.template operator()<Record>()` for every described record, in list order.
template <typename Visit>
constexpr void for_each_record(Visit&& visit) {
  // Inside the function `visit` is a named variable and hence an lvalue, so a temporary lambda
  // passed by the caller still binds to the reference that visit_records takes.
  detail::visit_records(visit, DescribedRecords{});
}

// Calls `visit(field_info)` for every field of `Record`, in declaration order.
template <DescribedRecord Record, typename Visit>
constexpr void for_each_field(Visit&& visit) {
  // Covers the case the check above cannot see. That one goes through DescribedRecords, so a
  // record with a RecordFields but no place in the list would escape its member count; here the
  // first attempt to walk such a record fails to compile.
  static_assert(detail::listed<std::remove_cvref_t<Record>>(DescribedRecords{}),
                "a described record missing from DescribedRecords");
  // Unpacks the tuple and calls the visitor from left to right, which is what makes the visiting
  // order dependable. There is no early exit: a visitor that has found what it wants must remember
  // that itself and ignore the remaining calls.
  std::apply([&](const auto&... info) { (visit(info), ...); },
             RecordFields<std::remove_cvref_t<Record>>::fields);
}

// Calls `visit(field_info, value)` for every field of `record`, in declaration order.
template <DescribedRecord Record, typename Visit>
constexpr void for_each_field(Record& record, Visit&& visit) {
  // Record is deduced with its constness, so a const record gives the visitor read-only values and
  // a mutable one gives references that it can assign through to edit the record in place. The
  // exception is a PartField, whose value is a temporary copy in both cases.
  for_each_field<Record>([&](const auto& info) { visit(info, info.get(record)); });
}

// Calls `visit(field_info, value_a, value_b)` for every field of two records of one type.
template <DescribedRecord Record, typename Visit>
constexpr void for_each_field(const Record& a, const Record& b, Visit&& visit) {
  // Both values come from the same entry, so they have the same type and can be compared directly.
  // For a PartField they are two optionals, which compare equal when both are absent and unequal
  // when only one is. Lists are handed over whole; lining up their elements is the visitor's task.
  for_each_field<Record>([&](const auto& info) { visit(info, info.get(a), info.get(b)); });
}

// The members of each enumeration, under their schema names.
template <typename Enum>
struct EnumMembers;

template <>
struct EnumMembers<ProfileStepKind> {
  static constexpr std::string_view name = "ProfileStepKind";
  // The size comes from kStepKindCount, so the rows have to match it. One row too many does not
  // compile, but one too few does: std::array fills the rest with an empty name and a zero value.
  // Add a row whenever the count goes up.
  static constexpr std::array<std::pair<std::string_view, ProfileStepKind>, kStepKindCount> members{{
      {"Exchange", ProfileStepKind::Exchange},
      {"Compute", ProfileStepKind::Compute},
      {"Synchronization", ProfileStepKind::Synchronization},
      {"Idle", ProfileStepKind::Idle},
  }};
};

template <>
struct EnumMembers<ProfileExchangeActivityKind> {
  static constexpr std::string_view name = "ProfileExchangeActivityKind";
  // The size is written by hand and has to change together with the rows. The outer braces belong
  // to std::array and the inner ones to the array it wraps; both are needed because the pairs are
  // braced lists themselves.
  static constexpr std::array<std::pair<std::string_view, ProfileExchangeActivityKind>, 3> members{{
      {"Send", ProfileExchangeActivityKind::Send},
      {"Receive", ProfileExchangeActivityKind::Receive},
      {"PartnerBusy", ProfileExchangeActivityKind::PartnerBusy},
  }};
};

// The words triage's JSON and the Python module use for its results.
template <>
struct EnumMembers<DumpStatus> {
  static constexpr std::string_view name = "DumpStatus";
  // These words are lower case with underscores, unlike the two tables above, whose words match
  // the enumerators' spelling. They are given separately from the enumerators, so BelowBase can be
  // renamed in C++ while the output keeps saying `below_base`.
  static constexpr std::array<std::pair<std::string_view, DumpStatus>, 5> members{{
      {"present", DumpStatus::Present}, {"missing", DumpStatus::Missing}, {"short", DumpStatus::Short},
      {"below_base", DumpStatus::BelowBase}, {"outside_memory", DumpStatus::OutsideMemory}}};
};

template <>
struct EnumMembers<RunOutcome> {
  static constexpr std::string_view name = "RunOutcome";
  static constexpr std::array<std::pair<std::string_view, RunOutcome>, 3> members{{
      {"finished", RunOutcome::Finished}, {"never_started", RunOutcome::NeverStarted},
      {"stopped", RunOutcome::Stopped}}};
};

template <>
struct EnumMembers<OutputStatus> {
  static constexpr std::string_view name = "OutputStatus";
  // The words need not be derivable from one another or from the enumerators, so a reader turning
  // text back into a value should search this table instead of converting case.
  static constexpr std::array<std::pair<std::string_view, OutputStatus>, 4> members{{
      {"written", OutputStatus::Written}, {"partly", OutputStatus::Partly},
      {"untouched", OutputStatus::Untouched}, {"unread", OutputStatus::Unread}}};
};

template <>
struct EnumMembers<Disagreement> {
  static constexpr std::string_view name = "Disagreement";
  static constexpr std::array<std::pair<std::string_view, Disagreement>, 2> members{{
      {"profile", Disagreement::Profile}, {"outputs", Disagreement::Outputs}}};
};

// Unlike DescribedRecord this does not strip qualifiers: `const OutputStatus` has no EnumMembers
// and fails the test. Generic code that starts from a field's declared type or a reference has to
// remove const and references first.
template <typename T>
concept DescribedEnum = requires { EnumMembers<T>::members; };

// The member's schema name; empty for a value outside the enumeration (records read from a
// package never hold one).
template <DescribedEnum Enum>
constexpr std::string_view enum_name(Enum value) {
  // A linear search in table order, where the first match wins. For OutputStatus::Partly the row
  // `written` is passed over and the second returns `partly`. The parameter is taken by value, so
  // a const variable still deduces the plain enumeration. The returned view refers to a string
  // literal and stays valid for the whole run.
  for (const auto& [name, member] : EnumMembers<Enum>::members) {
    if (member == value) return name;
  }
  // Reached only when no row holds the value. A caller that writes the word out can test for the
  // empty view to tell this case apart, since each listed member has a non-empty name.
  return {};
}

}  // namespace kiv_package

// The four small tables: entry points, device configuration writes, debug symbols and regions.

#include "capnp_boundary.hpp"
#include "kiv_package/decoders.hpp"
#include "text.hpp"

namespace kiv_package {

namespace {

// Walks `input` in wire order and appends one record per element; the first element that
// fails ends the walk.
template <typename Record, typename List, typename Decode>
std::expected<std::vector<Record>, PackageError> read_table(List input, ElementBudget& budget,
                                                            Decode decode) {
  // `decode` runs inside this guard, so the callers below can use getters freely without one of
  // their own.
  return detail::capnp_guard([&]() -> std::expected<std::vector<Record>, PackageError> {
    // The list is charged before the reserve, so a length the budget refuses never becomes an
    // allocation. Text inside the elements is not handled here; a decoder that copies some charges
    // it through the same budget.
    if (auto charged = budget.charge(input); !charged) return std::unexpected(charged.error());
    std::vector<Record> records;
    records.reserve(input.size());
    for (auto element : input) {
      std::expected<Record, PackageError> record = decode(element);
      if (!record) return std::unexpected(std::move(record.error()));
      records.push_back(std::move(*record));
    }
    // Reached only when each element was decoded, so the result has exactly as many records as the
    // input, and none for an empty list.
    return records;
  });
}

}  // namespace

std::expected<std::vector<EntryPoint>, PackageError> read_entry_points(
    capnp::List<wire::EntryPoint>::Reader input, ElementBudget& budget) {
  // `EntryPoint` has to be named because the record type cannot be deduced from the arguments; the
  // list and decoder types can.
  return read_table<EntryPoint>(
      input, budget, [&](wire::EntryPoint::Reader entry) -> std::expected<EntryPoint, PackageError> {
        // The name is copied first because it is the only step here that returns an error. If it
        // fails, read_table stops at this entry and returns that error in place of the table.
        auto name = detail::copy_text(entry.getName(), budget);
        if (!name) return std::unexpected(std::move(name.error()));
        return EntryPoint{.name = std::move(*name),
                          .command = entry.getCommand(),
                          .external_syncs = entry.getExternalSyncs()};
      });
}

std::expected<std::vector<DeviceConfigWrite>, PackageError> read_device_config_writes(
    capnp::List<wire::DeviceConfigWrite>::Reader input, ElementBudget& budget) {
  // This decoder has no failing step of its own. It still returns an expected because read_table
  // takes one from each decoder, and a budget error can come only from the charge for the list.
  return read_table<DeviceConfigWrite>(
      input, budget,
      [&](wire::DeviceConfigWrite::Reader write) -> std::expected<DeviceConfigWrite, PackageError> {
        return DeviceConfigWrite{.offset = write.getOffset(), .value = write.getValue()};
      });
}

std::expected<std::vector<DebugSymbol>, PackageError> read_debug_symbols(
    capnp::List<wire::DebugSymbol>::Reader input, ElementBudget& budget) {
  return read_table<DebugSymbol>(
      input, budget,
      [&](wire::DebugSymbol::Reader symbol) -> std::expected<DebugSymbol, PackageError> {
        // Names are charged one by one as the walk reaches them, so a table whose list was
        // accepted can still run out of budget partway through.
        auto name = detail::copy_text(symbol.getName(), budget);
        if (!name) return std::unexpected(std::move(name.error()));
        return DebugSymbol{.name = std::move(*name), .address = symbol.getAddress()};
      });
}

std::expected<std::vector<DebugRegion>, PackageError> read_debug_regions(
    capnp::List<wire::DebugRegion>::Reader input, ElementBudget& budget) {
  return read_table<DebugRegion>(
      input, budget,
      [&](wire::DebugRegion::Reader region) -> std::expected<DebugRegion, PackageError> {
        // The numbers are read first and the name starts empty, to be filled in below once its
        // copy has succeeded. A failed copy returns before the half-filled record can reach the
        // table.
        DebugRegion record{.physical_tile = region.getPhysicalTile(),
                           .address = region.getAddress(),
                           .size = region.getSize(),
                           .name = {}};
        auto name = detail::copy_text(region.getName(), budget);
        if (!name) return std::unexpected(std::move(name.error()));
        record.name = std::move(*name);
        return record;
      });
}

}  // namespace kiv_package

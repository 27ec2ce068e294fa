// The four small tables: entry points, device configuration writes, debug symbols and regions.
// Fields are taken in wire order; for a region the numbers come before the name.

#include "decode/decode_list.hpp"
#include "decode/text.hpp"

namespace kiv_package {

// Each decoder here passes `decode_list` a callback that fills one record in place. The first name
// that fails ends the walk and the records filled so far are dropped, so a caller gets the whole
// table or one error; an empty list gives an empty vector.
std::expected<std::vector<EntryPoint>, PackageError> read_entry_points(
    capnp::List<wire::EntryPoint>::Reader input, ElementBudget& budget) {
  return detail::decode_list<EntryPoint>(
      input, budget, [&](wire::EntryPoint::Reader entry, EntryPoint& record) -> detail::Filled {
        if (auto name = detail::assign_text(record.name, entry.getName(), budget); !name) {
          return name;
        }
        record.command = entry.getCommand();
        record.external_syncs = entry.getExternalSyncs();
        return {};
      });
}

std::expected<std::vector<DeviceConfigWrite>, PackageError> read_device_config_writes(
    capnp::List<wire::DeviceConfigWrite>::Reader input, ElementBudget& budget) {
  // This callback returns nothing, so `read_list` takes its branch without an error check; only
  // the budget charge or a reader exception can fail this table.
  return detail::decode_list<DeviceConfigWrite>(
      input, budget, [](wire::DeviceConfigWrite::Reader write, DeviceConfigWrite& record) {
        record = {.offset = write.getOffset(), .value = write.getValue()};
      });
}

std::expected<std::vector<DebugSymbol>, PackageError> read_debug_symbols(
    capnp::List<wire::DebugSymbol>::Reader input, ElementBudget& budget) {
  // The budget is captured by reference because the list and its names must draw on the same one.
  return detail::decode_list<DebugSymbol>(
      input, budget, [&](wire::DebugSymbol::Reader symbol, DebugSymbol& record) -> detail::Filled {
        if (auto name = detail::assign_text(record.name, symbol.getName(), budget); !name) {
          return name;
        }
        record.address = symbol.getAddress();
        return {};
      });
}

std::expected<std::vector<DebugRegion>, PackageError> read_debug_regions(
    capnp::List<wire::DebugRegion>::Reader input, ElementBudget& budget) {
  return detail::decode_list<DebugRegion>(
      input, budget, [&](wire::DebugRegion::Reader region, DebugRegion& record) -> detail::Filled {
        record.physical_tile = region.getPhysicalTile();
        record.address = region.getAddress();
        record.size = region.getSize();
        // The name's result is also the callback's: if it fails, the numbers already stored go
        // with the discarded vector, so no half-filled region reaches the caller.
        return detail::assign_text(record.name, region.getName(), budget);
      });
}

}  // namespace kiv_package

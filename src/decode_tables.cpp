#include "kiv_package/decoders.hpp"

namespace kiv_package {

// Placeholder until the decoders land.
std::expected<std::vector<EntryPoint>, PackageError> read_entry_points(capnp::List<wire::EntryPoint>::Reader, ElementBudget&) { return {}; }
std::expected<std::vector<DeviceConfigWrite>, PackageError> read_device_config_writes(capnp::List<wire::DeviceConfigWrite>::Reader, ElementBudget&) { return {}; }
std::expected<std::vector<DebugSymbol>, PackageError> read_debug_symbols(capnp::List<wire::DebugSymbol>::Reader, ElementBudget&) { return {}; }
std::expected<std::vector<DebugRegion>, PackageError> read_debug_regions(capnp::List<wire::DebugRegion>::Reader, ElementBudget&) { return {}; }

}  // namespace kiv_package

#pragma once

// Section decoders: each copies one section of an open message into owned records, in wire
// order, and judges nothing. A reader exception becomes a `Capnp` error here, never escapes.
// The read pipeline drives them; they are exported for the tests, not installed.

#include <cstdint>
#include <expected>
#include <vector>

#include "kiv_package/application.capnp.h"
#include "kiv_package/application.hpp"
#include "decode/element_budget.hpp"

namespace kiv_package {

namespace wire = application_capnp;

std::expected<std::vector<TileImage>, PackageError> read_tiles(
    capnp::List<wire::TileImage>::Reader input, ElementBudget& budget);
std::expected<std::vector<Binding>, PackageError> read_bindings(
    capnp::List<wire::Binding>::Reader input, ElementBudget& budget);
std::expected<HostExchange, PackageError> read_host_exchange(
    wire::HostExchange::Reader input, ElementBudget& budget);
// Cannot fail once the list is in hand, except when the read's budget runs out.
std::expected<std::vector<HostSlice>, PackageError> read_host_slices(
    capnp::List<wire::HostSlice>::Reader input, ElementBudget& budget);
std::expected<std::vector<EntryPoint>, PackageError> read_entry_points(
    capnp::List<wire::EntryPoint>::Reader input, ElementBudget& budget);
// Like read_host_slices, fails only when the read's budget runs out.
std::expected<std::vector<DeviceConfigWrite>, PackageError>
read_device_config_writes(capnp::List<wire::DeviceConfigWrite>::Reader input,
                          ElementBudget& budget);
std::expected<std::vector<TileProfilePlan>, PackageError> read_profile_tiles(
    capnp::List<wire::TileProfilePlan>::Reader input, ElementBudget& budget);
std::expected<std::vector<DebugSymbol>, PackageError> read_debug_symbols(
    capnp::List<wire::DebugSymbol>::Reader input, ElementBudget& budget);
std::expected<std::vector<DebugRegion>, PackageError> read_debug_regions(
    capnp::List<wire::DebugRegion>::Reader input, ElementBudget& budget);

}  // namespace kiv_package

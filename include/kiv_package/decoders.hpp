#pragma once

// Section decoders: each copies one section of an open message into owned records, in wire
// order, and judges nothing. A reader exception becomes a `Capnp` error here, never escapes.

#include <cstdint>
#include <expected>
#include <vector>

#include "kiv_package/application.capnp.h"
#include "kiv_package/application.hpp"

namespace kiv_package {

// Guards against struct lists whose elements occupy no words of the message: such a list costs
// one word however many elements its tag declares, yet each element would become a record. Those
// elements are charged against a budget the size of the message in words; a list that would
// exceed it ends the read.
class ElementBudget {
 public:
  explicit ElementBudget(std::uint64_t message_words) : remaining_(message_words) {}
  // Charges `list` if its elements are zero-sized; lists of real elements cost nothing here,
  // since the reader has already checked that they fit inside the message.
  template <typename List>
  std::expected<void, PackageError> charge(const List& list) {
    if (list.size() == 0) return {};
    capnp::AnyStruct::Reader first = list[0];
    if (first.getDataSection().size() != 0 || first.getPointerSection().size() != 0) return {};
    return charge_zero_sized(list.size());
  }
  std::expected<void, PackageError> charge_zero_sized(std::uint64_t elements);

 private:
  std::uint64_t remaining_;
};

namespace wire = application_capnp;

std::expected<std::vector<TileImage>, PackageError> read_tiles(
    capnp::List<wire::TileImage>::Reader input, ElementBudget& budget);
std::expected<std::vector<Binding>, PackageError> read_bindings(
    capnp::List<wire::Binding>::Reader input, ElementBudget& budget);
std::expected<HostExchange, PackageError> read_host_exchange(wire::HostExchange::Reader input,
                                                             ElementBudget& budget);
// Cannot fail once the list is in hand, except by the zero-sized element guard.
std::expected<std::vector<HostSlice>, PackageError> read_host_slices(
    capnp::List<wire::HostSlice>::Reader input, ElementBudget& budget);
std::expected<std::vector<EntryPoint>, PackageError> read_entry_points(
    capnp::List<wire::EntryPoint>::Reader input, ElementBudget& budget);
std::expected<std::vector<DeviceConfigWrite>, PackageError> read_device_config_writes(
    capnp::List<wire::DeviceConfigWrite>::Reader input, ElementBudget& budget);
std::expected<std::vector<TileProfilePlan>, PackageError> read_profile_tiles(
    capnp::List<wire::TileProfilePlan>::Reader input, ElementBudget& budget);
std::expected<std::vector<DebugSymbol>, PackageError> read_debug_symbols(
    capnp::List<wire::DebugSymbol>::Reader input, ElementBudget& budget);
std::expected<std::vector<DebugRegion>, PackageError> read_debug_regions(
    capnp::List<wire::DebugRegion>::Reader input, ElementBudget& budget);

}  // namespace kiv_package

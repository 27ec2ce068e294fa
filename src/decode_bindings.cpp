// Bindings (inputs, outputs, weights) and their region slices.

#include "capnp_boundary.hpp"
#include "kiv_package/decoders.hpp"
#include "text.hpp"

namespace kiv_package {

namespace {

// Fields in wire order: name, dtype, shape, slices. That order decides which error a binding
// with several faults reports.
std::expected<Binding, PackageError> read_binding(wire::Binding::Reader wire_binding,
                                                  ElementBudget& budget) {
  // The record is built locally and returned only once every field has been read, so a failure at
  // any step discards the partial binding.
  Binding binding;
  auto name = detail::copy_text(wire_binding.getName(), budget);
  if (!name) return std::unexpected(std::move(name.error()));
  binding.name = std::move(*name);

  auto dtype = detail::copy_text(wire_binding.getDtype(), budget);
  if (!dtype) return std::unexpected(std::move(dtype.error()));
  binding.dtype = std::move(*dtype);

  auto shape = wire_binding.getShape();
  // The count is widened first so that the product is formed in 64 bits; a shape of 3 dimensions
  // charges 12 bytes. Charging before the reserve means a refused list allocates nothing here.
  if (auto charged = budget.charge_bytes(4 * std::uint64_t{shape.size()}); !charged) {
    return std::unexpected(std::move(charged.error()));
  }
  binding.shape.reserve(shape.size());
  for (std::uint32_t dimension : shape) binding.shape.push_back(dimension);

  auto slices = wire_binding.getSlices();
  if (auto charged = budget.charge(slices); !charged) return std::unexpected(charged.error());
  binding.slices.reserve(slices.size());
  for (wire::RegionSlice::Reader slice : slices) {
    // The four numbers are copied as read. Nothing here compares a slice with the binding's shape
    // or with its neighbours.
    binding.slices.push_back({.tile = slice.getTile(),
                              .tile_address = slice.getTileAddress(),
                              .file_offset = slice.getFileOffset(),
                              .size = slice.getSize()});
  }
  return binding;
}

}  // namespace

std::expected<std::vector<Binding>, PackageError> read_bindings(
    capnp::List<wire::Binding>::Reader input, ElementBudget& budget) {
  // Cap'n Proto getters can throw on malformed pointers. read_binding has no guard of its own, so
  // it must be called from inside this one.
  return detail::capnp_guard([&]() -> std::expected<std::vector<Binding>, PackageError> {
    if (auto charged = budget.charge(input); !charged) return std::unexpected(charged.error());
    std::vector<Binding> bindings;
    bindings.reserve(input.size());
    for (wire::Binding::Reader wire_binding : input) {
      // The first binding that fails ends the walk and drops those already read, so the caller
      // gets the full list in wire order or an error. An empty input gives an empty vector.
      auto binding = read_binding(wire_binding, budget);
      if (!binding) return std::unexpected(std::move(binding.error()));
      bindings.push_back(std::move(*binding));
    }
    return bindings;
  });
}

}  // namespace kiv_package

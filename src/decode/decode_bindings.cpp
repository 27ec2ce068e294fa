// Bindings (inputs, outputs, weights) and their region slices.

#include "decode/decode_list.hpp"
#include "decode/text.hpp"

namespace kiv_package {

namespace {

// A lambda rather than a function, so that the list walk inlines it.
constexpr auto fill_slice = [](wire::RegionSlice::Reader slice, RegionSlice& record) {
  record = {.tile = slice.getTile(),
            .tile_address = slice.getTileAddress(),
            .file_offset = slice.getFileOffset(),
            .size = slice.getSize()};
};

// Fields in wire order: name, dtype, shape, slices. That order decides which error a binding
// with several faults reports.
detail::Filled fill_binding(wire::Binding::Reader binding, Binding& record,
                            ElementBudget& budget) {
  if (auto name = detail::assign_text(record.name, binding.getName(), budget); !name) return name;
  if (auto dtype = detail::assign_text(record.dtype, binding.getDtype(), budget); !dtype) {
    return dtype;
  }
  if (auto shape = detail::copy_numbers(binding.getShape(), budget, record.shape); !shape) {
    return shape;
  }
  return detail::read_list(binding.getSlices(), budget, record.slices, fill_slice);
}

}  // namespace

std::expected<std::vector<Binding>, PackageError> read_bindings(
    capnp::List<wire::Binding>::Reader input, ElementBudget& budget) {
  return detail::decode_list<Binding>(input, budget, [&](auto binding, Binding& record) {
    return fill_binding(binding, record, budget);
  });
}

}  // namespace kiv_package

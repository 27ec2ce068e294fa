// Bindings: names unique across inputs, outputs and weights together; every slice inside the
// tile memory window of a tile the package has.

#include "validate/validation.hpp"

namespace kiv_package::validation {

namespace {

// The set views the names held by the Application, which does not change while it is
// validated, so no name is copied.
using BindingNames = std::unordered_set<std::string_view>;

Result check_binding(const Binding& binding, BindingNames& binding_names, const TileIds& tile_ids) {
  if (binding.name.empty() || !binding_names.insert(binding.name).second) {
    return fail("empty or duplicate binding {}", {std::string_view(binding.name)});
  }
  for (const RegionSlice& slice : binding.slices) {
    if (slice.size > UINT32_MAX) {
      return fail("binding {} slice is too large", {std::string_view(binding.name)});
    }
    const auto size = static_cast<std::uint32_t>(slice.size);
    if (size > UINT32_MAX - slice.tile_address) return fail("binding address overflow");
    const std::uint32_t end = slice.tile_address + size;
    if (!tile_ids.contains(slice.tile) || slice.tile_address < kTileMemoryBase ||
        end > kTileMemoryEnd) {
      return fail("binding {} references invalid tile memory", {std::string_view(binding.name)});
    }
  }
  return {};
}

}  // namespace

Result check_bindings(const Application& app, const TileIds& tile_ids) {
  BindingNames binding_names;
  binding_names.reserve(app.inputs.size() + app.outputs.size() + app.weights.size());
  for (const auto* list : {&app.inputs, &app.outputs, &app.weights}) {
    for (const Binding& binding : *list) {
      if (auto r = check_binding(binding, binding_names, tile_ids); !r) return r;
    }
  }
  return {};
}

}  // namespace kiv_package::validation

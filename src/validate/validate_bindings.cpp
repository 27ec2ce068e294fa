// Bindings: names unique across inputs, outputs and weights together; every slice inside the
// tile memory window of a tile the package has.

#include "core/checked_sums.hpp"
#include "kiv_package/record_path.hpp"
#include "validate/validation.hpp"

namespace kiv_package::validation {

namespace {

// The set views the names held by the Application, which does not change while it is
// validated, so no name is copied.
using BindingNames = std::unordered_set<std::string_view>;

// The path identifies a binding by its list and name, not by position, so two bindings of one name
// in the same list get the same path.
std::string binding_path(std::string_view list, const Binding& binding) {
  return named_path(list, "name", binding.name);
}

// Returns the sink's answer, so true lets the later slices run even after a finding here. The size
// and overflow rules return at once, because the window test needs an end that fits 32 bits. The
// unknown-tile and window rules are independent, so one slice can yield both findings.
bool check_slice(const Binding& binding, std::string_view list, std::size_t i,
                 const TileIndex& tiles, FindingSink& sink) {
  const RegionSlice& slice = binding.slices[i];
  const std::string_view name = binding.name;
  const std::uint64_t index = i;
  const auto report = [&](std::string_view rule, PackageError error, std::string detail) {
    return sink.error(rule, child_path(binding_path(list, binding), indexed_path("slices", i)),
                      std::move(error), std::move(detail));
  };
  // Must come before the cast below: a size of 0x100000004 would truncate to 4 and could pass as a
  // small slice.
  if (slice.size > UINT32_MAX) {
    return report("binding-slice-too-large", invalid("binding {} slice is too large", {name}),
                  format_text("slice {} of binding {} has size {}, more than 32 bits",
                              {index, name, slice.size}));
  }
  const auto size = static_cast<std::uint32_t>(slice.size);
  if (!detail::fits_within(slice.tile_address, size, UINT32_MAX)) {
    return report("binding-slice-overflow", invalid("binding address overflow"),
                  format_text("slice {} of binding {} at 0x{:x} with size {} ends beyond 32 bits",
                              {index, name, slice.tile_address, slice.size}));
  }
  // Cannot wrap after the check above. Without it, address 0xFFFFFFF0 with size 0x20 would give
  // 0x10, an end below its own start.
  const std::uint32_t end = slice.tile_address + size;
  const auto error = [&] { return invalid("binding {} references invalid tile memory", {name}); };
  if (!tiles.contains(slice.tile) &&
      !report("binding-slice-unknown-tile", error(),
              format_text("slice {} of binding {} is on tile {}, which has no tile image",
                          {index, name, slice.tile}))) {
    return false;
  }
  // The end is exclusive, so a slice ending exactly at kTileMemoryEnd passes. An empty slice is
  // still held to the window by its address.
  if ((slice.tile_address < kTileMemoryBase || end > kTileMemoryEnd) &&
      !report("binding-slice-outside-window", error(),
              format_text("slice {} of binding {} [0x{:x}, 0x{:x}) lies outside tile memory "
                          "[0x{:x}, 0x{:x})",
                          {index, name, slice.tile_address, end, kTileMemoryBase,
                           kTileMemoryEnd}))) {
    return false;
  }
  return true;
}

// An unnamed binding never enters the set, so several of them are each reported as empty, not as
// duplicates. A naming fault does not skip the slices; they are checked unless the sink stops.
bool check_binding(const Binding& binding, std::string_view list, BindingNames& binding_names,
                   const TileIndex& tiles, FindingSink& sink) {
  const auto name_error = [&] {
    return invalid("empty or duplicate binding {}", {std::string_view(binding.name)});
  };
  if (binding.name.empty()) {
    if (!sink.error("binding-name-empty", binding_path(list, binding), name_error(),
                    format_text("a binding of {} has an empty name", {list}))) {
      return false;
    }
  } else if (!binding_names.insert(binding.name).second) {
    if (!sink.error("binding-name-duplicate", binding_path(list, binding), name_error(),
                    format_text("binding {} of {} has the name of an earlier binding",
                                {std::string_view(binding.name), list}))) {
      return false;
    }
  }
  for (std::size_t i = 0; i < binding.slices.size(); ++i) {
    if (!check_slice(binding, list, i, tiles, sink)) return false;
  }
  return true;
}

}  // namespace

bool check_bindings(const Application& app, const TileIndex& tiles, FindingSink& sink) {
  // One set serves all three lists, and their order below decides which binding counts as the
  // earlier one: a weight named like an input is reported, the input is not.
  BindingNames binding_names;
  binding_names.reserve(app.inputs.size() + app.outputs.size() + app.weights.size());
  const std::pair<std::string_view, const std::vector<Binding>*> lists[] = {
      {"inputs", &app.inputs}, {"outputs", &app.outputs}, {"weights", &app.weights}};
  for (const auto& [list, bindings] : lists) {
    for (const Binding& binding : *bindings) {
      if (!check_binding(binding, list, binding_names, tiles, sink)) return false;
    }
  }
  return true;
}

}  // namespace kiv_package::validation

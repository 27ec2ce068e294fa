// Placing and gathering tensors: one pass that checks every slice and remembers where it goes,
// then one that only copies.

#include "kiv_package/tensor_io.hpp"
#include "core/checked_sums.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "kiv_package/binding_size.hpp"
#include "kiv_package/tile_image.hpp"
#include "memory/load_base.hpp"
#include "core/message_text.hpp"

namespace kiv_package {

namespace {

std::unexpected<PackageError> fail(std::string_view pattern,
                                   std::initializer_list<detail::MessageArg> args) {
  return std::unexpected(detail::argument(pattern, args));
}


// A gather's destination may be larger than its tensor; a host tensor to place is exactly its
// binding's size (`check_host_tensor`).
std::expected<void, PackageError> check_destination(const Binding& binding, std::size_t host_size) {
  // Only a host that is too small is refused here, so a larger one passes and keeps its extra
  // room.
  auto needed = binding_size(binding);
  if (!needed) return std::unexpected(std::move(needed.error()));
  // The sizes are known to differ at this point, so the call ends in its error, and both copy
  // directions report a wrong size in the same words.
  if (*needed > host_size) return check_host_tensor(binding, host_size);
  return {};
}

// Where the slice starts in memory of `size` bytes from tile address `base`, when it lies
// wholly inside it.
std::optional<std::uint64_t> offset_within(const RegionSlice& slice, std::uint32_t base,
                                           std::uint64_t size) {
  // Compared before the subtraction, which is unsigned: an address of 0x80 under a base of 0x100
  // would otherwise turn into a huge offset.
  if (slice.tile_address < base) return std::nullopt;
  const std::uint64_t offset = slice.tile_address - base;
  // The length counts as well as the start: in 100 bytes of memory, a slice of 8 bytes at offset
  // 96 is refused although it begins inside.
  if (!detail::fits_within(offset, slice.size, size)) return std::nullopt;
  return offset;
}

std::unexpected<PackageError> outside(const Binding& binding, std::size_t index) {
  const RegionSlice& slice = binding.slices[index];
  return fail("slice {} of tensor {} at 0x{:x} (+{} bytes) lies outside the memory of tile {}",
              {std::uint64_t{index}, std::string_view(binding.name), slice.tile_address,
               slice.size, slice.tile});
}

std::unexpected<PackageError> no_memory(const Binding& binding, std::uint32_t tile) {
  return fail("tensor {} has a slice on tile {}, which has no memory given",
              {std::string_view(binding.name), tile});
}

// Copies with memmove: a caller may hand the same buffer as host and tile memory.
void copy(std::byte* to, const std::byte* from, std::uint64_t size) {
  // An empty span may carry a null pointer, and memmove must not be given one even for a length of
  // zero.
  if (size != 0) std::memmove(to, from, size);
}

// The tile memory of every slice, looked up once per run of slices on one tile and checked,
// as a pointer to the slice's first byte there.
template <typename Byte, typename Lookup>
std::expected<std::vector<Byte*>, PackageError> resolve(const Binding& binding,
                                                        const Lookup& memory) {
  // Entry i belongs to slice i of the binding, and callers rely on that pairing. They copy only
  // after the whole vector is returned, so an error here leaves both host and tile memory
  // untouched.
  std::vector<Byte*> at;
  at.reserve(binding.slices.size());
  std::optional<BasicTileBytes<Byte>> current;
  std::optional<std::uint32_t> current_tile;
  for (std::size_t i = 0; i < binding.slices.size(); ++i) {
    const RegionSlice& slice = binding.slices[i];
    // `current_tile` starts empty, so the first slice looks its tile up. Slices on tiles 3, 3, 5,
    // 3 cause three lookups, not two, as only the last tile is remembered. No copy has started by
    // then, so memory given for an early tile must stay valid while later tiles are looked up.
    if (current_tile != slice.tile) {
      // A lookup that holds no function counts as having no memory for the tile, and the caller
      // gets an error instead of a failed call.
      current = memory ? memory(slice.tile) : std::nullopt;
      current_tile = slice.tile;
    }
    if (!current) return no_memory(binding, slice.tile);
    const auto offset = offset_within(slice, current->base, current->bytes.size());
    if (!offset) return outside(binding, i);
    at.push_back(current->bytes.data() + *offset);
  }
  return at;
}

constexpr std::size_t kNamesListed = 8;

// "inputs a, b; outputs c; weights none", each kind cut after a few names.
std::string tensor_names(const Application& app) {
  std::string text;
  const std::pair<const char*, const std::vector<Binding>*> kinds[] = {
      {"inputs", &app.inputs}, {"outputs", &app.outputs}, {"weights", &app.weights}};
  for (const auto& [kind, list] : kinds) {
    if (!text.empty()) text += "; ";
    text += kind;
    if (list->empty()) text += " none";
    // With ten names in a kind, eight are written and " and 2 more" follows.
    for (std::size_t i = 0; i < list->size() && i < kNamesListed; ++i) {
      text += i == 0 ? " " : ", ";
      text += (*list)[i].name;
    }
    if (list->size() > kNamesListed) {
      text += " and " + std::to_string(list->size() - kNamesListed) + " more";
    }
  }
  return text;
}

// One slice to place during loading, found under its tile's position in the package.
struct Placement {
  // Both pointers refer into the caller's tensors and their bindings; nothing is owned, so a
  // placement is good only while `load` runs.
  const HostTensor* tensor;
  const RegionSlice* slice;
};

}  // namespace

std::expected<void, PackageError> check_host_tensor(const Binding& binding, std::uint64_t bytes) {
  auto needed = binding_size(binding);
  if (!needed) return std::unexpected(std::move(needed.error()));
  // Longer is refused as well as shorter. A destination that may be larger goes through
  // `check_destination` instead.
  if (*needed != bytes) {
    return fail("tensor {} needs {} bytes, the buffer holds {}",
                {std::string_view(binding.name), *needed, bytes});
  }
  return {};
}

// For a caller that knows the buffer is too long but has no exact length to report. Nothing is
// compared here, so the caller must have established that first. If the binding's own size cannot
// be worked out, that error is returned in its place.
PackageError host_tensor_too_long(const Binding& binding) {
  auto needed = binding_size(binding);
  if (!needed) return std::move(needed.error());
  return detail::argument("tensor {} needs {} bytes, the buffer holds more", {std::string_view(binding.name), *needed});
}

std::expected<std::uint64_t, PackageError> place_tensor(const Binding& binding,
                                                        std::span<const std::byte> host,
                                                        TileTarget target,
                                                        std::span<std::byte> tile_image) {
  const auto [tile, load_base] = target;
  if (auto checked = check_host_tensor(binding, host.size()); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // All slices on this tile are checked before the first byte is copied, so a failure leaves the
  // image as it was. Slices on other tiles are passed over without a check of their addresses.
  for (std::size_t i = 0; i < binding.slices.size(); ++i) {
    const RegionSlice& slice = binding.slices[i];
    if (slice.tile == tile && !offset_within(slice, load_base, tile_image.size())) {
      return outside(binding, i);
    }
  }
  // Stays 0 when the tensor has no slice on this tile, which is a success and not an error.
  std::uint64_t placed = 0;
  for (const RegionSlice& slice : binding.slices) {
    if (slice.tile != tile) continue;
    // The subtraction cannot go below zero, because the loop above has already put every slice of
    // this tile through `offset_within`.
    copy(tile_image.data() + (slice.tile_address - load_base), host.data() + slice.file_offset,
         slice.size);
    placed += slice.size;
  }
  return placed;
}

std::expected<std::uint64_t, PackageError> place_tensor(const Binding& binding,
                                                        std::span<const std::byte> host,
                                                        const WritableTileMemory& images) {
  if (auto checked = check_host_tensor(binding, host.size()); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  // Every tile the binding names must have memory here, unlike the overload for a single tile,
  // which ignores the others.
  auto at = resolve<std::byte>(binding, images);
  if (!at) return std::unexpected(std::move(at.error()));
  std::uint64_t placed = 0;
  for (std::size_t i = 0; i < binding.slices.size(); ++i) {
    const RegionSlice& slice = binding.slices[i];
    copy((*at)[i], host.data() + slice.file_offset, slice.size);
    // Adds up slice sizes, not distinct host bytes: a 100-byte tensor held whole on two tiles
    // returns 200.
    placed += slice.size;
  }
  return placed;
}

std::expected<std::uint64_t, PackageError> gather_tensor(const Binding& binding,
                                                         const TileMemory& memory,
                                                         std::span<std::byte> host) {
  if (auto checked = check_destination(binding, host.size()); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  auto at = resolve<const std::byte>(binding, memory);
  if (!at) return std::unexpected(std::move(at.error()));
  std::uint64_t gathered = 0;
  // Slices are copied in binding order, so where two cover the same host bytes the later one
  // stays. Host bytes that no slice covers keep what they held.
  for (std::size_t i = 0; i < binding.slices.size(); ++i) {
    const RegionSlice& slice = binding.slices[i];
    copy(host.data() + slice.file_offset, (*at)[i], slice.size);
    gathered += slice.size;
  }
  return gathered;
}

std::expected<const Binding*, PackageError> find_tensor(const Application& app,
                                                        std::string_view name) {
  // Inputs are searched before outputs and outputs before weights, so a name used in two lists
  // gives the first. The pointer returned refers into `app` and lasts only as long as that list is
  // left unchanged.
  for (const auto* list : {&app.inputs, &app.outputs, &app.weights}) {
    for (const Binding& binding : *list) {
      if (binding.name == name) return &binding;
    }
  }
  const std::string names = tensor_names(app);
  return fail("no tensor {} in the package; {}", {name, std::string_view(names)});
}

ArrayLayout array_layout(const Binding& binding, std::uint64_t bytes) {
  const auto element = element_type(binding.dtype);
  if (element) {
    // Stops as soon as the product would pass the byte count, so it cannot wrap.
    std::uint64_t product = element->size;
    bool fits = true;
    for (const std::uint32_t dimension : binding.shape) {
      // Dividing gives the same answer as testing product * dimension > bytes, without forming the
      // product. For 4-byte elements in 24 bytes, shape {2, 3} goes 4, 8, 24 and fits; shape {2,
      // 4} stops at 8, since 8 > 24 / 4. The zero test comes first to keep the division defined.
      if (dimension != 0 && product > bytes / dimension) {
        fits = false;
        break;
      }
      product *= dimension;
    }
    // `fits` is needed beside the equality: 8 bytes with 4-byte elements and shape {2, 3} breaks
    // off while the product is 8, which equals the byte count although the shape does not match.
    if (fits && product == bytes) {
      return {element, std::vector<std::uint64_t>(binding.shape.begin(), binding.shape.end()), true, FlatArray::No};
    }
  }
  // The fallback is one flat dimension of plain bytes, with the reason saying whether the dtype or
  // the shape stood in the way.
  return {std::nullopt, {bytes}, false, element ? FlatArray::ShapeMismatch : FlatArray::UnknownDtype};
}

namespace {

// Loads every tile image, or only the package's tile `only` when given (its slices alone are
// then looked at), each into `image` before it goes to `sink`.
std::expected<void, PackageError> load(const Application& app, std::span<const HostTensor> tensors,
                                       std::uint32_t load_base, std::optional<std::uint32_t> only,
                                       std::vector<std::byte>& image, const LoadedImageSink& sink) {
  // Maps a physical tile number to its index in `app.tiles`, which the vectors below share. With
  // `only` given, just that tile is entered.
  std::unordered_map<std::uint32_t, std::size_t> position;
  position.reserve(only ? 1 : app.tiles.size());
  std::vector<std::uint64_t> image_size(app.tiles.size());
  for (std::size_t t = 0; t < app.tiles.size(); ++t) {
    const TileImage& tile = app.tiles[t];
    if (only && tile.physical_tile != *only) continue;
    // The base is checked before `tile_image_size` is asked to work with it.
    if (auto checked = memory::check_load_base(tile, load_base); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    position.emplace(tile.physical_tile, t);
    image_size[t] = tile_image_size(tile, load_base);
  }

  // Without this a tile that is absent would run through the loops below untouched and come back
  // as a success with an empty image.
  if (only && position.empty()) return fail("the package has no tile {}", {*only});
  // Done for all tensors up front, as both walks over the slices dereference the binding.
  for (std::size_t k = 0; k < tensors.size(); ++k) {
    if (tensors[k].binding == nullptr) return fail("host tensor {} has no binding", {std::uint64_t{k}});
  }

  // Every slice checked and counted under its tile, then grouped by tile (a counting sort), so
  // each image is made once with only its own slices.
  const std::uint64_t window = load_base < kTileMemoryEnd ? kTileMemoryEnd - load_base : 0;
  // One entry per slice kept, in the order of this walk; the second walk reads them back in the
  // same order instead of searching `position` again.
  std::vector<std::size_t> tile_of;
  std::vector<std::size_t> first(app.tiles.size() + 1, 0);
  for (const HostTensor& tensor : tensors) {
    const Binding& binding = *tensor.binding;
    if (auto checked = check_host_tensor(binding, tensor.bytes.size()); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
    for (std::size_t i = 0; i < binding.slices.size(); ++i) {
      const RegionSlice& slice = binding.slices[i];
      if (only && slice.tile != *only) continue;
      const auto found = position.find(slice.tile);
      if (found == position.end()) return no_memory(binding, slice.tile);
      const auto offset = offset_within(slice, load_base, window);
      if (!offset) return outside(binding, i);
      // A slice may end beyond the tile's own image, and the image then grows to hold it: 1000
      // bytes with a slice of 100 at offset 1200 become 1300.
      image_size[found->second] = std::max(image_size[found->second], *offset + slice.size);
      tile_of.push_back(found->second);
      // Counted one place to the right, so that the running sum turns the counts into start
      // positions.
      ++first[found->second + 1];
    }
  }
  // Counts of 2, 0 and 3 stand as {0, 2, 0, 3} and become {0, 2, 2, 5}: tile t owns placements
  // first[t] up to first[t + 1], an empty range for the middle tile.
  for (std::size_t t = 0; t < app.tiles.size(); ++t) first[t + 1] += first[t];
  std::vector<Placement> placements(tile_of.size());
  {
    // A moving copy of the starts, since `first` itself is still needed to bound each tile's range
    // below.
    std::vector<std::size_t> next(first.begin(), first.end() - 1);
    std::size_t k = 0;
    for (const HostTensor& tensor : tensors) {
      for (const RegionSlice& slice : tensor.binding->slices) {
        // Must skip exactly the slices the counting walk skipped, or `k` falls out of step with
        // `tile_of`. Slices of one tile keep their tensor order, so a later tensor wins where two
        // overlap.
        if (only && slice.tile != *only) continue;
        placements[next[tile_of[k++]]++] = {&tensor, &slice};
      }
    }
  }

  for (std::size_t t = 0; t < app.tiles.size(); ++t) {
    const TileImage& tile = app.tiles[t];
    if (only && tile.physical_tile != *only) continue;
    // The buffer is reused from tile to tile, and resize keeps the bytes already in it.
    image.resize(image_size[t]);
    auto assembled = assemble_tile_image_into(tile, load_base, image);
    if (!assembled) return std::unexpected(std::move(assembled.error()));
    // Clears everything past the assembled part, which may still hold the previous tile's bytes.
    std::fill(image.begin() + static_cast<std::ptrdiff_t>(*assembled), image.end(), std::byte{0});
    // Tensors go in after the tile's own image, so they replace whatever it had at those
    // addresses.
    for (std::size_t p = first[t]; p < first[t + 1]; ++p) {
      const RegionSlice& slice = *placements[p].slice;
      copy(image.data() + (slice.tile_address - load_base),
           placements[p].tensor->bytes.data() + slice.file_offset, slice.size);
    }
    // The sink sees the shared buffer, which the next tile overwrites, so it must use or copy the
    // bytes before it returns. An error from it stops the loop, with earlier tiles already
    // delivered.
    if (auto sunk = sink(tile, image); !sunk) return std::unexpected(std::move(sunk.error()));
  }
  return {};
}

}  // namespace

std::expected<void, PackageError> load_images(const Application& app,
                                              std::span<const HostTensor> tensors,
                                              std::uint32_t load_base,
                                              const LoadedImageSink& sink) {
  std::vector<std::byte> image;
  return load(app, tensors, load_base, std::nullopt, image, sink);
}

std::expected<std::vector<std::byte>, PackageError> load_image(const Application& app,
                                                               std::uint32_t physical_tile,
                                                               std::span<const HostTensor> tensors,
                                                               std::uint32_t load_base) {
  std::vector<std::byte> image;
  // The sink has nothing to do: `load` leaves the finished image in the buffer it was handed, and
  // that buffer is the result.
  auto done = load(app, tensors, load_base, physical_tile, image,
                   [](const TileImage&, std::span<const std::byte>) -> std::expected<void, PackageError> {
                     return {};
                   });
  if (!done) return std::unexpected(std::move(done.error()));
  return image;
}

}  // namespace kiv_package

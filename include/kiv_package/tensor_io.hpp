#pragma once

// Tensors in and out of tile memory, by the slices of their bindings: placing a host tensor's
// bytes into tile images before a run, gathering a tensor's bytes out of tile memory after it.
//
// Every operation checks all it needs (the host buffer's size, every slice against the memory
// of its tile) before it copies a byte, so on failure the destination is untouched. Slices are
// copied in binding order; where two overlap in the destination, the later one wins.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "kiv_package/application.hpp"
#include "kiv_package/bindings.hpp"
#include "kiv_package/dtype.hpp"
#include "kiv_package/error.hpp"
#include "kiv_package/export.hpp"
#include "kiv_package/tiles.hpp"

namespace kiv_package {

// Memory of one tile as the caller holds it: its bytes, the first of which is tile address
// `base`.
template <typename Byte>
struct BasicTileBytes {
  std::uint32_t base = kTileMemoryBase;
  std::span<Byte> bytes;
};
using TileBytes = BasicTileBytes<const std::byte>;
using WritableTileBytes = BasicTileBytes<std::byte>;

// Where the caller keeps tile memory (files, mapped device memory, assembled images): the memory
// of a physical tile, or nothing when it has none for that tile. The operations ask once per
// run of slices on the same tile, all before copying; the spans must stay valid for the call.
using TileMemory = std::function<std::optional<TileBytes>(std::uint32_t physical_tile)>;
using WritableTileMemory = std::function<std::optional<WritableTileBytes>(std::uint32_t physical_tile)>;

// Failures of the operations below that come from what the caller passes (a host buffer of the
// wrong size, tile memory that does not hold a slice, a load base above a segment, a name the
// package lacks) are `Argument` errors; a package whose sizes pass 2^64 - 1 is `Invalid`.

// Which tile an image is of, and the tile address its first byte holds. Named, so that the two
// numbers cannot be swapped unseen: `TileTarget{.physical_tile = 3, .load_base = 0x4c000}`.
struct TileTarget {
  std::uint32_t physical_tile = 0;
  std::uint32_t load_base = kTileMemoryBase;
};

// Copies every slice of `binding` that lives on `target.physical_tile` from `host[file_offset, + size)`
// to `tile_image[tile_address - load_base, + size)`. Returns the number of bytes placed.
// Fails when `host` is not exactly `binding_size` bytes ("tensor {} needs {} bytes, the buffer
// holds {}") or such a slice lies outside `tile_image` ("slice {} of tensor {} at 0x{:x} (+{}
// bytes) lies outside the memory of tile {}", the slice's index in the binding).
[[nodiscard]] KIV_PACKAGE_API std::expected<std::uint64_t, PackageError> place_tensor(
    const Binding& binding, std::span<const std::byte> host, TileTarget target,
    std::span<std::byte> tile_image);

// The same for every slice of `binding`, each into the memory `images` gives for its tile.
// Also fails when `images` has no memory for a slice's tile ("tensor {} has a slice on tile {},
// which has no memory given").
[[nodiscard]] KIV_PACKAGE_API std::expected<std::uint64_t, PackageError> place_tensor(
    const Binding& binding, std::span<const std::byte> host, const WritableTileMemory& images);

// Copies every slice of `binding` out of the memory `memory` gives for its tile into
// `host[file_offset, + size)`; bytes of `host` that no slice covers are left as they are.
// Returns the number of bytes gathered. Fails as the `place_tensor` above, `host` being the
// destination, except that a larger `host` is allowed (its bytes past the tensor are left).
[[nodiscard]] KIV_PACKAGE_API std::expected<std::uint64_t, PackageError> gather_tensor(
    const Binding& binding, const TileMemory& memory, std::span<std::byte> host);

// The binding named `name` among the package's inputs, outputs and weights. Fails with `Argument`
// "no tensor {} in the package; {}" naming the tensors there are (the first few of each kind).
[[nodiscard]] KIV_PACKAGE_API std::expected<const Binding*, PackageError> find_tensor(
    const Application& app, std::string_view name);

// Why a tensor's bytes read as one dimension of bytes rather than as its binding declares: the
// one rule every door that shows an array (a .npy file, a numpy array) notes to its user.
enum class FlatArray : std::uint8_t {
  No,            // the binding's element type and shape
  UnknownDtype,  // a dtype `element_type` does not know
  ShapeMismatch, // a known dtype whose shape does not hold exactly the tensor's bytes
};

// How a tensor's bytes read as an array: with the binding's element type and shape when the
// library knows the type and the shape holds exactly `bytes`, else as one dimension of bytes
// (`element` empty, `shaped` false, `flat` saying why).
struct ArrayLayout {
  std::optional<ElementType> element;
  std::vector<std::uint64_t> shape;
  bool shaped = false;
  FlatArray flat = FlatArray::No;
};
[[nodiscard]] KIV_PACKAGE_API ArrayLayout array_layout(const Binding& binding, std::uint64_t bytes);

// Whether `bytes` bytes may be `binding`'s host tensor: exactly `binding_size` of them ("tensor
// {} needs {} bytes, the buffer holds {}"). Every operation that takes a host tensor checks it.
[[nodiscard]] KIV_PACKAGE_API std::expected<void, PackageError> check_host_tensor(
    const Binding& binding, std::uint64_t bytes);

// The same failure for a stream read only one byte past `binding_size`, whose length is not
// known ("tensor {} needs {} bytes, the buffer holds more"): reading on could be endless.
[[nodiscard]] KIV_PACKAGE_API PackageError host_tensor_too_long(const Binding& binding);

// Whether an array (numpy's, a .npy file's) of element type `typestr`, in the array interface's
// form ("<f2", "|u1"), and `shape` may be `binding`'s host tensor: the type must be the one
// `array_typestr` gives for the binding's dtype (bf16 as "<u2"), and the shape the binding's or
// one dimension of the same number of elements. A binding of a dtype the library does not know
// takes any type and shape; the size is for `check_host_tensor`.
[[nodiscard]] KIV_PACKAGE_API std::expected<void, PackageError> check_host_array(
    const Binding& binding, std::string_view typestr, std::span<const std::uint64_t> shape);

// A host tensor to load: a binding of the package (a null one is refused) and its bytes,
// exactly `binding_size` of them.
struct HostTensor {
  const Binding* binding = nullptr;
  std::span<const std::byte> bytes;
};

// Receives one loaded image (a device write, say). An error it returns ends the load and is
// what `load_images` returns.
using LoadedImageSink = std::function<std::expected<void, PackageError>(
    const TileImage& tile, std::span<const std::byte> image)>;

// What a loader writes to the device: every tile image of the package, in package order, with
// `tensors` placed over it in the order given. An image holds its assembled segments from
// `load_base` (`assemble_tile_image`) and is lengthened with zeros to hold every slice placed on
// its tile. Each image goes to `sink` as soon as it is made, so only one is held at a time.
// Everything is checked before the first image is made: the tensors' host sizes, their slices'
// tiles and their addresses between `load_base` and the end of tile memory, and the tiles'
// segments against `load_base`.
[[nodiscard]] KIV_PACKAGE_API std::expected<void, PackageError> load_images(
    const Application& app, std::span<const HostTensor> tensors, std::uint32_t load_base,
    const LoadedImageSink& sink);

// The loaded image of the package's tile `physical_tile`: as `load_images` makes it, only the
// slices on that tile looked at. Fails when the package has no such tile.
[[nodiscard]] KIV_PACKAGE_API std::expected<std::vector<std::byte>, PackageError> load_image(
    const Application& app, std::uint32_t physical_tile, std::span<const HostTensor> tensors,
    std::uint32_t load_base);

}  // namespace kiv_package

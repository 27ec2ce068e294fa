#pragma once

// How much host and tile memory a binding needs.

#include <cstdint>
#include <expected>

#include "kiv_package/bindings.hpp"
#include "kiv_package/error.hpp"
#include "kiv_package/export.hpp"

namespace kiv_package {

// Bytes of a host-side buffer that holds the whole binding: the largest `file_offset + size` of
// its slices, 0 with none. Fails with `Invalid` when a sum passes 2^64 - 1 (file offsets are
// not checked by validation).
[[nodiscard]] KIV_PACKAGE_API std::expected<std::uint64_t, PackageError> binding_size(const Binding& binding);

// Bytes the binding occupies on tiles: the sum of its slice sizes, saturating at 2^64 - 1.
[[nodiscard]] KIV_PACKAGE_API std::uint64_t binding_tile_bytes(const Binding& binding);

}  // namespace kiv_package

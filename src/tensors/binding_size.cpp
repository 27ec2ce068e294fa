// Binding sizes: the host buffer a binding needs and the tile memory it occupies.

#include "kiv_package/binding_size.hpp"

#include <algorithm>
#include <limits>

#include "core/checked_sums.hpp"
#include "core/message_text.hpp"

namespace kiv_package {

std::expected<std::uint64_t, PackageError> binding_size(const Binding& binding) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t size = 0;
  for (const RegionSlice& slice : binding.slices) {
    // Validation bounds slices on their tiles, not in the file, so this sum can still wrap.
    if (!detail::fits_within(slice.file_offset, slice.size, kMax)) {
      return std::unexpected(detail::invalid(
          "binding {} extends past the 64-bit offset range", {std::string_view(binding.name)}));
    }
    size = std::max(size, slice.file_offset + slice.size);
  }
  return size;
}

std::uint64_t binding_tile_bytes(const Binding& binding) {
  std::uint64_t bytes = 0;
  for (const RegionSlice& slice : binding.slices) bytes = detail::saturating_add(bytes, slice.size);
  return bytes;
}

}  // namespace kiv_package

#pragma once

// The rule groups that Application::validate runs, one source file each. Each returns at its
// first failing rule; none keeps anything beyond the call.

#include <cstdint>
#include <expected>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "kiv_package/application.hpp"
#include "core/message_text.hpp"
#include "validate/host_batch_ends.hpp"

namespace kiv_package::validation {

using Result = std::expected<void, PackageError>;

// Physical tile numbers of every tile image; the tile images group builds it and the profile
// plan, debug map and binding groups ask it whether a tile exists.
using TileIds = std::unordered_set<std::uint32_t>;

// Host page index to page size in bytes.
using HostPageSizes = std::unordered_map<std::uint32_t, std::uint64_t>;

using detail::MessageArg;
using detail::invalid;

inline std::unexpected<PackageError> fail(std::string_view pattern,
                                          std::initializer_list<MessageArg> args = {}) {
  return std::unexpected(invalid(pattern, args));
}

// Whether `offset` + `size` stays within `limit`, computed so that no sum can wrap.
constexpr bool fits_within(std::uint64_t offset, std::uint64_t size, std::uint64_t limit) {
  return offset <= limit && size <= limit - offset;
}

Result check_tile_presence(const std::vector<TileImage>& tiles);
Result check_device_config_writes(const std::vector<DeviceConfigWrite>& writes);
// On success, the physical tile numbers of all tile images, all distinct.
std::expected<TileIds, PackageError> check_tile_images(const std::vector<TileImage>& tiles);
Result check_profile_plans(const std::vector<TileProfilePlan>& plans, const TileIds& tile_ids);
Result check_debug_map(const std::vector<DebugSymbol>& symbols,
                       const std::vector<DebugRegion>& regions, const TileIds& tile_ids);
Result check_bindings(const Application& app, const TileIds& tile_ids);
// On success, the page table the startup protocol and host call groups look pages up in.
std::expected<HostPageSizes, PackageError> check_host_page_table(const HostExchange& exchange);
Result check_host_startup(const HostExchange& exchange, const HostPageSizes& pages);
Result check_host_calls(const HostExchange& exchange, const HostPageSizes& pages);

}  // namespace kiv_package::validation

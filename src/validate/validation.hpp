#pragma once

// The rule groups that Application::validate and lint run, one source file each. Each reports
// every failing rule to the sink and returns false as soon as the sink says stop; none keeps
// anything beyond the call.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/message_text.hpp"
#include "kiv_package/application.hpp"
#include "validate/finding_sink.hpp"
#include "validate/host_batch_ends.hpp"

namespace kiv_package::validation {

using detail::format_text;
using detail::invalid;
using detail::MessageArg;

// Physical tile numbers of every tile image, and the positions of the tile images whose number
// an earlier one already has. Built once before any rule runs, so that every group runs even
// when the tile images are at fault.
struct TileIndex {
  std::unordered_set<std::uint32_t> ids;
  std::vector<std::size_t> repeats;  // ascending
  bool contains(std::uint32_t tile) const { return ids.contains(tile); }
};
TileIndex index_tiles(const std::vector<TileImage>& tiles);

// Host page index to page size in bytes (the first page of an index wins), and the positions of
// the pages whose index an earlier page already has.
struct HostPageIndex {
  std::unordered_map<std::uint32_t, std::uint64_t> sizes;
  std::vector<std::size_t> repeats;  // ascending
};
HostPageIndex index_host_pages(const HostExchange& exchange);

// Every rule of Application::validate in its fixed order; false when the sink stopped them.
bool run_rules(const Application& app, FindingSink& sink);

bool check_tile_presence(const std::vector<TileImage>& tiles, FindingSink& sink);
bool check_device_config_writes(const std::vector<DeviceConfigWrite>& writes, FindingSink& sink);
bool check_tile_images(const std::vector<TileImage>& tiles, const TileIndex& index,
                       FindingSink& sink);
bool check_profile_plans(const std::vector<TileProfilePlan>& plans, const TileIndex& tiles,
                         FindingSink& sink);
bool check_debug_map(const std::vector<DebugSymbol>& symbols,
                     const std::vector<DebugRegion>& regions, const TileIndex& tiles,
                     FindingSink& sink);
bool check_bindings(const Application& app, const TileIndex& tiles, FindingSink& sink);
bool check_host_page_table(const HostExchange& exchange, const HostPageIndex& pages,
                           FindingSink& sink);
bool check_host_startup(const HostExchange& exchange, const HostPageIndex& pages,
                        FindingSink& sink);
bool check_host_calls(const HostExchange& exchange, const HostPageIndex& pages,
                      FindingSink& sink);
// One direction of one host call's batch ends.
bool check_batch_ends(const HostCall& call, std::string_view direction,
                      std::span<const std::uint32_t> ends, std::size_t slice_count,
                      FindingSink& sink);

// Paths of the records the rules name.
std::string tile_path(const TileImage& tile);
std::string segment_path(const TileImage& tile, std::size_t segment);

}  // namespace kiv_package::validation

// Application::validate: the rule groups in their fixed order. The order is part of the
// contract: when a package breaks several rules, the earliest group decides the one error.

#include "validate/validation.hpp"

namespace kiv_package {

namespace validation {

bool run_rules(const Application& app, FindingSink& sink) {
  // What one group hands the next is built up front, so a fault in one group hides nothing
  // from the groups after it.
  const TileIndex tiles = index_tiles(app.tiles);
  const HostPageIndex pages = index_host_pages(app.host_exchange);
  return check_tile_presence(app.tiles, sink) &&
         check_device_config_writes(app.device_config_writes, sink) &&
         check_tile_images(app.tiles, tiles, sink) &&
         check_profile_plans(app.profile_tiles, tiles, sink) &&
         check_debug_map(app.debug_symbols, app.debug_regions, tiles, sink) &&
         check_bindings(app, tiles, sink) &&
         check_host_page_table(app.host_exchange, pages, sink) &&
         check_host_startup(app.host_exchange, pages, sink) &&
         check_host_calls(app.host_exchange, pages, sink);
}

}  // namespace validation

std::expected<void, PackageError> Application::validate() const {
  validation::FirstError first;
  if (validation::run_rules(*this, first)) return {};
  return std::unexpected(std::move(*first.error()));
}

}  // namespace kiv_package

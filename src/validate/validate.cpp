// Application::validate: the rule groups in their fixed order. The order is part of the
// contract: when a package breaks several rules, the earliest group decides the one error.

#include "validate/validation.hpp"

namespace kiv_package {

std::expected<void, PackageError> Application::validate() const {
  using namespace validation;
  if (auto r = check_tile_presence(tiles); !r) return r;
  if (auto r = check_device_config_writes(device_config_writes); !r) return r;
  auto tile_ids = check_tile_images(tiles);
  if (!tile_ids) return std::unexpected(std::move(tile_ids.error()));
  if (auto r = check_profile_plans(profile_tiles, *tile_ids); !r) return r;
  if (auto r = check_debug_map(debug_symbols, debug_regions, *tile_ids); !r) return r;
  if (auto r = check_bindings(*this, *tile_ids); !r) return r;
  auto pages = check_host_page_table(host_exchange);
  if (!pages) return std::unexpected(std::move(pages.error()));
  if (auto r = check_host_startup(host_exchange, *pages); !r) return r;
  return check_host_calls(host_exchange, *pages);
}

}  // namespace kiv_package

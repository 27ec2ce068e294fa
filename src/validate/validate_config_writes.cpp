// Device configuration writes: every register offset word-aligned and written at most once.

#include "validate/validation.hpp"

namespace kiv_package::validation {

Result check_device_config_writes(const std::vector<DeviceConfigWrite>& writes) {
  std::unordered_set<std::uint32_t> config_offsets;
  config_offsets.reserve(writes.size());
  for (const DeviceConfigWrite& write : writes) {
    if ((write.offset & 3) != 0 || !config_offsets.insert(write.offset).second) {
      return fail("unaligned or duplicate device configuration write");
    }
  }
  return {};
}

}  // namespace kiv_package::validation

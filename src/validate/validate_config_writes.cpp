// Device configuration writes: every register offset word-aligned and written at most once.

#include "kiv_package/record_path.hpp"
#include "validate/validation.hpp"

namespace kiv_package::validation {

bool check_device_config_writes(const std::vector<DeviceConfigWrite>& writes, FindingSink& sink) {
  constexpr std::string_view kMessage = "unaligned or duplicate device configuration write";
  std::unordered_set<std::uint32_t> config_offsets;
  config_offsets.reserve(writes.size());
  for (std::size_t i = 0; i < writes.size(); ++i) {
    const DeviceConfigWrite& write = writes[i];
    // An unaligned offset is not remembered, so a second write to it is unaligned, not a repeat.
    if ((write.offset & 3) != 0) {
      if (!sink.error("config-write-unaligned", indexed_path("device_config_writes", i),
                      invalid(kMessage),
                      format_text("device config write {} has offset 0x{:x}, not a multiple of 4",
                                  {std::uint64_t{i}, write.offset}))) {
        return false;
      }
    } else if (!config_offsets.insert(write.offset).second) {
      if (!sink.error("config-write-duplicate", indexed_path("device_config_writes", i),
                      invalid(kMessage),
                      format_text("device config write {} writes offset 0x{:x} again",
                                  {std::uint64_t{i}, write.offset}))) {
        return false;
      }
    }
  }
  return true;
}

}  // namespace kiv_package::validation

#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace kiv_package::detail {

// The buffer a message was read into, offered to records that may keep views into it instead of
// copying: `owner` keeps `bytes` alive for as long as any record holds a share of it.
struct MessageShare {
  std::shared_ptr<const void> owner;
  std::span<const std::byte> bytes;
};

}  // namespace kiv_package::detail

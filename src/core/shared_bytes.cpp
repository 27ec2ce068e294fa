/*
 * Pairs a view of bytes with a shared owner that keeps them alive; equality compares contents, not
 * addresses.
 */
#include "kiv_package/shared_bytes.hpp"

#include <algorithm>

namespace kiv_package {

SharedBytes::SharedBytes(std::vector<std::byte> bytes) {
  auto owned = std::make_shared<const std::vector<std::byte>>(std::move(bytes));
  // Must come before the move below, which leaves `owned` null.
  bytes_ = std::span<const std::byte>(*owned);
  owner_ = std::move(owned);
}

SharedBytes::SharedBytes(std::span<const std::byte> bytes)
    : SharedBytes(std::vector<std::byte>(bytes.begin(), bytes.end())) {}

bool operator==(const SharedBytes& a, const SharedBytes& b) {
  return std::ranges::equal(a.bytes_, b.bytes_);
}

}  // namespace kiv_package

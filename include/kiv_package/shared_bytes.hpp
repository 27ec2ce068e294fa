#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "kiv_package/export.hpp"

namespace kiv_package {

// Bytes that own their storage by sharing it.
//
// Segment images are most of a package. A read whose segment bytes are most of the message lets
// every segment view the message buffer itself, holding a share of it; otherwise it copies them
// into one arena and every segment views that, holding a share of the arena. Either way the
// storage outlives the read, the message and the `Application` for as long as any view of it
// does, no view refers to the reader's objects, and copies of a view share the same immutable
// bytes. Equality compares contents, never addresses.
class KIV_PACKAGE_API SharedBytes {
 public:
  SharedBytes() = default;

  // Copies `bytes` into storage of its own.
  explicit SharedBytes(std::span<const std::byte> bytes);
  explicit SharedBytes(std::vector<std::byte> bytes);

  // Views `bytes` inside storage kept alive by `owner`.
  SharedBytes(std::shared_ptr<const void> owner, std::span<const std::byte> bytes)
      : owner_(std::move(owner)), bytes_(bytes) {}

  const std::byte* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  std::span<const std::byte> span() const { return bytes_; }
  auto begin() const { return bytes_.begin(); }
  auto end() const { return bytes_.end(); }

  friend KIV_PACKAGE_API bool operator==(const SharedBytes& a, const SharedBytes& b);

 private:
  std::shared_ptr<const void> owner_;
  std::span<const std::byte> bytes_;
};

}  // namespace kiv_package

#pragma once

// SHA-256, as dumps show a segment's bytes: a digest to compare them by without carrying them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "kiv_package/export.hpp"

namespace kiv_package {

using Sha256Digest = std::array<std::uint8_t, 32>;

// The digest of `bytes`. Uses the processor's SHA instructions where it has them.
[[nodiscard]] KIV_PACKAGE_API Sha256Digest sha256(std::span<const std::byte> bytes);

// The same as 64 lowercase hex digits.
[[nodiscard]] KIV_PACKAGE_API std::string sha256_hex(std::span<const std::byte> bytes);

}  // namespace kiv_package

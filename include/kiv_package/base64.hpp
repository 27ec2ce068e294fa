#pragma once

// Standard base64 with padding, as dumps carry a segment's bytes in text.

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "kiv_package/export.hpp"

namespace kiv_package {

// The length of the base64 of `bytes` bytes.
constexpr std::size_t base64_size(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

// Writes the base64 of `bytes` to `out`, which has room for base64_size(bytes.size())
// characters. Encoding a long run piece by piece gives the same text when every piece but the
// last is a multiple of three bytes.
KIV_PACKAGE_API void encode_base64(std::span<const std::byte> bytes, char* out);

// Where a text stops being standard base64 with padding: the character's position, or the
// text's length when that is not a multiple of four.
struct Base64Error {
  std::size_t position = 0;
  friend bool operator==(const Base64Error&, const Base64Error&) = default;
};

// The bytes of `text`, which must be standard base64 with padding and nothing else (no line
// breaks, no spaces).
[[nodiscard]] KIV_PACKAGE_API std::expected<std::vector<std::byte>, Base64Error> decode_base64(std::string_view text);

}  // namespace kiv_package

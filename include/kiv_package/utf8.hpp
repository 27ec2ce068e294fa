#pragma once

#include <expected>
#include <string_view>

#include "kiv_package/error.hpp"

namespace kiv_package {

namespace detail {
std::expected<void, Utf8Error> check_utf8(std::string_view bytes);
}  // namespace detail

// Checks `bytes` as UTF-8 by the same rules the reader applies to package texts, for callers
// that take text from elsewhere (command lines, file names).
inline std::expected<void, Utf8Error> check_utf8(std::string_view bytes) {
  return detail::check_utf8(bytes);
}

}  // namespace kiv_package

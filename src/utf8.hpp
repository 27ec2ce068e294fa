#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "kiv_package/error.hpp"

namespace kiv_package::detail {

// Checks `bytes` as UTF-8 (no surrogates, no overlong forms, nothing past U+10FFFF).
std::expected<void, Utf8Error> check_utf8(std::string_view bytes);

}  // namespace kiv_package::detail

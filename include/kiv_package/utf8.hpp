#pragma once

#include <expected>
#include <string_view>

#include "kiv_package/error.hpp"
#include "kiv_package/export.hpp"

namespace kiv_package {

// Checks `bytes` as UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. The reader
// applies it to every package text; callers may apply it to text from elsewhere (command lines).
[[nodiscard]] KIV_PACKAGE_API std::expected<void, Utf8Error> check_utf8(std::string_view bytes);

}  // namespace kiv_package

#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "kiv_package/error.hpp"
#include "kiv_package/export.hpp"

namespace kiv_package {

// Checks `bytes` as UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF. The reader
// applies it to every package text; callers may apply it to text from elsewhere (command lines).
[[nodiscard]] KIV_PACKAGE_API std::expected<void, Utf8Error> check_utf8(std::string_view bytes);

// `text` itself when it is UTF-8, else a copy in `scratch` with every invalid sequence replaced by
// U+FFFD. A read package holds only UTF-8, but a record made by hand may hold any bytes, and what
// is written from it as text must stay valid.
[[nodiscard]] KIV_PACKAGE_API std::string_view replace_invalid_utf8(std::string_view text, std::string& scratch);

}  // namespace kiv_package

#pragma once

// Texts for JSON output. A read package holds only UTF-8, but the functions that write JSON take
// any Application; bytes that are not UTF-8 become U+FFFD so the output stays valid JSON.

#include <string>
#include <string_view>

#include <kiv_package/utf8.hpp>

namespace kivpkg {

// `text` itself when it is UTF-8, else a copy in `scratch` with every invalid sequence replaced.
inline std::string_view json_safe_text(std::string_view text, std::string& scratch) {
  return kiv_package::replace_invalid_utf8(text, scratch);
}

}  // namespace kivpkg

#pragma once

// Texts for JSON output. A read package holds only UTF-8, but the functions that write JSON take
// any Application; bytes that are not UTF-8 become U+FFFD so the output stays valid JSON.

#include <string>
#include <string_view>

namespace kivpkg {

// `text` itself when it is UTF-8, else a copy in `scratch` with every invalid sequence replaced.
std::string_view json_safe_text(std::string_view text, std::string& scratch);

}  // namespace kivpkg

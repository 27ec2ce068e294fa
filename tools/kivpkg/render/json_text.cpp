/*
 * Turns text of unknown encoding into valid UTF-8 for JSON. The returned view points into either
 * the input or scratch, so both must outlive it.
 */
#include "kivpkg/render/json_text.hpp"

#include <kiv_package/utf8.hpp>

namespace kivpkg {

std::string_view json_safe_text(std::string_view text, std::string& scratch) {
  auto checked = kiv_package::check_utf8(text);
  if (checked) return text;
  scratch.clear();
  while (!checked) {
    const auto& error = checked.error();
    scratch.append(text.substr(0, error.valid_up_to));
    scratch.append("\xef\xbf\xbd");
    if (!error.error_len) return scratch;  // the text ended inside a character
    // Skips the valid part and the bad bytes, so the next check starts on fresh input.
    text.remove_prefix(error.valid_up_to + *error.error_len);
    checked = kiv_package::check_utf8(text);
  }
  scratch.append(text);
  return scratch;
}

}  // namespace kivpkg

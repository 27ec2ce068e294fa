/*
 * Turns a message text into an owned string, checking the bytes as UTF-8 before copying any of
 * them.
 */
#include "text.hpp"

#include "utf8.hpp"

namespace kiv_package::detail {

std::expected<std::string, PackageError> copy_text(capnp::Text::Reader text) {
  const std::string_view bytes(text.begin(), text.size());
  if (auto checked = check_utf8(bytes); !checked) return std::unexpected(checked.error());
  return std::string(bytes);
}

}  // namespace kiv_package::detail

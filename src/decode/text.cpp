#include "decode/text.hpp"

#include "kiv_package/utf8.hpp"

namespace kiv_package::detail {

std::expected<std::string, PackageError> copy_text(capnp::Text::Reader text) {
  const std::string_view bytes(text.begin(), text.size());
  if (auto checked = check_utf8(bytes); !checked) return std::unexpected(checked.error());
  return std::string(bytes);
}

std::expected<void, PackageError> assign_text(std::string& into, capnp::Text::Reader text,
                                              ElementBudget& budget) {
  // An empty text costs nothing beyond the field that holds it, which its struct already paid.
  if (auto charged = budget.charge_bytes(text.size()); !charged) {
    return std::unexpected(std::move(charged.error()));
  }
  const std::string_view bytes(text.begin(), text.size());
  if (auto checked = check_utf8(bytes); !checked) return std::unexpected(checked.error());
  into.assign(bytes);
  return {};
}

}  // namespace kiv_package::detail

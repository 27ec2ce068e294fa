/*
 * Reading and reporting are kept apart here: attribute_package hands a failure back as text, and
 * read_size_attribution prints that text and turns it into an empty optional.
 */
#include "kivpkg/support/size_input.hpp"

#include <expected>
#include <utility>

#include "kivpkg/support/command_support.hpp"

namespace kivpkg {

std::expected<kiv_package::SizeAttribution, std::string> attribute_package(const std::string& path,
                                                                           std::optional<std::uint32_t> only_tile) {
  const auto app = try_read_package_unvalidated(path);
  // The path is left out because report_failure is given it separately.
  if (!app) return std::unexpected(app.error().message_after_path());
  return kiv_package::attribute_size(*app, only_tile);
}

std::optional<kiv_package::SizeAttribution> read_size_attribution(const std::string& path,
                                                                  std::optional<std::uint32_t> only_tile) {
  auto attribution = attribute_package(path, only_tile);
  if (!attribution) {
    report_failure(path, attribution.error());
    return std::nullopt;
  }
  return std::move(*attribution);
}

}  // namespace kivpkg

#include "kivpkg/support/size_input.hpp"

#include <expected>
#include <utility>

#include <kiv_package/unvalidated_read.hpp>

#include "kivpkg/support/command_support.hpp"

namespace kivpkg {

std::expected<kiv_package::SizeAttribution, std::string> attribute_package(const std::string& path,
                                                                           std::optional<std::uint32_t> only_tile) {
  auto input = open_package(path);
  auto package = input ? kiv_package::read_unvalidated(std::move(*input))
                       : std::expected<kiv_package::UnvalidatedPackage, kiv_package::PackageError>(
                             std::unexpected(std::move(input.error())));
  if (package) {
    if (auto header = kiv_package::check_header(package->header); !header) {
      package = std::unexpected(std::move(header.error()));
    }
  }
  if (!package) return std::unexpected(package.error().message_after_path());
  return kiv_package::attribute_size(package->application, only_tile);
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

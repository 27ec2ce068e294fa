#include "kivpkg/support/size_input.hpp"

#include <expected>
#include <utility>

#include <kiv_package/unvalidated_read.hpp>

#include "kivpkg/support/command_support.hpp"

namespace kivpkg {

std::optional<kiv_package::SizeAttribution> read_size_attribution(const std::string& path,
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
  if (!package) {
    report_failure(path, package.error().message_after_path());
    return std::nullopt;
  }
  return kiv_package::attribute_size(package->application, only_tile);
}

}  // namespace kivpkg

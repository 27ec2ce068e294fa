// A package read unvalidated, opened by its path and judged as a read judges one.

#include "core/header_rule.hpp"
#include "kiv_package/unvalidated_read.hpp"

namespace kiv_package {

// A wrong header or an invalid application is no error here: both come back in the package for
// check_accepted to judge.
std::expected<UnvalidatedPackage, PackageError> read_unvalidated(const std::filesystem::path& path) {
  auto input = FileInput::open(path);
  if (!input) return std::unexpected(std::move(input.error()));
  return read_unvalidated(std::move(*input));
}

// Skips only validate(); the stream overload still refuses a wrong header.
std::expected<Application, PackageError> read_without_validation(const std::filesystem::path& path) {
  auto input = FileInput::open(path);
  if (!input) return std::unexpected(std::move(input.error()));
  return read_without_validation(std::move(*input));
}

std::expected<void, PackageError> check_header(const PackageHeader& header) {
  if (header != supported_header()) return std::unexpected(detail::incompatible_header());
  return {};
}

// Header first, as in Application::read, so a package wrong in both reports the header error.
// Trailing bytes are not judged.
std::expected<void, PackageError> check_accepted(const UnvalidatedPackage& package) {
  if (auto header = check_header(package.header); !header) return header;
  return package.application.validate();
}

// Moves the application out only once accepted; after a refusal the caller's package is still
// whole.
std::expected<Application, PackageError> accept_package(UnvalidatedPackage&& package) {
  if (auto accepted = check_accepted(package); !accepted) return std::unexpected(std::move(accepted.error()));
  return std::move(package.application);
}

}  // namespace kiv_package

#include <cerrno>
#include <iostream>

#include <fmt/format.h>

#include <kiv_package/error.hpp>
#include <kiv_package/input.hpp>

#include "kivpkg/commands/command.hpp"
#include "kivpkg/support/command_support.hpp"

namespace kivpkg {

std::expected<kiv_package::Application, kiv_package::PackageError> try_read_package(
    const std::string& path) {
  auto input = kiv_package::FileInput::open(path);
  if (!input) return std::unexpected(kiv_package::PackageError(input.error()));
  return kiv_package::Application::read(std::move(*input));
}

std::optional<kiv_package::Application> read_package(const std::string& path) {
  auto app = try_read_package(path);
  if (!app) {
    report_failure(path, app.error().debug());
    return std::nullopt;
  }
  return std::move(*app);
}

void report_failure(std::string_view subject, std::string_view what) {
  std::cerr << fmt::format("kivpkg: {}: {}\n", subject, what) << std::flush;
}

int finish_output(std::ostream& out, std::error_code error) {
  if (!error) {
    errno = 0;
    out.flush();
    if (!out) error = std::error_code(errno != 0 ? errno : EIO, std::system_category());
  }
  if (!error) return kSuccess;
  report_failure("standard output", kiv_package::debug_os_error(error));
  return kFailure;
}

}  // namespace kivpkg

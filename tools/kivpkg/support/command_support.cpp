/*
 * Opens and reads packages for the commands and puts their failures on standard error. The readers
 * that return `std::expected` leave reporting to the caller; the two that return a pointer report
 * for themselves, give null on failure and pass a good package to `keep`, which owns it from then
 * on. Every failure line goes through `report_failure`, whether its reason comes from the system
 * or from the library.
 */
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <forward_list>
#include <iostream>
#include <mutex>

#include <fmt/format.h>

#include <kiv_package/error.hpp>
#include <kiv_package/input.hpp>
#include <kiv_package/unvalidated_read.hpp>

#include "kivpkg/support/exit_status.hpp"
#include "kivpkg/support/command_support.hpp"

namespace kivpkg {

std::expected<std::unique_ptr<kiv_package::InputStream>, kiv_package::PackageError> open_input(
    const std::string& path) {
  if (path == "-") {
    // A descriptor of its own, so that the read's closing it leaves standard input open.
    const int fd = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
    // The duplicate shares its read position with descriptor 0, so a second open of "-" would go
    // on where the first stopped, not start over.
    if (fd < 0) return std::unexpected(std::error_code(errno, std::system_category()));
    return std::make_unique<kiv_package::FileInput>(fd);
  }
  auto input = kiv_package::FileInput::open(path);
  if (!input) return std::unexpected(std::move(input.error()));
  return std::move(*input);
}

std::expected<kiv_package::Application, kiv_package::PackageError> try_read_package(
    const std::string& path) {
  auto input = open_package(path);
  if (!input) return std::unexpected(std::move(input.error()));
  return kiv_package::Application::read(std::move(*input));
}

std::expected<kiv_package::Application, kiv_package::PackageError> try_read_package_unvalidated(
    const std::string& path) {
  auto input = open_package(path);
  if (!input) return std::unexpected(std::move(input.error()));
  return kiv_package::read_without_validation(std::move(*input));
}

namespace {

// Takes ownership and returns an address that later calls leave valid: a forward_list never moves
// its elements, where a vector would when it grows. The lock lets several threads add packages at
// once.
const kiv_package::Application* keep(kiv_package::Application app) {
  static std::mutex mutex;
  static std::forward_list<kiv_package::Application> kept;
  const std::lock_guard lock(mutex);
  return &kept.emplace_front(std::move(app));
}

}  // namespace

const kiv_package::Application* read_package(const std::string& path) {
  auto app = try_read_package(path);
  if (!app) {
    report_failure(path, app.error().message_after_path());
    return nullptr;
  }
  return keep(std::move(*app));
}

const kiv_package::Application* read_package_to_show(const std::string& path, bool validate) {
  // Decoding and validating are separate steps here, so that the hint at --no-validate appears
  // only for a package that did decode.
  auto app = try_read_package_unvalidated(path);
  if (!app) {
    report_failure(path, app.error().message_after_path());
    return nullptr;
  }
  if (validate) {
    if (auto valid = app->validate(); !valid) {
      report_failure(path, valid.error().message_after_path());
      report_failure(path, "note: --no-validate shows it anyway");
      return nullptr;
    }
  }
  return keep(std::move(*app));
}

void refuse_standard_input_twice(std::initializer_list<std::string_view> paths) {
  // The explicit span picks the other overload; the list's array outlives the call.
  refuse_standard_input_twice(std::span<const std::string_view>(paths.begin(), paths.size()));
}

void refuse_standard_input_twice(std::span<const std::string_view> paths) {
  // Only the exact text "-" counts: "./-" is an ordinary path.
  if (std::ranges::count(paths, std::string_view("-")) > 1) {
    throw UsageError("- (standard input) is named twice; it can be read only once");
  }
}

void report_failure(std::string_view subject, std::string_view what) {
  std::cerr << fmt::format("kivpkg: {}: {}\n", subject, what) << std::flush;
}

void report_os_failure(std::string_view path, std::string_view what, std::error_code error) {
  // ENOENT on a.npy gives "kivpkg: a.npy: WHAT: No such file or directory (ENOENT)".
  report_failure(path, fmt::format("{}: {} ({})", what, error.message(), kiv_package::errno_name(error.value())));
}

void report_file_failure(std::string_view what, const kiv_package::PackageError& error) {
  // Only an `Io` error carries a path and a system code; for any other, `what` takes the path's
  // place as the subject.
  const kiv_package::IoError* io = error.io_error();
  if (!io) {
    report_failure(what, error.message());
    return;
  }
  report_os_failure(io->path, what, io->code);
}

}  // namespace kivpkg

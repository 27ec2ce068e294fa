/*
 * Loads a saved profile buffer into memory, from a file or standard input, and has the library
 * turn it into a report. Both sources are read through one InputStream pointer, so the loop that
 * fills the buffer is the same for either. Failures travel back as values; read_runs, which
 * repeats the read for a list of paths, is where they are printed.
 */
#include "kivpkg/support/profile_buffer_file.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <vector>

#include <kiv_package/input.hpp>

#include "kivpkg/support/command_support.hpp"

namespace kivpkg {

namespace {

class StandardInput final : public kiv_package::InputStream {
 public:
  std::expected<std::size_t, std::error_code> read_some(std::span<std::byte> into) override {
    for (;;) {
      const ssize_t got = ::read(STDIN_FILENO, into.data(), into.size());
      if (got >= 0) return static_cast<std::size_t>(got);
      // EINTR means a signal came before any byte was read, so the read is tried again; a result
      // of 0 is passed on and means the end of input.
      if (errno != EINTR) return std::unexpected(std::error_code(errno, std::system_category()));
    }
  }
};

}  // namespace

std::expected<kiv_package::ProfileReport, kiv_package::PackageError> read_profile_report(
    const kiv_package::Application& app, const std::string& path, kiv_package::Clock clock) {
  std::unique_ptr<kiv_package::InputStream> input;
  if (path == "-") {
    input = std::make_unique<StandardInput>();
  } else {
    auto file = kiv_package::FileInput::open(path);
    if (!file) return std::unexpected(std::move(file.error()));
    input = std::move(*file);
  }
  const std::uint64_t needed = kiv_package::profile_buffer_size(app);
  // A file's own size says at once whether it can be the buffer; only then is memory taken.
  if (const auto size = input->remaining(); size && *size != needed) {
    if (auto checked = kiv_package::check_profile_buffer(app, *size, clock); !checked) {
      return std::unexpected(std::move(checked.error()));
    }
  }
  std::vector<std::byte> bytes(static_cast<std::size_t>(std::min<std::uint64_t>(needed, 1 << 20)));
  std::uint64_t total = 0;
  // One byte past the plans' size settles it: reading on could be endless (a pipe, /dev/zero).
  std::byte beyond{};
  for (;;) {
    if (total == bytes.size() && total < needed) {
      // With 5 MiB needed, the buffer goes from 1 MiB to 3 MiB to 5 MiB, each step taken only once
      // the last is full.
      bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(needed, total * 2 + (1 << 20))));
    }
    // The span must never be empty: a read into no space returns 0, which would pass for the end
    // of input. When nothing is needed, the first read already goes to `beyond`.
    const std::span<std::byte> into = total < needed
                                          ? std::span<std::byte>(bytes).subspan(total)
                                          : std::span<std::byte>(&beyond, 1);
    auto got = input->read_some(into);
    if (!got) return std::unexpected(kiv_package::PackageError(got.error()));
    if (*got == 0) break;
    // `total` is still the count before this read, so the byte just read went into `beyond`.
    if (total == needed) return std::unexpected(kiv_package::profile_buffer_too_long(app));
    total += *got;
  }
  // Drops the part that was grown but not filled, so that `bytes` holds exactly `total` bytes.
  if (total < needed) bytes.resize(static_cast<std::size_t>(total));
  if (auto checked = kiv_package::check_profile_buffer(app, total, clock); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return kiv_package::profile_report(app, bytes, clock);
}

void warn_of_profile(const std::string& path, const kiv_package::ProfileReport& report) {
  for (const std::string& warning : kiv_package::profile_warnings(report)) report_failure("warning: " + path, warning);
}

std::optional<std::vector<kiv_package::ProfileReport>> read_runs(const kiv_package::Application& app,
                                                                 const std::vector<std::string>& paths,
                                                                 kiv_package::Clock clock) {
  std::vector<kiv_package::ProfileReport> runs;
  runs.reserve(paths.size());
  for (const std::string& path : paths) {
    auto report = read_profile_report(app, path, clock);
    if (!report) {
      report_failure(path, report.error().detail());
      return std::nullopt;
    }
    runs.push_back(std::move(*report));
  }
  return runs;
}

}  // namespace kivpkg

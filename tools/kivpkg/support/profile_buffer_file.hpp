#pragma once

// A profile buffer saved by the host, read from a file and matched to a package's plans.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <kiv_package/application.hpp>
#include <kiv_package/error.hpp>
#include <kiv_package/profile_report.hpp>

namespace kivpkg {

// Reads the buffer at `path` ("-" for standard input) and matches it to `app`'s plans. No more
// than the plans need is ever held or read: a file whose size is known is refused by it, a
// stream at the first byte past the plans' size. A file that cannot be read is an `Io` error.
std::expected<kiv_package::ProfileReport, kiv_package::PackageError> read_profile_report(
    const kiv_package::Application& app, const std::string& path, kiv_package::Clock clock);

// The runs at `paths`, each read as above; on the first failure reports it ("kivpkg: PATH:
// DETAIL") and returns nothing.
std::optional<std::vector<kiv_package::ProfileReport>> read_runs(const kiv_package::Application& app,
                                                                 const std::vector<std::string>& paths,
                                                                 kiv_package::Clock clock);

// Writes "kivpkg: warning: PATH: WARNING" to standard error for each of `profile_warnings(report)`.
void warn_of_profile(const std::string& path, const kiv_package::ProfileReport& report);

}  // namespace kivpkg

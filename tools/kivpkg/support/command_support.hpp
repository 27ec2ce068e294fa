#pragma once

// What the commands share beyond command.hpp: reading without reporting, reporting a failure,
// and finishing standard output.

#include <expected>
#include <ostream>
#include <string>
#include <string_view>
#include <system_error>

#include <kiv_package/application.hpp>
#include <kiv_package/error.hpp>

namespace kivpkg {

// Opens and reads the package at `path`; a file that cannot be opened is an `Io` error.
std::expected<kiv_package::Application, kiv_package::PackageError> try_read_package(
    const std::string& path);

// Writes "kivpkg: SUBJECT: WHAT" to standard error.
void report_failure(std::string_view subject, std::string_view what);

// Flushes `out` (standard output); when that or an earlier write failed (`error`), reports it
// and returns the failure status, else success.
int finish_output(std::ostream& out, std::error_code error = {});

}  // namespace kivpkg

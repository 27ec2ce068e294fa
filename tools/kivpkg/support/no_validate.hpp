#pragma once

// --no-validate, for the commands that show a package (dump, info, diff): the package is shown as
// it decodes, and what validation would say of it follows on standard error.

#include <string_view>

#include <CLI/CLI.hpp>

#include <kiv_package/application.hpp>

namespace kivpkg {

// Adds --no-validate to `command`, setting `no_validate`.
void add_no_validate_flag(CLI::App& command, bool& no_validate);

// Writes every validation error of `app` to standard error, one line each in lint's form
// ("PATH: error[segment-overlap] tiles[physical_tile=3].segments[1]: DETAIL"); returns whether
// there was one. Lint's warnings are left out: a package with only warnings validates.
bool report_validation_errors(std::string_view path, const kiv_package::Application& app);

}  // namespace kivpkg

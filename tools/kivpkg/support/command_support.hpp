#pragma once

// What the commands share: reading a package, with or without reporting, and reporting a failure.

#include <expected>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <kiv_package/application.hpp>
#include <kiv_package/error.hpp>
#include <kiv_package/input.hpp>

namespace kivpkg {

// Opens the file at `path` to read it through, "-" for standard input (left open when the
// stream closes); a file that cannot be opened is an `Io` error.
std::expected<std::unique_ptr<kiv_package::InputStream>, kiv_package::PackageError> open_input(
    const std::string& path);

// Opens the package at `path` ("-" for standard input), as `open_input`.
inline std::expected<std::unique_ptr<kiv_package::InputStream>, kiv_package::PackageError> open_package(
    const std::string& path) {
  return open_input(path);
}

// Opens and reads the package at `path` ("-" for standard input); a file that cannot be opened
// is an `Io` error.
std::expected<kiv_package::Application, kiv_package::PackageError> try_read_package(
    const std::string& path);

// The same short of validating (`read_without_validation`): what a package that decodes holds.
std::expected<kiv_package::Application, kiv_package::PackageError> try_read_package_unvalidated(
    const std::string& path);

// Reads and validates the package at `path`. On failure writes "kivpkg: PATH: " and the error's
// sentence after a path (`message_after_path`) to standard error and returns null. The package stays
// until the process ends, which does not free it record by record (main.cpp).
const kiv_package::Application* read_package(const std::string& path);

// Reads the package at `path` for a command that shows it (dump, info, diff). `validate` false
// (--no-validate) takes a package that decodes as it stands; true refuses one that does not
// validate as `read_package` does, with the added line "kivpkg: PATH: note: --no-validate shows
// it anyway" (a package that does not decode has nothing to show, and no such line). The package
// is kept as `read_package` keeps it.
const kiv_package::Application* read_package_to_show(const std::string& path, bool validate);

// Throws UsageError when more than one of `paths` is "-": standard input can be read only once.
void refuse_standard_input_twice(std::initializer_list<std::string_view> paths);
void refuse_standard_input_twice(std::span<const std::string_view> paths);

// Writes "kivpkg: SUBJECT: WHAT" to standard error.
void report_failure(std::string_view subject, std::string_view what);

// Writes "kivpkg: PATH: WHAT: REASON (ENAME)" to standard error, ENAME the errno name.
void report_os_failure(std::string_view path, std::string_view what, std::error_code error);
// The same for a file error of the library (an `Io` error), on the path it carries.
void report_file_failure(std::string_view what, const kiv_package::PackageError& error);

}  // namespace kivpkg

// lint: the validation rules with a sink that keeps every finding, then lint's own checks.

#include "kiv_package/lint.hpp"

#include "core/message_text.hpp"
#include "lint/lint_checks.hpp"
#include "validate/validation.hpp"

namespace kiv_package {

namespace {

using detail::format_text;

// Compares the four fields independently, without stopping at the first difference, so a header
// with two wrong fields yields two findings. They share one rule and one error; the field name and
// the detail tell them apart.
void check_header(const PackageHeader& header, std::vector<Finding>& findings) {
  const auto mismatch = [&](std::string_view field, std::string detail) {
    findings.push_back(Finding{"header-mismatch", Severity::Error, std::string(field),
                               PackageError::invalid("incompatible package header"),
                               std::move(detail)});
  };
  if (header.schema_version != kSchemaVersion) {
    mismatch("schema_version", format_text("header schema_version is {}, expected {}",
                                           {header.schema_version, kSchemaVersion}));
  }
  if (header.target != kTarget) {
    // The quoted texts are passed as views, valid because temporaries live until the whole call
    // ends.
    mismatch("target", format_text("header target is {}, expected {}",
                                   {std::string_view(quote_debug(header.target)),
                                    std::string_view(quote_debug(kTarget))}));
  }
  if (header.tile_memory_base != kTileMemoryBase) {
    mismatch("tile_memory_base", format_text("header tile_memory_base is 0x{:x}, expected 0x{:x}",
                                             {header.tile_memory_base, kTileMemoryBase}));
  }
  if (header.tile_memory_size != kTileMemorySize) {
    mismatch("tile_memory_size", format_text("header tile_memory_size is 0x{:x}, expected 0x{:x}",
                                             {header.tile_memory_size, kTileMemorySize}));
  }
}

}  // namespace

// Nothing returns early: lint's own checks also run on an application that broke validation rules,
// so they have to cope with bad ranges and repeated tiles themselves. The call order is the order
// of the findings.
std::vector<Finding> lint(const Application& app, const LintOptions& options) {
  std::vector<Finding> findings;
  validation::AllFindings sink(findings);
  validation::run_rules(app, sink);
  lint_checks::check_binding_sizes(app, findings);
  lint_checks::check_binding_overlaps(app, findings);
  lint_checks::check_slices_over_segments(app, findings);
  // Tests that a budget is present, not its value: a budget of 0 still runs the check and reports
  // any tile in use.
  if (options.max_usage_percent) {
    lint_checks::check_tile_memory_usage(app, *options.max_usage_percent, findings);
  }
  return findings;
}

// A header mismatch does not stop the application from being checked; its findings simply come
// first.
std::vector<Finding> lint(const UnvalidatedPackage& package, const LintOptions& options) {
  std::vector<Finding> findings;
  check_header(package.header, findings);
  std::vector<Finding> rest = lint(package.application, options);
  findings.insert(findings.end(), std::make_move_iterator(rest.begin()),
                  std::make_move_iterator(rest.end()));
  // When the count is not exact it is only a lower bound, hence the "more than" wording.
  if (package.trailing_bytes != 0) {
    lint_checks::warn(findings, "trailing-bytes", "package",
                      format_text(package.trailing_bytes_exact
                                      ? "{} bytes follow the package's message"
                                      : "more than {} bytes follow the package's message",
                                  {package.trailing_bytes}));
  }
  return findings;
}

// Only a null stream gives an error result. A package that cannot be decoded is a successful
// result holding the single finding "unreadable".
std::expected<std::vector<Finding>, PackageError> lint(std::unique_ptr<InputStream> input,
                                                       const LintOptions& options) {
  if (!input) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  auto package = read_unvalidated(std::move(input));
  if (!package) {
    // The message is copied out first, because the error is moved into the finding just below.
    std::string detail = package.error().message();
    return std::vector<Finding>{Finding{"unreadable", Severity::Error, "package",
                                        std::move(package.error()), std::move(detail)}};
  }
  return lint(*package, options);
}

}  // namespace kiv_package

// lint: the validation rules with the caller's sink, then lint's own checks.

#include "kiv_package/lint.hpp"

#include "core/header_rule.hpp"
#include "core/message_text.hpp"
#include "lint/lint_checks.hpp"
#include "validate/validation.hpp"

namespace kiv_package {

namespace {

using detail::format_text;

// Reports every header field that differs from the supported value, not just the first. The result
// says only whether the sink wants more: a header with four mismatches still returns true if the
// sink accepted them all, so the application is linted as well.
bool lint_header(const PackageHeader& header, FindingSink& sink) {
  bool go_on = true;
  const auto mismatch = [&](std::string_view field, std::string detail) {
    // Testing go_on first keeps the sink from being called again once it has returned false,
    // though the comparisons below still run.
    go_on = go_on && sink.error("header-mismatch", std::string(field),
                                detail::incompatible_header(),
                                std::move(detail));
  };
  if (header.schema_version != kSchemaVersion) {
    mismatch("schema_version", format_text("header schema_version is {}, expected {}",
                                           {header.schema_version, kSchemaVersion}));
  }
  if (header.target != kTarget) {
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
  return go_on;
}

// False once the sink asked to stop.
bool lint_application(const Application& app, FindingSink& sink, const LintOptions& options) {
  // The && chain fixes the order of the findings, validation's rules first, and the first false
  // skips every later check. Without a max_usage_percent the last term is true and the usage check
  // is skipped, so the optional is read only when set.
  return validation::run_rules(app, sink) && lint_checks::check_binding_sizes(app, sink) &&
         lint_checks::check_binding_overlaps(app, sink) &&
         lint_checks::check_slices_over_segments(app, sink) &&
         lint_checks::check_tile_addresses(app, sink) &&
         lint_checks::check_debug_symbols(app, sink) &&
         (!options.max_usage_percent ||
          lint_checks::check_tile_memory_usage(app, *options.max_usage_percent, sink));
}

}  // namespace

void lint(const Application& app, FindingSink& sink, const LintOptions& options) {
  lint_application(app, sink, options);
}

void lint(const UnvalidatedPackage& package, FindingSink& sink, const LintOptions& options) {
  if (!lint_header(package.header, sink)) return;
  if (!lint_application(package.application, sink, options)) return;
  // Checked last, so this warning follows all findings of the header and the application.
  if (package.trailing_bytes == 0) return;
  // With trailing_bytes 12, the text begins "12 bytes" when the count is exact and "more than 12
  // bytes" when it is only a lower bound.
  sink.warning("trailing-bytes", "package",
               format_text(package.trailing_bytes_exact
                               ? "{} bytes follow the package's message"
                               : "more than {} bytes follow the package's message",
                           {package.trailing_bytes}));
}

// An input that cannot be read counts as a result of linting: it becomes one "unreadable" finding
// and the call succeeds. Only a null stream returns an error.
std::expected<void, PackageError> lint(std::unique_ptr<InputStream> input, FindingSink& sink,
                                       const LintOptions& options) {
  if (!input) return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
  auto package = read_unvalidated(std::move(input));
  if (!package) {
    // Taken before the call below, because the error is moved from in the same argument list.
    std::string detail = package.error().message_after_path();
    sink.error("unreadable", "package", std::move(package.error()), std::move(detail));
    return {};
  }
  lint(*package, sink, options);
  return {};
}

std::vector<Finding> lint(const Application& app, const LintOptions& options) {
  std::vector<Finding> findings;
  validation::AllFindings sink(findings);
  lint(app, sink, options);
  return findings;
}

std::vector<Finding> lint(const UnvalidatedPackage& package, const LintOptions& options) {
  std::vector<Finding> findings;
  validation::AllFindings sink(findings);
  lint(package, sink, options);
  return findings;
}

// Gathers the findings in a vector; an error comes back only for a null input, so an unreadable
// package yields a list with its one finding.
std::expected<std::vector<Finding>, PackageError> lint(std::unique_ptr<InputStream> input,
                                                       const LintOptions& options) {
  std::vector<Finding> findings;
  validation::AllFindings sink(findings);
  if (auto done = lint(std::move(input), sink, options); !done) {
    return std::unexpected(std::move(done.error()));
  }
  return findings;
}

}  // namespace kiv_package

#pragma once

// Lint: every problem of a package at once. The validation rules report findings to a sink;
// `Application::validate` stops at the first, lint hands them all on and adds checks of its own
// (severity warning) that validation never runs. Findings reach the sink as they are found, so
// a package with millions of them costs no memory for them.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kiv_package/application.hpp"
#include "kiv_package/error.hpp"
#include "kiv_package/export.hpp"
#include "kiv_package/finding.hpp"
#include "kiv_package/input.hpp"
#include "kiv_package/unvalidated_read.hpp"

namespace kiv_package {

// One entry of the rule table: every rule lint knows, in the order findings are reported.
struct LintRule {
  std::string_view id;
  Severity severity;
  std::string_view summary;
};
[[nodiscard]] KIV_PACKAGE_API std::span<const LintRule> lint_rules();

struct LintOptions {
  // Warn about a tile whose segments and slices fill more than this share (0 to 100) of the
  // tile memory window. Off when empty.
  std::optional<double> max_usage_percent;
};


// The validation rules' findings, all of them, then the lint-only warnings, in rule order, each
// handed to `sink` as it is found. Stops early when the sink returns false.
KIV_PACKAGE_API void lint(const Application& app, FindingSink& sink,
                          const LintOptions& options = {});
// The same for a package read without validation: header mismatches and bytes after the
// message are findings too.
KIV_PACKAGE_API void lint(const UnvalidatedPackage& package, FindingSink& sink,
                          const LintOptions& options = {});
// Reads and lints; a package that cannot be decoded gives the single finding "unreadable"
// carrying the decoding error. Only the stream's own absence is an error.
[[nodiscard]] KIV_PACKAGE_API std::expected<void, PackageError> lint(
    std::unique_ptr<InputStream> input, FindingSink& sink, const LintOptions& options = {});

// The forms above, with every finding kept in a list.
[[nodiscard]] KIV_PACKAGE_API std::vector<Finding> lint(const Application& app,
                                          const LintOptions& options = {});
[[nodiscard]] KIV_PACKAGE_API std::vector<Finding> lint(const UnvalidatedPackage& package,
                                          const LintOptions& options = {});
[[nodiscard]] KIV_PACKAGE_API std::expected<std::vector<Finding>, PackageError> lint(
    std::unique_ptr<InputStream> input, const LintOptions& options = {});

}  // namespace kiv_package

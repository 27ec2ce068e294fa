#pragma once

// One problem of a package, and where the rules hand each one as they find it. Validation's
// sink keeps the first error and stops the rules; lint's callers print, count or keep them.

#include <string>
#include <string_view>
#include <utility>

#include "kiv_package/error.hpp"
#include "kiv_package/export.hpp"

namespace kiv_package {

enum class Severity { Error, Warning };

// "error" or "warning".
[[nodiscard]] KIV_PACKAGE_API std::string_view severity_name(Severity severity);

// One problem of a package.
struct Finding {
  std::string rule;  // stable id, e.g. "segment-overlap"
  Severity severity = Severity::Error;
  std::string record;  // e.g. tiles[physical_tile=3].segments[1] (see record_path.hpp)
  // What `Application::validate` returns for it; for a warning, an `Invalid` error naming it.
  PackageError error = PackageError::invalid("");
  std::string detail;  // a sentence for people naming the field and its values
  friend bool operator==(const Finding&, const Finding&) = default;
};

// Takes findings one at a time, as the rules find them, so that no caller has to hold every
// finding of a package at once.
class FindingSink {
 public:
  virtual ~FindingSink() = default;
  // Takes one finding; false tells the rules to stop at once.
  virtual bool take(Finding finding) = 0;

  bool error(std::string_view rule, std::string record, PackageError error, std::string detail) {
    return take(Finding{std::string(rule), Severity::Error, std::move(record), std::move(error),
                        std::move(detail)});
  }
  // A warning's error is an `Invalid` one carrying the detail.
  bool warning(std::string_view rule, std::string record, std::string detail) {
    PackageError error = PackageError::invalid(detail);
    return take(Finding{std::string(rule), Severity::Warning, std::move(record), std::move(error),
                        std::move(detail)});
  }
};

}  // namespace kiv_package

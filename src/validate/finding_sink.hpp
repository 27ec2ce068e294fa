#pragma once

// Where the rules report what they find. `Application::validate` passes a sink that keeps the
// first error and stops the rules; lint one that keeps every finding. No rule is written twice.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv_package/lint.hpp"

namespace kiv_package::validation {

class FindingSink {
 public:
  virtual ~FindingSink() = default;
  // Takes one finding; false tells the rules to stop at once.
  virtual bool take(Finding finding) = 0;

  bool error(std::string_view rule, std::string record, PackageError error, std::string detail) {
    return take(Finding{std::string(rule), Severity::Error, std::move(record), std::move(error),
                        std::move(detail)});
  }
};

// Keeps the first finding's error and stops.
class FirstError final : public FindingSink {
 public:
  bool take(Finding finding) override {
    error_.emplace(std::move(finding.error));
    return false;
  }
  std::optional<PackageError>& error() { return error_; }

 private:
  std::optional<PackageError> error_;
};

// Keeps everything.
class AllFindings final : public FindingSink {
 public:
  explicit AllFindings(std::vector<Finding>& into) : into_(into) {}
  bool take(Finding finding) override {
    into_.push_back(std::move(finding));
    return true;
  }

 private:
  std::vector<Finding>& into_;
};

}  // namespace kiv_package::validation

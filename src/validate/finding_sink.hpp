#pragma once

// The sinks of the library's own callers. `Application::validate` passes one that keeps the
// first error and stops the rules; the collecting forms of lint one that keeps every finding.
// No rule is written twice.

#include <optional>
#include <utility>
#include <vector>

#include "kiv_package/finding.hpp"

namespace kiv_package::validation {

using kiv_package::FindingSink;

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

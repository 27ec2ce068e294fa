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

// The finding's sentence as every door shows it: a warning's own `detail`, an error's the
// package error a read gives.
[[nodiscard]] KIV_PACKAGE_API std::string finding_message(const Finding& finding);

// Takes findings one at a time, as the rules find them, so that no caller has to hold every
// finding of a package at once.
class FindingSink {
 public:
  virtual ~FindingSink() = default;
  // Takes one finding; false tells the rules to stop at once.
  virtual bool take(Finding finding) = 0;

  // Whether the sink takes the next finding of `rule` whole. When it does not (a printer past
  // its limit, say), the rules that can call `count` instead and spare building the texts of a
  // finding nobody reads. Either way every finding reaches the sink once.
  virtual bool wants(std::string_view rule) {
    static_cast<void>(rule);
    return true;
  }
  // A finding of `rule` that `wants` declined; false tells the rules to stop.
  virtual bool count(std::string_view rule, Severity severity) {
    static_cast<void>(rule), static_cast<void>(severity);
    return true;
  }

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
  // A warning whose record and detail `make()` returns, as a pair, built only when wanted.
  template <typename Make>
  bool warning_of(std::string_view rule, Make&& make) {
    if (!wants(rule)) return count(rule, Severity::Warning);
    auto [record, detail] = make();
    return warning(rule, std::move(record), std::move(detail));
  }
};

}  // namespace kiv_package

/*
 * Supplies a finding's severity word and text: warnings use their own detail, errors the message
 * of their PackageError.
 */
#include "kiv_package/finding.hpp"

namespace kiv_package {

std::string_view severity_name(Severity severity) {
  return severity == Severity::Error ? "error" : "warning";
}

std::string finding_message(const Finding& finding) {
  return finding.severity == Severity::Warning ? finding.detail : finding.error.message();
}

}  // namespace kiv_package

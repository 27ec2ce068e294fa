#include "kiv_package/finding.hpp"

namespace kiv_package {

std::string_view severity_name(Severity severity) {
  return severity == Severity::Error ? "error" : "warning";
}

}  // namespace kiv_package

/*
 * Charges zero-sized list elements against the budget, and builds the error returned when a charge
 * in words exceeds what is left.
 */
#include "decode/element_budget.hpp"

#include <string>

namespace kiv_package {

std::expected<void, PackageError> ElementBudget::charge_zero_sized(std::uint64_t elements) {
  if (elements > remaining_) {
    return std::unexpected(CapnpError{
        CapnpErrorKind::Failed,
        "message declares more list elements than it holds: a list of " +
            std::to_string(elements) + " zero-sized elements"});
  }
  // The comparison above keeps this unsigned subtraction from wrapping; a refused charge leaves
  // the budget as it was.
  remaining_ -= elements;
  return {};
}

std::expected<void, PackageError> ElementBudget::refuse_words() {
  return std::unexpected(CapnpError{CapnpErrorKind::Failed,
                                    "message refers to more data than it holds"});
}

}  // namespace kiv_package

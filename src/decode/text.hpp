#pragma once

#include <expected>
#include <string>

#include <capnp/blob.h>

#include "decode/element_budget.hpp"
#include "kiv_package/error.hpp"

namespace kiv_package::detail {

// Copies a message text into an owned string once its bytes are known to be UTF-8.
// The reader has already refused a text without its NUL; a null text arrives empty.
std::expected<std::string, PackageError> copy_text(capnp::Text::Reader text);
// The same for a section text, charged against the read's budget first and written straight
// into the string of a record being filled in place.
std::expected<void, PackageError> assign_text(std::string& into, capnp::Text::Reader text,
                                              ElementBudget& budget);

}  // namespace kiv_package::detail

#pragma once

// The sentence of a header other than the supported one: the read, the acceptance of a package
// read unvalidated, and lint all give this same error.

#include "kiv_package/error.hpp"

namespace kiv_package::detail {

inline PackageError incompatible_header() { return PackageError::invalid("incompatible package header"); }

}  // namespace kiv_package::detail

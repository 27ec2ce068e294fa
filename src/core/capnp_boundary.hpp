#pragma once

// The one place where Cap'n Proto's exceptions turn into error values, for the reader and the
// writer alike.

#include <expected>
#include <type_traits>
#include <utility>

#include <kj/exception.h>

#include "kiv_package/error.hpp"

namespace kiv_package::detail {

// Runs `step` (which returns a std::expected<T, PackageError>) and turns a Cap'n Proto exception
// thrown inside it into a `Capnp` error with its kind and description.
template <typename Step>
auto capnp_guard(Step&& step) -> std::invoke_result_t<Step> {
  try {
    return std::forward<Step>(step)();
  } catch (const kj::Exception& e) {
    return std::unexpected(PackageError::from(e));
  }
}

}  // namespace kiv_package::detail

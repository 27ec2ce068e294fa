#pragma once

#include <string_view>

#include "kiv_package/export.hpp"

namespace kiv_package {

// The library's version, "MAJOR.MINOR.PATCH", as built.
[[nodiscard]] KIV_PACKAGE_API std::string_view library_version();

}  // namespace kiv_package

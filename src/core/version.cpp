/*
 * Reports the version text that the `KIV_PACKAGE_VERSION` macro supplies at compile time.
 */
#include "kiv_package/version.hpp"

namespace kiv_package {

std::string_view library_version() { return KIV_PACKAGE_VERSION; }

}  // namespace kiv_package

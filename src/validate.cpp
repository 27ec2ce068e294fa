#include "kiv_package/application.hpp"

namespace kiv_package {

// Placeholder until the rule groups land.
std::expected<void, PackageError> Application::validate() const { return {}; }

}  // namespace kiv_package

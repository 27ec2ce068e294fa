#include "kiv_package/decoders.hpp"

namespace kiv_package {

// Placeholder until the decoder lands.
std::expected<std::vector<Binding>, PackageError> read_bindings(capnp::List<wire::Binding>::Reader, ElementBudget&) { return {}; }

}  // namespace kiv_package

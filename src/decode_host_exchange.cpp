#include "kiv_package/decoders.hpp"

namespace kiv_package {

// Placeholder until the decoder lands.
std::expected<HostExchange, PackageError> read_host_exchange(wire::HostExchange::Reader, ElementBudget&) { return {}; }
std::expected<std::vector<HostSlice>, PackageError> read_host_slices(capnp::List<wire::HostSlice>::Reader, ElementBudget&) { return {}; }

}  // namespace kiv_package

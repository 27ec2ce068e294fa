#include "kiv_package/decoders.hpp"

namespace kiv_package {

// Placeholder until the decoder lands.
std::expected<std::vector<TileProfilePlan>, PackageError> read_profile_tiles(capnp::List<wire::TileProfilePlan>::Reader, ElementBudget&) { return {}; }

}  // namespace kiv_package
